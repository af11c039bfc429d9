// The reporter's alert event binding: loading, binding by name, the variable fields of the blocks and
// the two sends.
#include "CVH_RP_Alvend.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include "base/diag/CVH_UT_Session.h"
#include "winrt/libloader.h"
#include "winrt/registry.h"
#include "winrt/sysinfo.h"
#include "base/diag/CVH_UT_Settings.h"
#include "codes/VH_Codes.h"

namespace {

// Loads the alert library at run time, binds its exports by name and sends messages and events
// through them. Either of the two load methods has to succeed first; they differ in where the
// library path and the computer name come from, but share one library handle and the function
// pointers. SetVariable places texts at fixed offsets in the message and detail blocks, which
// SendMessageEx passes on directly and SendEvent hands to the library's populate call. The blocks
// keep their contents between sends until a variable is overwritten or cleared.
constexpr int RP_ALV_APPLICATION_TYPE = KVEVENTU_APP_VORHOLT;
constexpr const WCHAR RP_ALV_PLATFORM_KEY[] =
    u"SOFTWARE\\Kelvara Group\\Trisk\\Shared Components\\TxPAL\\CurrentVersion";
constexpr const WCHAR RP_ALV_PLATFORM_VALUE[] = u"ALV4.7";
constexpr const WCHAR RP_ALV_COMPUTER_KEY[] =
    u"SOFTWARE\\Kelvara Group\\Trisk\\Shared Components\\Alvend\\LocalComputerName";
constexpr const WCHAR RP_ALV_COMPUTER_VALUE[] = u"ComputerName";
constexpr DWORD RP_ALV_REGISTRY_CHARS = 360;
constexpr const char RP_ALV_LIBRARY_FILE[] = "kveventu.dll";
constexpr const WCHAR RP_ALV_SOURCE[] = u"Vorholt Domino";
constexpr const WCHAR RP_ALV_SOFTWARE[] = u"Zembla";

// The offset counts bytes from the start of the block, the length counts UTF-16 units. A field
// fills (uChars + 1) * 2 bytes: the one at 9832 with 15 characters takes 32 and ends at 9864,
// where the next begins.
struct Field {
    bool bMessageBlock;
    size_t uOffset;
    size_t uChars; // without the terminator
};

// The fields of variables 0 to 16 (15 also writes its second field); uChars 0: no field.
constexpr Field kFields[] = {
    {false, 9832, 15}, {false, 9864, 257}, {false, 10380, 257}, {false, 8, 15},    {false, 40, 15},
    {true, 36, 15},    {false, 268, 1023}, {false, 76, 63},     {false, 2572, 15}, {false, 2316, 63},
    {false, 204, 31},  {false, 0, 0},      {true, 4, 15},       {true, 36, 15},    {true, 68, 15},
    {true, 100, 31},   {false, 4200, 255},
};
// Follows directly on variable 15's first field, which starts at 100 and takes 32 units, or 64
// bytes.
constexpr Field kSecondField15 = {true, 164, 31};
// Variable 17 is a number and not text, so it has no row in the table: four bytes of the detail
// block, ending where variable 3's text begins at 8.
constexpr size_t kDword17Offset = 4;

// Reads a registry text of at most uChars characters; 0, VHERR_ALV_NO_KEY or VHERR_ALV_NO_PATH.
STATUS ReadRegistryText(const WCHAR* pwszKey, const WCHAR* pwszValue, DWORD uChars, CVH_UT_String* pstrOut) {
    HKEY hKey = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, pwszKey, 0, KEY_READ, &hKey) != ERROR_SUCCESS)
        return VHERR_ALV_NO_KEY;
    // The extra unit stays zero, because the query is told only of uChars units. The text is thus
    // terminated even if the registry holds it without a terminator.
    std::u16string buffer(uChars + 1, u'\0');
    DWORD dwType = REG_NONE;
    DWORD dwSize = uChars * sizeof(WCHAR);
    LSTATUS lResult =
        RegQueryValueExW(hKey, pwszValue, nullptr, &dwType, reinterpret_cast<LPBYTE>(buffer.data()), &dwSize);
    RegCloseKey(hKey);
    // A value longer than the buffer also ends here, since the query then fails with
    // ERROR_MORE_DATA. The caller gets VHERR_ALV_NO_PATH and an unchanged output string, never a
    // shortened path.
    if (lResult != ERROR_SUCCESS || (dwType != REG_SZ && dwType != REG_EXPAND_SZ))
        return VHERR_ALV_NO_PATH;
    // The returned size is in bytes and can include the terminator. "ab" stored with one gives 6
    // bytes and so 3 units, and the next line cuts them to 2.
    buffer.resize(std::min<size_t>(dwSize / sizeof(WCHAR), uChars));
    buffer.resize(std::find(buffer.begin(), buffer.end(), u'\0') - buffer.begin());
    *pstrOut = CVH_UT_String(buffer.c_str());
    return NOERROR;
}

} // namespace

CVH_RP_Alvend::CVH_RP_Alvend() : m_strSourceName(RP_ALV_SOURCE) {
    // SendMessageEx passes the blocks whole, so fields that were never set have to read as empty.
    std::memset(&m_MessageInfo, 0, sizeof m_MessageInfo);
    std::memset(&m_DetailInfo, 0, sizeof m_DetailInfo);
    std::memset(&m_ExtraInfo, 0, sizeof m_ExtraInfo);
}

CVH_RP_Alvend::~CVH_RP_Alvend() {
    if (m_hLibrary)
        FreeLibrary(reinterpret_cast<HMODULE>(m_hLibrary));
}

// Completes the path in the caller's string: "/opt/x" becomes "/opt/x/kveventu.dll". The length is
// tested first, so that an empty string is not indexed at uLength - 1.
STATUS CVH_RP_Alvend::LoadLibraryAt(CVH_UT_String* pstrPath) {
    const UINT uLength = pstrPath->GetLength();
    if (uLength == 0 || pstrPath->GetWide()[uLength - 1] != u'/')
        *pstrPath += "/";
    *pstrPath += RP_ALV_LIBRARY_FILE;
    // A library loaded earlier is kept, even when the new path names another file.
    if (!m_hLibrary)
        m_hLibrary = reinterpret_cast<HINSTANCE__*>(LoadLibraryW(pstrPath->GetWide()));
    return m_hLibrary ? NOERROR : VHERR_ALV_NO_LIBRARY;
}

// Needs a loaded library, so both load methods call it only after LoadLibraryAt has succeeded. A
// name that is not exported gives null.
void* CVH_RP_Alvend::Bind(const char* pszName) const {
    return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(m_hLibrary), pszName));
}

// A missing export ends the method with the library loaded and the earlier pointers set. The sends
// therefore check the pointers they use and not just the handle.
STATUS CVH_RP_Alvend::LoadFromAntiSpamEngine() {
    if (!CVH_UT_Settings::Text(TxSetting::ZBX_ENGINE_PATH, &m_strEngineLibraryPath))
        return VHERR_ALV_NO_LIBRARY;
    if (STATUS status = LoadLibraryAt(&m_strEngineLibraryPath); status != NOERROR)
        return status;

    WCHAR wszName[MAX_COMPUTERNAME_LENGTH + 1] = {};
    // The size is passed in characters and includes room for the terminator. If the call fails,
    // the name is left empty and loading goes on.
    DWORD dwSize = std::size(wszName);
    m_strComputerName = GetComputerNameW(wszName, &dwSize) ? CVH_UT_String(wszName) : CVH_UT_String();

    if (!(m_pSendKVGMessageEx =
              reinterpret_cast<PFN_EVENT_SendKVGMessageEx>(Bind(KVEVENTU_SEND_MESSAGE_EX_NAME))))
        return VHERR_ALV_NO_EXPORT;
    if (!(m_pPopulateEventStructures =
              reinterpret_cast<PFN_EVENT_PopulateEventStructures>(Bind(KVEVENTU_POPULATE_NAME))))
        return VHERR_ALV_NO_EXPORT;
    if (!(m_pSendKVGEventEx = reinterpret_cast<PFN_EVENT_SendKVGEventEx>(Bind(KVEVENTU_SEND_EVENT_EX_NAME))))
        return VHERR_ALV_NO_EXPORT;
    return NOERROR;
}

STATUS CVH_RP_Alvend::LoadFromPlatformKey() {
    if (STATUS status = ReadRegistryText(RP_ALV_PLATFORM_KEY, RP_ALV_PLATFORM_VALUE, RP_ALV_REGISTRY_CHARS,
                                         &m_strPlatformLibraryPath);
        status != NOERROR)
        return status;
    if (STATUS status = LoadLibraryAt(&m_strPlatformLibraryPath); status != NOERROR)
        return status;
    GetLocalComputerName(); // a missing name leaves the sends without one, nothing worse

    // Only this load method requires the plain send export, so a library without it can be bound
    // through the engine path but not here.
    if (!(m_pSendKVGMessage = reinterpret_cast<PFN_EVENT_SendKVGMessage>(Bind(KVEVENTU_SEND_MESSAGE_NAME))))
        return VHERR_ALV_NO_EXPORT;
    if (!(m_pSendKVGMessageEx =
              reinterpret_cast<PFN_EVENT_SendKVGMessageEx>(Bind(KVEVENTU_SEND_MESSAGE_EX_NAME))))
        return VHERR_ALV_NO_EXPORT;
    if (!(m_pPopulateEventStructures =
              reinterpret_cast<PFN_EVENT_PopulateEventStructures>(Bind(KVEVENTU_POPULATE_NAME))))
        return VHERR_ALV_NO_EXPORT;
    if (!(m_pSendKVGEventEx = reinterpret_cast<PFN_EVENT_SendKVGEventEx>(Bind(KVEVENTU_SEND_EVENT_EX_NAME))))
        return VHERR_ALV_NO_EXPORT;
    return NOERROR;
}

// On failure the computer name keeps its previous value, because ReadRegistryText writes its
// output only on success.
STATUS CVH_RP_Alvend::GetLocalComputerName() {
    return ReadRegistryText(RP_ALV_COMPUTER_KEY, RP_ALV_COMPUTER_VALUE, RP_ALV_REGISTRY_CHARS,
                            &m_strComputerName);
}

namespace {

uint8_t* FieldAddress(const Field& field, EventMessageInfo* pMessage, EventDetailInfo* pDetail) {
    uint8_t* pBlock =
        field.bMessageBlock ? reinterpret_cast<uint8_t*>(pMessage) : reinterpret_cast<uint8_t*>(pDetail);
    return pBlock + field.uOffset;
}

// The blocks are packed: bytes are copied, never references formed to their characters.
void WriteField(uint8_t* pField, size_t uChars, const CVH_UT_String& strText) {
    // Text that is too long is cut: 20 characters in a field of 15 keep the first 15. The whole
    // field, terminator included, is zeroed first, so nothing of a longer earlier text remains
    // behind a shorter one.
    const size_t uCount = std::min<size_t>(strText.GetLength(), uChars);
    std::memset(pField, 0, (uChars + 1) * sizeof(char16_t));
    std::memcpy(pField, strText.GetWide(), uCount * sizeof(char16_t));
}

} // namespace

// Numbers outside the table, and variable 11, which has no field, are ignored and still return
// NOERROR. Variables 5 and 13 share the message field at offset 36, so the one written last is the
// one sent.
STATUS CVH_RP_Alvend::SetVariable(int iVariable, const CVH_UT_String& strText) {
    if (iVariable < 0 || iVariable >= static_cast<int>(std::size(kFields)) || kFields[iVariable].uChars == 0)
        return NOERROR;
    const Field& field = kFields[iVariable];
    WriteField(FieldAddress(field, &m_MessageInfo, &m_DetailInfo), field.uChars, strText);
    if (iVariable == RP_ALV_MESSAGE15)
        WriteField(FieldAddress(kSecondField15, &m_MessageInfo, &m_DetailInfo), kSecondField15.uChars,
                   strText);
    return NOERROR;
}

void CVH_RP_Alvend::ClearVariable(int iVariable) {
    // SetVariable would ignore this number, as it lies beyond the table, so the four bytes are
    // zeroed directly.
    if (iVariable == RP_ALV_DWORD17) {
        std::memset(reinterpret_cast<uint8_t*>(&m_DetailInfo) + kDword17Offset, 0, sizeof(DWORD));
        return;
    }
    // An empty text zeroes the whole field. Clearing variable 5 also empties 13, and the reverse,
    // because they share one field.
    SetVariable(iVariable, CVH_UT_String());
}

void CVH_RP_Alvend::ClearVariables() {
    for (int iVariable = 0; iVariable <= RP_ALV_LAST; ++iVariable)
        ClearVariable(iVariable);
}

// Returns 1 without a call when the library or this export is not bound, otherwise the library's
// own result.
int CVH_RP_Alvend::SendMessageEx(WORD wMessageID, DWORD dwValue) {
    if (!m_hLibrary || !m_pSendKVGMessageEx)
        return 1;
    return m_pSendKVGMessageEx(m_strComputerName.GetWide(), RP_ALV_APPLICATION_TYPE, wMessageID,
                               &m_MessageInfo, &m_DetailInfo, &m_ExtraInfo, static_cast<int>(dwValue), 0);
}

int CVH_RP_Alvend::SendEvent(WORD wEventID, DWORD dwValue) {
    if (!m_hLibrary || !m_pSendKVGEventEx || !m_pPopulateEventStructures)
        return 1;
    // Must come before the send: the event call takes no blocks, so the variables reach the
    // library only through this one.
    m_pPopulateEventStructures(RP_ALV_APPLICATION_TYPE, m_strSourceName.GetWide(), &m_MessageInfo,
                               &m_DetailInfo, &m_ExtraInfo);
    return m_pSendKVGEventEx(m_strComputerName.GetWide(), RP_ALV_APPLICATION_TYPE, wEventID, RP_ALV_SOFTWARE,
                             static_cast<int>(dwValue), 0);
}
