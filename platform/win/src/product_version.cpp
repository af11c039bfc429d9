// The version of the Windows side with its product type and suite flags, from this computer's
// ProductOptions key, and the version comparisons over them.
#include "file_text.h"
#include "winrt/registry.h"
#include "winrt/sysinfo.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Reports a fixed version, 5.1 build 2600 without a service pack, and adds the product type and
// suite flags read from the registry on each extended query. VerifyVersionInfoW fills its own
// structure through GetVersionExW and compares it with the caller's. How each member is compared
// comes from a condition mask of three bits per type bit, which VerSetConditionMask builds and
// Condition reads back, so the two must keep the same layout.
const char kProductOptions[] = "SYSTEM\\CurrentControlSet\\Control\\ProductOptions";

// The value's UTF-16 text as UTF-8 strings (one for REG_SZ, each of a REG_MULTI_SZ).
std::vector<std::string> Texts(const char* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kProductOptions, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return {};
    DWORD type = 0, size = 0;
    std::vector<BYTE> data;
    std::u16string wide = winrt::text::ToUtf16(name);
    LPCWSTR valueName = reinterpret_cast<LPCWSTR>(wide.c_str());
    // The first query only asks for the size and type. Should the value grow before the second,
    // that call fails and the value counts as missing.
    if (RegQueryValueExW(key, valueName, nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
        // The spare bytes keep data non-empty even for a value of size 0, so an empty vector below
        // means that a query failed.
        data.resize(size + 4);
        if (RegQueryValueExW(key, valueName, nullptr, &type, data.data(), &size) != ERROR_SUCCESS)
            data.clear();
    }
    RegCloseKey(key);
    if (data.empty() || (type != REG_SZ && type != REG_MULTI_SZ))
        return {};
    // Uses the size the second query reported, in UTF-16 units; an odd last byte is dropped.
    std::u16string all(reinterpret_cast<const char16_t*>(data.data()), size / 2);
    std::vector<std::string> texts;
    size_t start = 0;
    while (start < all.size()) {
        size_t end = all.find(u'\0', start);
        if (end == std::u16string::npos)
            end = all.size();
        // Empty pieces are skipped, so the closing terminators give no strings: "A", null, "B",
        // null, null yields just A and B.
        if (end > start)
            texts.push_back(winrt::text::ToUtf8(all.substr(start, end - start)));
        start = end + 1;
    }
    return texts;
}

// Looks only at the first string. A missing key, a missing value or an unknown word all count as a
// workstation.
BYTE ProductType() {
    std::vector<std::string> type = Texts("ProductType");
    if (type.empty())
        return VER_NT_WORKSTATION;
    if (winrt::text::EqualNoCase(type[0], "ServerNT"))
        return VER_NT_SERVER;
    if (winrt::text::EqualNoCase(type[0], "LanmanNT"))
        return VER_NT_DOMAIN_CONTROLLER;
    return VER_NT_WORKSTATION;
}

// Joins the flags of the listed suite names, ignoring names the table does not hold. The
// environment variable can only add the terminal flag; it does not clear one that the registry
// gave.
WORD SuiteMask() {
    static const std::pair<const char*, WORD> kSuites[] = {
        {"Terminal Server", VER_SUITE_TERMINAL}, {"Small Business", VER_SUITE_SMALLBUSINESS},
        {"Enterprise", VER_SUITE_ENTERPRISE},    {"BackOffice", VER_SUITE_BACKOFFICE},
        {"DataCenter", VER_SUITE_DATACENTER},    {"Personal", VER_SUITE_PERSONAL},
    };
    WORD mask = 0;
    for (const std::string& suite : Texts("ProductSuite"))
        for (const auto& [name, flag] : kSuites)
            if (winrt::text::EqualNoCase(suite, name))
                mask |= flag;
    const char* terminal = std::getenv("TALVEX_TERMINAL_SERVER");
    if (terminal != nullptr && std::strcmp(terminal, "1") == 0)
        mask |= VER_SUITE_TERMINAL;
    return mask;
}

bool Compare(ULONGLONG have, ULONGLONG want, BYTE condition) {
    switch (condition) {
    case VER_EQUAL:
        return have == want;
    case VER_GREATER:
        return have > want;
    case VER_GREATER_EQUAL:
        return have >= want;
    case VER_LESS:
        return have < want;
    case VER_LESS_EQUAL:
        return have <= want;
    default:
        return false;
    }
}

// Position of a single type bit among the low eight, or -1 when the argument is not exactly one of
// them.
int BitIndex(DWORD typeBit) {
    for (int i = 0; i < 8; ++i)
        if (typeBit == (1u << i))
            return i;
    return -1;
}

// Bit i has its condition at 3 * i: VER_SERVICEPACKMAJOR is 0x20, so i is 5 and the shift 15. A
// condition that was not set reads as 0, which VerifyVersionInfoW refuses.
BYTE Condition(ULONGLONG mask, DWORD typeBit) {
    int i = BitIndex(typeBit);
    return i < 0 ? 0 : static_cast<BYTE>((mask >> (3 * i)) & 7);
}

} // namespace

BOOL GetVersionExW(LPOSVERSIONINFOW info) {
    if (info == nullptr || info->dwOSVersionInfoSize < sizeof(OSVERSIONINFOW)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    // The size the caller declares decides how much is written; the extended members are touched
    // only when the structure has room for them.
    bool extended = info->dwOSVersionInfoSize >= sizeof(OSVERSIONINFOEXW);
    info->dwMajorVersion = 5;
    info->dwMinorVersion = 1;
    info->dwBuildNumber = 2600;
    info->dwPlatformId = VER_PLATFORM_WIN32_NT;
    std::memset(info->szCSDVersion, 0, sizeof info->szCSDVersion);
    if (extended) {
        auto* ex = reinterpret_cast<LPOSVERSIONINFOEXW>(info);
        ex->wServicePackMajor = 0;
        ex->wServicePackMinor = 0;
        ex->wSuiteMask = SuiteMask();
        ex->wProductType = ProductType();
        ex->wReserved = 0;
    }
    return TRUE;
}

ULONGLONG VerSetConditionMask(ULONGLONG conditionMask, DWORD typeMask, BYTE condition) {
    for (int i = 0; i < 8; ++i)
        if (typeMask & (1u << i)) {
            // The old three bits are cleared first, so a second call for the same type replaces
            // its condition instead of mixing the two. Setting VER_MAJORVERSION (0x2) to
            // VER_GREATER_EQUAL (3) in an empty mask gives 3 << 3, that is 24.
            conditionMask &= ~(ULONGLONG{7} << (3 * i));
            conditionMask |= ULONGLONG{static_cast<BYTE>(condition & 7)} << (3 * i);
        }
    return conditionMask;
}

BOOL VerifyVersionInfoW(LPOSVERSIONINFOEXW info, DWORD typeMask, ULONGLONG conditionMask) {
    if (info == nullptr || typeMask == 0 || (typeMask & ~0xFFu) != 0) {
        SetLastError(ERROR_BAD_ARGUMENTS);
        return FALSE;
    }
    // The size must be set before the call, since GetVersionExW fills the suite and product type
    // only for the extended size.
    OSVERSIONINFOEXW have{};
    have.dwOSVersionInfoSize = sizeof have;
    GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&have));
    // Major, minor and service pack versions compare as one number, by the condition of the highest
    // of them asked for; the others each on their own.
    const std::pair<DWORD, std::pair<ULONGLONG, ULONGLONG>> ranked[] = {
        {VER_MAJORVERSION, {have.dwMajorVersion, info->dwMajorVersion}},
        {VER_MINORVERSION, {have.dwMinorVersion, info->dwMinorVersion}},
        {VER_SERVICEPACKMAJOR, {have.wServicePackMajor, info->wServicePackMajor}},
        {VER_SERVICEPACKMINOR, {have.wServicePackMinor, info->wServicePackMinor}},
    };
    const std::pair<DWORD, std::pair<ULONGLONG, ULONGLONG>> single[] = {
        {VER_BUILDNUMBER, {have.dwBuildNumber, info->dwBuildNumber}},
        {VER_PLATFORMID, {have.dwPlatformId, info->dwPlatformId}},
        {VER_PRODUCT_TYPE, {have.wProductType, info->wProductType}},
    };
    // The table runs from major down to service pack minor, and the first difference settles the
    // order. Asked for 6.0, the version 5.1 gives -1 at the major number, and the larger minor
    // number no longer counts. The condition is the first non-zero one on the way down.
    BYTE rankCondition = 0;
    int order = 0;
    for (const auto& [bit, values] : ranked) {
        if (!(typeMask & bit))
            continue;
        if (rankCondition == 0)
            rankCondition = Condition(conditionMask, bit);
        if (order == 0 && values.first != values.second)
            order = values.first < values.second ? -1 : 1;
    }
    std::vector<std::pair<BYTE, std::pair<ULONGLONG, ULONGLONG>>> checks;
    // The order -1, 0 or 1 is shifted to 0, 1 or 2 and compared with 1, because Compare takes
    // unsigned numbers. For 5.1 against 5.0 the order is 1, so 2 >= 1 holds under
    // VER_GREATER_EQUAL.
    if (typeMask & (VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR | VER_SERVICEPACKMINOR))
        checks.push_back({rankCondition, {static_cast<ULONGLONG>(order + 1), 1}});
    for (const auto& [bit, values] : single)
        if (typeMask & bit)
            checks.push_back({Condition(conditionMask, bit), values});
    // The first check that fails sets the error, so a mismatch in the ranked versions is reported
    // before a bad condition of a later member.
    for (const auto& [condition, values] : checks) {
        if (condition < VER_EQUAL || condition > VER_LESS_EQUAL) {
            SetLastError(ERROR_BAD_ARGUMENTS);
            return FALSE;
        }
        if (!Compare(values.first, values.second, condition)) {
            SetLastError(ERROR_OLD_WIN_VERSION);
            return FALSE;
        }
    }
    // Suites have their own two conditions: VER_AND needs every wanted flag, VER_OR at least one.
    // Wanting no flag passes under both.
    if (typeMask & VER_SUITENAME) {
        BYTE condition = Condition(conditionMask, VER_SUITENAME);
        WORD want = info->wSuiteMask;
        bool ok = condition == VER_AND  ? (have.wSuiteMask & want) == want
                  : condition == VER_OR ? (have.wSuiteMask & want) != 0 || want == 0
                                        : false;
        if (condition != VER_AND && condition != VER_OR) {
            SetLastError(ERROR_BAD_ARGUMENTS);
            return FALSE;
        }
        if (!ok) {
            SetLastError(ERROR_OLD_WIN_VERSION);
            return FALSE;
        }
    }
    return TRUE;
}
