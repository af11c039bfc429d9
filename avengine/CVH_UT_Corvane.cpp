// The anti-virus engine binding: the parameter list of the initialise call, what the engine hands
// back, the console messages of its condition words, and the engine's messages during the call.
#include "CVH_UT_Corvane.h"

#include <cstring>
#include <new>
#include "base/diag/CVH_UT_MsgString.h"
#include "base/diag/CVH_UT_Session.h"
#include "notesrt/addin.h"
#include "base/diag/vhDebug.h"
#include "codes/VH_Codes.h"

namespace {

// The parameter entries of one call; the engine reads them during the call only.
class ParameterList {
  public:
    // The header points into this object's own array, so the list has to stay where it was built
    // for as long as the engine uses Header(). A copy would still point at the entries of the
    // original.
    ParameterList() {
        m_header.wSize = AV_PARAMETERS_SIZE;
        m_header.wCount = 0;
        m_header.pParams = m_entries;
    }
    void Add(uint16_t wId, uint32_t dwLength, uintptr_t value) {
        // A full list drops further entries and tells the caller nothing, so the order of the Add
        // calls decides which ones would be lost.
        if (m_header.wCount >= AV_MAX_PARAMS)
            return;
        // wCount is both the number of filled entries and the index of the next free one, so
        // taking a slot and counting it must stay one step.
        AV_PARAM& entry = m_entries[m_header.wCount++];
        entry.wSize = AV_PARAM_SIZE;
        entry.wId = wId;
        entry.dwLength = dwLength;
        // The value is either a plain number or an address cast to an integer. Only the address is
        // kept, so what it points at must outlive every call that gets this list.
        entry.value = value;
    }
    AV_PARAMETERS* Header() { return &m_header; }

  private:
    AV_PARAMETERS m_header{};
    AV_PARAM m_entries[AV_MAX_PARAMS] = {};
};

// Gives the fixed trace line of an engine message. Numbers without a text, such as 1027 or 1034,
// give null and the caller then traces nothing.
const char* TraceText(uint16_t wMessage) {
    switch (wMessage) {
    case 1025:
        return "Serious error. AV_PARAM2 points to error message.";
    case 1026:
        return "See AV_ERROR. AV_PARAM1 contains index to bad parameter.";
    case 1031:
        return " Should engine continue to scan? Return TRUE to stop, FALSE o/w. ";
    case 1032:
        return "Should engine continue to repair?. Return TRUE to stop, FALSE o/w. ";
    case 1033:
        return " Should engine terminate? Callback returns TRUE to stop, FALSE o/w. ";
    case 1035:
        return "Number of passes reading db. AV_PARAM2 contains pass number. ";
    case 1036:
        return "Number of passes scanning object (after repair). AV_PARAM2 contains pass number. ";
    case 1037:
    case 1039:
    case 1040:
        return "RESERVED ";
    case 1041:
        return "Object about to be scanned. AV_PARAM2 contains name. ";
    case 1042:
        return "AV_PARAM2 contains size of object about to be scanned. ";
    case 1043:
        return "Object scanned and is ok. ";
    case 1044:
        return "Unable to scan. AV_PARAM2 is member of AV_SCANERROR. ";
    case 1045:
        return "Object is infected. AV_PARAM2 points to AV_INFECTION struct. ";
    case 1046:
        return "Unable to repair. AV_PARAM2 is member of AV_SCANERROR. ";
    case 1047:
        return "Object repaired. AV_PARAM2 points to AV_INFECTION struct.";
    case 1048:
        return "Driver name. AV_PARAM1 is AV_DRIVERFORMATTYPE, AV_PARAM2 is virus name.";
    case 1049:
        return "Scan Engine has finished with (and closed) the file object";
    default:
        return nullptr;
    }
}

// Takes upper-case digits only, so GetLanguage upper-cases its text first: 'A' gives 10, 'F' gives
// 15, and any other character gives -1.
int HexValue(WCHAR ch) {
    if (ch >= u'0' && ch <= u'9')
        return ch - u'0';
    if (ch >= u'A' && ch <= u'F')
        return ch - u'A' + 10;
    return -1;
}

} // namespace

CVH_UT_Corvane::CVH_UT_Corvane() {
    // Unload ends in Reset as well, so a new object and an unloaded one are in the same state.
    Reset();
}

CVH_UT_Corvane::~CVH_UT_Corvane() {
    // Closes the engine and frees the library if they are still held. After an earlier Unload both
    // flags are 0 and only the fields are cleared once more.
    Unload();
}

// Clears the fields and nothing else: it neither closes the engine nor frees the library. On a
// loaded object Unload has to be called instead, since the handle and the module it needs are
// forgotten here.
void CVH_UT_Corvane::Reset() {
    // The entry points go with the library: none may outlive its unloading.
    m_pfnScanObject = nullptr;
    m_pfnInitialise = nullptr;
    m_pfnClose = nullptr;
    m_pfnExtensionList = nullptr;
    m_dwHandle = 0;
    m_wRevisionMajor = 0;
    m_wRevisionMinor = 0;
    m_dwDatVersion = 0;
    std::memset(m_szEngineVersion, 0, sizeof m_szEngineVersion);
    m_dwVirusCount = 0;
    m_dwExtraVirusCount = 0;
    m_hModule = nullptr;
    m_bLoaded = 0;
    m_bInitialised = 0;
    // A pointer obtained earlier from GetExtensionList is no longer valid after this.
    m_pExtensionList.reset();
}

int CVH_UT_Corvane::Unload() {
    // The engine must be closed before the library is freed, because the code of the close
    // function lies in that library. The two flags are tested apart so that a half-finished
    // Initialise can come here too: with the library loaded but no engine handle, only the library
    // is freed.
    if (m_bInitialised && m_pfnClose != nullptr)
        m_pfnClose(GetEngineHandle());
    if (m_bLoaded && m_hModule != nullptr)
        FreeLibrary(m_hModule);
    Reset();
    return 1;
}

// The default 1033 (0x409) is stored first, so every early return leaves a usable language. The
// setting is read as a hexadecimal number of one to four digits and replaces the default only if
// it is one of the five values below: "40c" becomes "40C", then 0x40C.
void CVH_UT_Corvane::GetLanguage(WORD* pwLanguage) {
    if (pwLanguage == nullptr)
        return;
    *pwLanguage = 1033;
    CVH_UT_String strValue;
    if (!CVH_UT_Session::GetEnvironmentString(CVH_UT_String(VH_ENGINE_LANGUAGE_VAR), &strValue))
        return;
    if (strValue.GetLength() > 255)
        strValue = strValue.Left(255);
    UINT uLength = strValue.GetLength();
    if (uLength == 0 || uLength > 4)
        return;
    strValue.MakeUpper();
    WORD wValue = 0;
    for (UINT u = 0; u < 4; ++u) {
        // Short texts are padded with zeros on the left. For "407" the length is 3, so position 0
        // gives '0' and positions 1 to 3 read characters 0 to 2.
        WCHAR ch = u < 4 - uLength ? u'0' : static_cast<WCHAR>(strValue.GetAt(u - (4 - uLength)));
        int digit = HexValue(ch);
        if (digit < 0)
            return;
        // Each digit moves the earlier ones up by four bits: "0407" goes through 0, 4, 0x40 and
        // 0x407.
        wValue = static_cast<WORD>(wValue << 4 | digit);
    }
    // A decimal setting does not work: "1033" consists of valid hexadecimal digits but gives
    // 0x1033, which is not in this list, so the default stays.
    switch (wValue) {
    case 0x407:
    case 0x409:
    case 0x40A:
    case 0x40C:
    case 0x411:
        *pwLanguage = wValue;
        break;
    default:
        break;
    }
}

// Static, because the engine gets it as a plain function address in Initialise. It traces the
// messages and gathers signature names. It answers 0 to every message, which for the questions
// 1031 to 1033 means FALSE, so the engine is never told to stop from here.
uint32_t CVH_UT_Corvane::EngineCallback(void* pRecord, uint16_t wMessage, uint32_t /*dwParam1*/,
                                        uintptr_t param2) {
    // Tested before the range check below, so that this message is handled whatever its number is.
    if (wMessage == AVM_DATABASE_LOADED) {
        if (param2 != 0)
            vhTrace(CVH_UT_CORVANE, DBG_ENGINE, "Outside signature database loaded: %s",
                    reinterpret_cast<const char*>(param2));
        return 0;
    }
    if (wMessage < 1025 || wMessage > 1049)
        return 0;
    const char* pszTrace = TraceText(wMessage);
    if (pszTrace != nullptr)
        vhTrace(CVH_UT_CORVANE, DBG_ENGINE, "%s", pszTrace);
    // For some messages this parameter is a number and not an address, such as the pass number of
    // 1036 or the size of 1042. The pointer is therefore followed only for 1041 and 1048.
    const char* pszText = reinterpret_cast<const char*>(param2);
    if (wMessage == 1041 && pszText != nullptr)
        vhTrace(CVH_UT_CORVANE, DBG_ENGINE, "%s ", pszText);
    // The text that gathers the names travels in the record's user value, which Initialise
    // supplies only when its caller asked for names. Without it the name is traced as a message
    // and not stored.
    if (wMessage == 1048 && pszText != nullptr && *pszText != 0 && pRecord != nullptr) {
        auto* pstrNames =
            reinterpret_cast<CVH_UT_String*>(static_cast<AV_CALLBACKRECORD*>(pRecord)->userValue);
        if (pstrNames != nullptr) {
            // The comma goes in front of every name but the first, so A and B give "A,B". A text
            // that was not empty before the call is continued in the same way.
            if (!pstrNames->IsEmpty())
                *pstrNames += ",";
            *pstrNames += pszText;
        }
    }
    return 0;
}

// pMessages is used without a test, so callers check it for null first. An empty message text
// writes nothing to the console.
void CVH_UT_Corvane::WriteConsoleMessage(CVH_UT_MsgString* pMessages, STATUS wMessage) {
    CVH_UT_String strText = pMessages->GetMessage(wMessage);
    const char* pszText = strText.GetLMBCS();
    // The text is passed as an argument and not as the format, so a percent sign in it is printed
    // as it stands.
    if (pszText != nullptr && *pszText != 0)
        AddInLogMessageText("%s", NOERROR, pszText);
}

// Needs m_pfnExtensionList to be set, which Initialise checks. Every early return leaves
// m_pExtensionList null, so GetExtensionList then gives NULL, while an engine answer with no
// entries gives an empty text.
void CVH_UT_Corvane::ReadExtensionList(const EngineInitResult& result) {
    // The list header is pointer-sized here: the buffer is the entries' size plus the header's.
    size_t dataSize = result.dwExtensionListSize;
    size_t bufferSize = dataSize + sizeof(EngineExtensionList);
    // The buffer is filled with zeros, so a header that the engine leaves untouched reads as a
    // list of no entries. A failed allocation gives null here and only costs the extension list,
    // not the whole initialisation.
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[bufferSize]());
    if (!buffer)
        return;
    auto* pList = reinterpret_cast<EngineExtensionList*>(buffer.get());
    if (m_pfnExtensionList(pList) != 0)
        return;
    // The engine's answer is outside input: only entries inside the buffer are read.
    const uint8_t* pFirst = reinterpret_cast<const uint8_t*>(pList->pEntries);
    const uint8_t* pEnd = buffer.get() + bufferSize;
    size_t count = pList->wCount;
    // The room behind pFirst is divided by the entry size, rather than the count multiplied, so a
    // huge count cannot overflow. If entries had 8 bytes and 100 bytes were left, 12 would fit and
    // a count of 13 would be turned away. With a count of 0 the pointer is not looked at.
    if (count > 0 && (pFirst < buffer.get() || pFirst > pEnd ||
                      count > static_cast<size_t>(pEnd - pFirst) / ENGINE_EXTENSION_ENTRY_SIZE))
        return;
    m_pExtensionList = std::make_unique<CVH_UT_String>();
    for (size_t i = 0; i < count; ++i) {
        // The extra zero byte ends an entry that fills its whole width; a shorter entry ends at
        // its own zero.
        char szEntry[ENGINE_EXTENSION_ENTRY_SIZE + 1] = {};
        std::memcpy(szEntry, pFirst + i * ENGINE_EXTENSION_ENTRY_SIZE, ENGINE_EXTENSION_ENTRY_SIZE);
        // EXE and DLL become "EXE:DLL", the form that WriteExtensionChoices splits again.
        if (i > 0)
            *m_pExtensionList += ":";
        *m_pExtensionList += szEntry;
    }
}

CVH_UT_String CVH_UT_Corvane::EngineDirectory(const CVH_UT_String& strLibraryPath) {
    CVH_UT_String strDirectory(strLibraryPath);
    strDirectory.ToForwardSlashes();
    int iSlash = strDirectory.ReverseFind(CVH_UT_String("/"));
    // The index of the slash is also the length of the text before it: in "C:/av/txscan32.dll" the
    // last slash is at 5 and Left(5) gives "C:/av".
    if (iSlash > 0)
        strDirectory = strDirectory.Left(static_cast<UINT>(iSlash));
    return strDirectory;
}

// Loads the library, finds its entry points, builds the parameter list, calls the engine and then
// copies its answer. Once the library is loaded, each failure return goes through Unload. The list
// holds addresses of local variables and is used a second time for the names query near the end,
// so these locals must stay at function scope.
int CVH_UT_Corvane::Initialise(const CVH_UT_String& strLibraryPath, CVH_UT_MsgString* pMessages,
                               CVH_UT_String* pstrNames) {
    // A second Initialise would otherwise lose the engine and library it holds.
    if (m_bLoaded || m_bInitialised)
        Unload();
    m_bLoaded = 0;
    m_bInitialised = 0;
    m_hModule = LoadLibraryW(strLibraryPath.GetWide());
    if (m_hModule == nullptr)
        return 0;
    m_bLoaded = 1;
    m_pfnInitialise = reinterpret_cast<AV_INITIALISE_FN>(GetProcAddress(m_hModule, "_AVInitialise"));
    m_pfnClose = reinterpret_cast<AV_CLOSE_FN>(GetProcAddress(m_hModule, "_AVClose"));
    m_pfnScanObject = reinterpret_cast<AV_SCANOBJECT_FN>(GetProcAddress(m_hModule, "_AVScanObject"));
    // These three entry points are required. m_bLoaded is already 1, so Unload frees the library,
    // and it skips the close call because no engine exists yet.
    if (m_pfnInitialise == nullptr || m_pfnClose == nullptr || m_pfnScanObject == nullptr) {
        Unload();
        return 0;
    }
    // This entry point is optional: without it the engine still initialises and simply has no
    // extension list.
    m_pfnExtensionList =
        reinterpret_cast<AV_EXTENSIONLIST_FN>(GetProcAddress(m_hModule, "RetrieveSingleExtensionList"));

    ParameterList params;
    params.Add(AVP_CALLBACK, sizeof(uint32_t), reinterpret_cast<uintptr_t>(&CVH_UT_Corvane::EngineCallback));

    CVH_UT_String strDirectory = EngineDirectory(strLibraryPath);
    const char* pszDirectory = strDirectory.GetNative();
    if (pszDirectory == nullptr)
        pszDirectory = "";
    params.Add(AVP_ENGINE_DIR, static_cast<uint32_t>(std::strlen(pszDirectory)),
               reinterpret_cast<uintptr_t>(pszDirectory));

    // The record works both ways: the language goes in, and the two condition words are read from
    // it after the call. Clearing it first means that a word the engine does not write matches
    // nothing left over on the stack.
    EngineLanguageRecord language{};
    language.wSize = ENGINE_LANGUAGE_SIZE;
    language.wMagic = ENGINE_LANGUAGE_MAGIC;
    GetLanguage(&language.wLanguage);
    params.Add(AVP_LANGUAGE, sizeof(uint32_t), reinterpret_cast<uintptr_t>(&language));

    // Unpacking limits and another database directory, from notes.ini like the language.
    const struct {
        const char* pszVariable;
        uint16_t wId;
        uint64_t uScale;
    } limits[] = {{VH_ENGINE_MAX_DEPTH_VAR, AVP_MAX_DEPTH, 1},
                  {VH_ENGINE_MAX_MBYTES_VAR, AVP_MAX_BYTES, uint64_t{1} << 20},
                  {VH_ENGINE_MAX_MEMBERS_VAR, AVP_MAX_MEMBERS, 1},
                  {VH_ENGINE_MAX_SECONDS_VAR, AVP_MAX_SECONDS, 1}};
    // Only the megabyte setting is scaled: 5 becomes 5 * 1048576 = 5242880 bytes. The value is
    // widened to 64 bits before the multiplication, because 4096 megabytes already make
    // 4294967296, one more than 32 bits can hold.
    for (const auto& limit : limits) {
        LONG lValue = CVH_UT_Session::GetEnvironmentLong(CVH_UT_String(limit.pszVariable));
        if (lValue > 0)
            params.Add(limit.wId, sizeof(uint64_t),
                       static_cast<uintptr_t>(static_cast<uint64_t>(lValue) * limit.uScale));
    }
    CVH_UT_String strDatabases;
    const char* pszDatabases = nullptr;
    if (CVH_UT_Session::GetEnvironmentString(CVH_UT_String(VH_ENGINE_DATABASES_VAR), &strDatabases) &&
        !strDatabases.IsEmpty())
        pszDatabases = strDatabases.GetNative();
    if (pszDatabases != nullptr && *pszDatabases != 0)
        params.Add(AVP_DATABASE_DIR, static_cast<uint32_t>(std::strlen(pszDatabases)),
                   reinterpret_cast<uintptr_t>(pszDatabases));

    EngineInitResult result{};
    result.wSize = ENGINE_INIT_RESULT_SIZE;

    // These entries are added only when names are wanted. The user value carries the address of
    // the caller's text, which EngineCallback appends to.
    if (pstrNames != nullptr) {
        params.Add(AVP_USER_VALUE, sizeof(uint32_t), reinterpret_cast<uintptr_t>(pstrNames));
        params.Add(AVP_LIST_SIGNATURES, 0, 0);
        params.Add(AVP_SIGNATURE_TYPE, sizeof(uint32_t), ENGINE_SIGFILE_EXTRA);
    }

    WORD wStatus = m_pfnInitialise(params.Header(), &result);
    if (wStatus != 0) {
        if (wStatus == VH_ENGINE_STATUS_CONDITIONS && pMessages != nullptr) {
            if (language.wCondition1 == ENGINE_COND_FAILED)
                WriteConsoleMessage(pMessages, VHMSG_ENGINE_SIGNATURES_BAD);
            if (language.wCondition2 == ENGINE_COND_FAILED)
                WriteConsoleMessage(pMessages, VHMSG_ENGINE_EXTRA_BAD);
        }
        // A failed call may still have returned a handle. Marking the engine as initialised makes
        // Unload close that handle before the library goes; with the flag at 0 it would only free
        // the library.
        m_dwHandle = result.dwHandle;
        if (m_dwHandle != 0)
            m_bInitialised = 1;
        Unload();
        return 0;
    }

    // After a successful call the conditions are only reported and the engine stays in use.
    // ENGINE_COND_OLD gets the same message that a failed condition gets above.
    if (pMessages != nullptr) {
        if (language.wCondition1 == ENGINE_COND_WARN)
            WriteConsoleMessage(pMessages, VHMSG_ENGINE_SIGNATURES_OLD);
        else if (language.wCondition1 == ENGINE_COND_OLD)
            WriteConsoleMessage(pMessages, VHMSG_ENGINE_SIGNATURES_BAD);
        if (language.wCondition2 == ENGINE_COND_WARN)
            WriteConsoleMessage(pMessages, VHMSG_ENGINE_EXTRA_LEFT_OUT);
        else if (language.wCondition2 == ENGINE_COND_OLD)
            WriteConsoleMessage(pMessages, VHMSG_ENGINE_EXTRA_BAD);
    }

    m_dwHandle = result.dwHandle;
    // The high half is the major and the low half the minor revision: 0x00050014 gives 5 and 20.
    m_wRevisionMajor = static_cast<WORD>(result.dwRevision >> 16);
    m_wRevisionMinor = static_cast<WORD>(result.dwRevision & 0xFFFF);
    m_dwDatVersion = result.dwDatVersion;
    m_dwVirusCount = result.dwSignatureCount;
    // The engine's text need not end in a zero within its 32 characters. At most 32 are copied
    // into a cleared array of 33, so the last byte stays the terminator.
    std::memset(m_szEngineVersion, 0, sizeof m_szEngineVersion);
    std::memcpy(m_szEngineVersion, result.szEngineVersion,
                strnlen(result.szEngineVersion, VH_ENGINE_VERSION_MAX));
    // Set before the extension list and the names are read, so that the destructor still closes
    // the engine if one of those steps throws.
    m_bInitialised = 1;
    m_dwExtraVirusCount = 0;
    // The extra count is the sum of both fields of an extra signature record, so 3 repairable and
    // 2 others give 5. Without such a record it stays 0.
    for (int i = 0; i < ENGINE_SIGFILE_RECORDS; ++i) {
        const EngineSigFileRecord* pFile = result.SigFile(i);
        if (pFile->wType == ENGINE_SIGFILE_EXTRA)
            m_dwExtraVirusCount = static_cast<DWORD>(pFile->wRepairable) + pFile->wOther;
    }

    if (m_pfnExtensionList != nullptr)
        ReadExtensionList(result);

    // The names do not come back in scanResult, which is not read: the engine reports them through
    // EngineCallback during this call. It needs the handle and so must follow the initialisation.
    // If no name arrived, the fixed text is stored, so a successful call never leaves the names
    // empty.
    if (pstrNames != nullptr) {
        AV_SCANRESULT scanResult{};
        m_pfnScanObject(GetEngineHandle(), params.Header(), &scanResult);
        if (pstrNames->IsEmpty())
            *pstrNames += VH_ENGINE_NO_EXTRA_NAMES;
    }

    vhTrace(CVH_UT_CORVANE, DBG_ENGINE, "Number of Viruses known to engine: %lu",
            static_cast<unsigned long>(m_dwVirusCount));
    vhTrace(CVH_UT_CORVANE, DBG_ENGINE, "Number of Extra Viruses: %lu",
            static_cast<unsigned long>(m_dwExtraVirusCount));
    vhTrace(CVH_UT_CORVANE, DBG_ENGINE, "Internal Engine Revision:          %u.%u ",
            static_cast<unsigned>(m_wRevisionMajor), static_cast<unsigned>(m_wRevisionMinor));
    vhTrace(CVH_UT_CORVANE, DBG_ENGINE, "DAT Version:                       %lu",
            static_cast<unsigned long>(m_dwDatVersion));
    vhTrace(CVH_UT_CORVANE, DBG_ENGINE, "Engine Version:                    %s", m_szEngineVersion);
    vhTrace(CVH_UT_CORVANE, DBG_INFO, "Corvane Library Initialised");
    return 1;
}
