// The alert event client: registry lookup of the library's directory, loading and binding, the event
// blocks' variable fields, and sending.
#include "CVH_UT_Alvend.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include "winrt/libloader.h"
#include "winrt/registry.h"
#include "codes/VH_Codes.h"

namespace {

// Sends numbered events through a library that is located and loaded at run time. Initialise has
// to succeed first: it reads the directory from the registry, loads the library, binds both entry
// points and lets the library fill the event blocks. The variable methods then write into those
// same blocks, and SendEvent passes them on with the event number. Nothing here clears a variable
// after sending, so it stays for the next event until it is overwritten or cleared. Initialise
// zeroes the blocks, so variables must be set after it.
constexpr int ALV_APPLICATION_TYPE = KVEVENTU_APP_VORHOLT;
constexpr const WCHAR ALV_REGISTRY_KEY[] =
    u"SOFTWARE\\Kelvara Group\\Trisk\\Shared Components\\TxPAL\\CurrentVersion";
constexpr const WCHAR ALV_REGISTRY_VALUE[] = u"ALV4.7";
constexpr const WCHAR ALV_LIBRARY_FILE[] = u"\\kveventu.dll";
constexpr DWORD ALV_PATH_CHARS = 256;
constexpr const WCHAR ALV_DEFAULT_SOURCE[] = u"Vorholt Domino";

// An open registry key, closed with the object.
class RegistryKey {
  public:
    ~RegistryKey() {
        if (m_hKey)
            RegCloseKey(m_hKey);
    }
    // Meant for one call per object: a second successful one would overwrite the first handle,
    // which then would not be closed.
    LSTATUS Open(HKEY hParent, const WCHAR* pwszSubKey) {
        return RegOpenKeyExW(hParent, pwszSubKey, 0, KEY_READ, &m_hKey);
    }
    HKEY Get() const { return m_hKey; }

  private:
    HKEY m_hKey = nullptr;
};

} // namespace

CVH_UT_Alvend::CVH_UT_Alvend() : CVH_UT_Alvend(ALV_DEFAULT_SOURCE) {}

CVH_UT_Alvend::CVH_UT_Alvend(const WCHAR* pwszSource) : m_strSource(pwszSource ? pwszSource : u"") {
    // The blocks have no initial values of their own; zeroing them gives the getters and setters
    // defined contents even before Initialise.
    std::memset(&m_EventMessageInfo, 0, sizeof m_EventMessageInfo);
    std::memset(&m_EventDetailInfo, 0, sizeof m_EventDetailInfo);
    std::memset(&m_EventExtraInfo, 0, sizeof m_EventExtraInfo);
}

CVH_UT_Alvend::~CVH_UT_Alvend() {
    // The entry points lie inside this module, so it stays loaded for as long as the object can
    // call them.
    if (m_hAlert)
        FreeLibrary(reinterpret_cast<HMODULE>(m_hAlert));
}

STATUS CVH_UT_Alvend::ReadLibraryDirectory() {
    RegistryKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, ALV_REGISTRY_KEY) != ERROR_SUCCESS)
        return VHERR_ALV_NO_KEY;
    WCHAR wszPath[ALV_PATH_CHARS] = {};
    DWORD dwType = REG_NONE;
    // Counted in bytes: the buffer size goes in and the size of the stored value comes out. A
    // value too long for the buffer makes the query fail and ends as VHERR_ALV_NO_PATH.
    DWORD dwSize = sizeof wszPath;
    if (RegQueryValueExW(key.Get(), ALV_REGISTRY_VALUE, nullptr, &dwType, reinterpret_cast<LPBYTE>(wszPath),
                         &dwSize) != ERROR_SUCCESS ||
        (dwType != REG_SZ && dwType != REG_EXPAND_SZ))
        return VHERR_ALV_NO_PATH;
    // A text stored without its terminator must still leave room for one.
    size_t uLength = std::min<size_t>(dwSize / sizeof(WCHAR), ALV_PATH_CHARS);
    // Stopping at the first null gives the same length whether or not the terminator was stored:
    // "C:\AV" gives 5 from 10 bytes as well as from 12.
    size_t uText = std::find(wszPath, wszPath + uLength, u'\0') - wszPath;
    // No null within all 256 characters leaves no room for a terminator; 255 characters are the
    // longest path accepted.
    if (uText == ALV_PATH_CHARS)
        return VHERR_ALV_NO_PATH;
    // An empty directory would make the path name the root directory's file.
    if (uText == 0)
        return VHERR_ALV_NO_PATH;
    m_strLibraryPath = CVH_UT_String(std::u16string(wszPath, uText).c_str());
    return NOERROR;
}

STATUS CVH_UT_Alvend::Initialise() {
    std::memset(&m_EventMessageInfo, 0, sizeof m_EventMessageInfo);
    std::memset(&m_EventDetailInfo, 0, sizeof m_EventDetailInfo);
    std::memset(&m_EventExtraInfo, 0, sizeof m_EventExtraInfo);

    if (STATUS status = ReadLibraryDirectory(); status != NOERROR)
        return status;
    // ReadLibraryDirectory has just replaced the whole path, so a repeated Initialise does not
    // append the file name twice.
    m_strLibraryPath += CVH_UT_String(ALV_LIBRARY_FILE);

    // A module already loaded is kept, so the destructor's single FreeLibrary matches a single
    // load however often Initialise runs.
    if (!m_hAlert)
        m_hAlert = reinterpret_cast<HINSTANCE__*>(LoadLibraryW(m_strLibraryPath.GetWide()));
    if (!m_hAlert)
        return VHERR_ALV_NO_LIBRARY;

    HMODULE hModule = reinterpret_cast<HMODULE>(m_hAlert);
    m_pSendKVGMessage =
        reinterpret_cast<PFN_EVENT_SendKVGMessage>(GetProcAddress(hModule, KVEVENTU_SEND_MESSAGE_NAME));
    m_pPopulateEventStructures =
        reinterpret_cast<PFN_EVENT_PopulateEventStructures>(GetProcAddress(hModule, KVEVENTU_POPULATE_NAME));
    if (!m_pSendKVGMessage || !m_pPopulateEventStructures) {
        // Neither alone makes a usable client: SendEvent must refuse.
        m_pSendKVGMessage = nullptr;
        m_pPopulateEventStructures = nullptr;
        // The module stays loaded for a later attempt or for the destructor; it is the cleared
        // pointer that makes SendEvent return FALSE.
        return VHERR_ALV_NO_EXPORT;
    }

    // Its result is the library's business: the environment fields are a courtesy.
    m_pPopulateEventStructures(ALV_APPLICATION_TYPE, m_strSource.GetWide(), &m_EventMessageInfo,
                               &m_EventDetailInfo, &m_EventExtraInfo);
    return NOERROR;
}

// TRUE says only that the library was called. Its own verdict goes to *pdwResult, where a negative
// result appears as a large unsigned number: -1 becomes 4294967295.
BOOL CVH_UT_Alvend::SendEvent(WORD wEventID, DWORD* pdwResult) {
    if (!m_hAlert || !m_pSendKVGMessage)
        return FALSE;
    int iResult = m_pSendKVGMessage(ALV_APPLICATION_TYPE, wEventID, &m_EventMessageInfo, &m_EventDetailInfo,
                                    &m_EventExtraInfo);
    if (pdwResult)
        *pdwResult = static_cast<DWORD>(iResult);
    return TRUE;
}

uint8_t* CVH_UT_Alvend::TextField(WORD VariableID, size_t* pCapacity) {
    struct Field {
        // Selects the block the offset counts from; among these fields only the software version
        // lies in the message block.
        bool bMessageBlock;
        // The offset is in bytes but the capacity in characters, so callers multiply the capacity
        // by the character size.
        size_t uOffset;
        size_t uCapacity;
    };
    // Indexed by variable id.
    static constexpr Field fields[] = {
        {false, offsetof(EventDetailInfo, wszNoteId), KVEVENTU_NOTEID_CHARS},
        {false, offsetof(EventDetailInfo, wszNotesServerName), KVEVENTU_NOTESNAME_CHARS},
        {false, offsetof(EventDetailInfo, wszNotesDbName), KVEVENTU_NOTESNAME_CHARS},
        {false, offsetof(EventDetailInfo, wszEngineVersion), KVEVENTU_VERSION_CHARS},
        {false, offsetof(EventDetailInfo, wszDatVersion), KVEVENTU_VERSION_CHARS},
        {true, offsetof(EventMessageInfo, wszSoftwareVersion), KVEVENTU_VERSION_CHARS},
        {false, offsetof(EventDetailInfo, wszFileName), KVEVENTU_FILENAME_CHARS},
        {false, offsetof(EventDetailInfo, wszVirusName), KVEVENTU_VIRUSNAME_CHARS},
        {false, offsetof(EventDetailInfo, wszTaskName), KVEVENTU_TASKNAME_CHARS},
        {false, offsetof(EventDetailInfo, wszUserName), KVEVENTU_USERNAME_CHARS},
    };
    // Ids 10 and 11 fall outside the ten entries; ALV_ENGINESTATUS is a number, not a text, and
    // has its own setter. *pCapacity is not written in this case.
    if (VariableID >= std::size(fields))
        return nullptr;
    const Field& field = fields[VariableID];
    uint8_t* pBlock = field.bMessageBlock ? reinterpret_cast<uint8_t*>(&m_EventMessageInfo)
                                          : reinterpret_cast<uint8_t*>(&m_EventDetailInfo);
    *pCapacity = field.uCapacity;
    return pBlock + field.uOffset;
}

STATUS CVH_UT_Alvend::SetVariable(WORD VariableID, const CVH_UT_String& strText) {
    size_t uCapacity = 0;
    uint8_t* pField = TextField(VariableID, &uCapacity);
    if (!pField)
        return NOERROR;
    // The blocks are packed: copy bytes, never form references to their characters.
    size_t uCount = std::min<size_t>(strText.GetLength(), uCapacity - 1);
    // The whole field is zeroed first, so a shorter text leaves no remains of a longer one. As at
    // most capacity - 1 characters follow, the last one stays null: a field of 8 would take 7.
    std::memset(pField, 0, uCapacity * sizeof(char16_t));
    std::memcpy(pField, strText.GetWide(), uCount * sizeof(char16_t));
    return NOERROR;
}

STATUS CVH_UT_Alvend::SetEngineStatus(WORD VariableID, WORD wValue) {
    if (VariableID != ALV_ENGINESTATUS)
        return NOERROR;
    uint32_t dwStatus = 0;
    // Several action codes share a status: 0 and 3 both give 54, while 4, 5 and 7 give 52. A code
    // above 8 stores 0, which replaces any status set earlier.
    switch (wValue) {
    case 0:
    case 3:
        dwStatus = 54;
        break;
    case 1:
        dwStatus = 50;
        break;
    case 2:
    case 6:
        dwStatus = 57;
        break;
    case 4:
    case 5:
    case 7:
        dwStatus = 52;
        break;
    case 8:
        dwStatus = 59;
        break;
    default:
        dwStatus = 0;
        break;
    }
    // Copied as bytes because the field of the packed block may not be aligned for a direct 32-bit
    // write.
    std::memcpy(reinterpret_cast<uint8_t*>(&m_EventDetailInfo) + offsetof(EventDetailInfo, dwEngineStatus),
                &dwStatus, sizeof dwStatus);
    return NOERROR;
}

// Works on the text variables only. TextField returns null for ALV_ENGINESTATUS, so clearing that
// id leaves the status as it is.
void CVH_UT_Alvend::ClearVariable(WORD VariableID) {
    size_t uCapacity = 0;
    if (uint8_t* pField = TextField(VariableID, &uCapacity))
        std::memset(pField, 0, uCapacity * sizeof(char16_t));
}
