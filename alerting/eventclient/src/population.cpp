// Population of the event blocks, step by step in the order the fields depend on each other.
#include "population.h"
#include <cpuid.h>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include "app_table.h"
#include "block_text.h"
#include "client_config.h"
#include "winrt/registry.h"
#include "winrt/resources.h"
#include "winrt/securitybase.h"
#include "winrt/sysinfo.h"
#include "winrt/winnls.h"
#include "winrt/winsock.h"

namespace kveventu {
namespace {

// Fills the message and detail blocks of an event with facts about the machine and the moment,
// from product and user to address, times and processor. Populate drives the helpers in a fixed
// order and stops early when no product name is found or the configuration cannot be read, leaving
// later fields as they came. IsServer serves the product step, which turns type 21 into 23 on a
// server edition. After the last step the blocks are copied into the one static set that Copies
// returns, which also keeps the full text of a shortened signature version.
bool IsServer() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                      reinterpret_cast<LPCWSTR>(u"SYSTEM\\CurrentControlSet\\Control\\ProductOptions"), 0,
                      KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    // The query may write 32 bytes, or 16 characters, so the seventeenth stays zero and ends the
    // text even when the stored value has no terminator.
    char16_t value[17] = {};
    DWORD type = 0, size = 32;
    LSTATUS status = RegQueryValueExW(key, reinterpret_cast<LPCWSTR>(u"ProductType"), nullptr, &type,
                                      reinterpret_cast<LPBYTE>(value), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || type != REG_SZ)
        return false;
    std::u16string upper;
    for (char16_t* p = value; *p; ++p)
        upper += *p >= 'a' && *p <= 'z' ? static_cast<char16_t>(*p - 32) : *p;
    return upper == u"SERVERNT" || upper == u"LANMANNT";
}

// Step 1: false when no product name can be had.
bool FillProductName(unsigned appType, EventMessageInfo* message, const PopulationContext& context) {
    // The change stays in this function: Populate goes on testing the type it was given, so a 21
    // that becomes 23 here still has its version set as a 21.
    if (appType == 21 && IsServer())
        appType = 23;
    if (const char16_t* name = ProductName(appType)) {
        SetField(message->wszSoftwareName, name);
        return true;
    }
    if (message->wszSoftwareName[0])
        return true;
    const WCHAR* text = nullptr;
    // With a buffer size of 0, LoadStringW stores a pointer to the read-only resource text instead
    // of copying it. That text need not end in a zero, so its length n has to go with it.
    int n = context.resources ? LoadStringW(context.resources, 142, reinterpret_cast<LPWSTR>(&text), 0) : 0;
    if (n <= 0) {
        message->wszSoftwareName[0] = 0;
        return false;
    }
    SetField(message->wszSoftwareName, std::u16string_view(reinterpret_cast<const char16_t*>(text), n));
    return true;
}

// Step 3: "4.0.4400" keeps 4400 in the block and the whole text in the save slot.
void TrimDatVersion(EventDetailInfo* detail) {
    char16_t* v = detail->wszDatVersion;
    ModuleCopies& copies = Copies();
    // Both parts before the dots must be one character long: "4.0.4400" has dots at 1 and 3 and
    // goes on from index 4, while "4400" and "10.0.4400" are left alone.
    if (v[0] && v[1] == '.' && v[2] && v[3] == '.') {
        std::memcpy(copies.savedDatVersion, v, sizeof copies.savedDatVersion);
        SetField(detail->wszDatVersion, FieldText(copies.savedDatVersion).substr(4));
    } else {
        // The slot outlives the call, so without this SendEvent would put an earlier event's
        // version into this one.
        copies.savedDatVersion[0] = 0;
    }
}

// Keeps a user name and a domain given by the caller. The account is looked up only for a real
// name, since "_" stands for a user that could not be determined.
void FillUserAndDomain(EventDetailInfo* detail) {
    if (!detail->wszUserName[0]) {
        WCHAR name[256];
        DWORD size = 256;
        if (GetUserNameW(name, &size))
            SetField(detail->wszUserName, reinterpret_cast<const char16_t*>(name));
        else
            SetField(detail->wszUserName, u"_");
    }
    std::u16string user = FieldText(detail->wszUserName);
    if (detail->wszDomain[0] || user == u"_" || user.empty())
        return;
    BYTE sid[128];
    DWORD sidSize = sizeof sid;
    WCHAR domain[256];
    DWORD domainSize = 256;
    SID_NAME_USE use;
    detail->wszDomain[0] = 0;
    if (LookupAccountNameW(nullptr, reinterpret_cast<LPCWSTR>(user.c_str()), sid, &sidSize, domain,
                           &domainSize, &use)) {
        std::u16string text(reinterpret_cast<const char16_t*>(domain));
        if (text.rfind(u"\\\\", 0) == 0)
            text.erase(0, 2);
        SetField(detail->wszDomain, text);
    }
}

// Writes a short system text, such as "WinXP SP2 V5.1" for NT 5.1 with "Service Pack 2". When the
// version call fails, the field keeps what it had.
void FillOs(EventDetailInfo* detail) {
    OSVERSIONINFOA info{};
    info.dwOSVersionInfoSize = sizeof info;
    if (!GetVersionExA(&info))
        return;
    char text[160] = {};
    unsigned major = info.dwMajorVersion, minor = info.dwMinorVersion;
    if (info.dwPlatformId == VER_PLATFORM_WIN32s) {
        std::snprintf(text, sizeof text, "Win 3.1+Win32s V%u %u", major, minor);
    } else if (info.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) {
        const char* name = minor == 90   ? "Windows ME"
                           : minor == 10 ? (info.szCSDVersion[1] == 'A' ? "Windows 98SE" : "Windows 98")
                                         : "Windows 95";
        std::snprintf(text, sizeof text, "%s V%u %u", name, major, minor);
    } else if (info.dwPlatformId == VER_PLATFORM_WIN32_NT) {
        std::string out = major == 5 && minor == 2   ? "WinServer 2003 "
                          : major == 5 && minor == 1 ? "WinXP "
                          : major == 5 && minor == 0 ? "Win2K "
                          : major <= 4               ? "WinNT "
                                                     : "";
        std::string sp = info.szCSDVersion;
        if (sp.rfind("Service Pack ", 0) == 0)
            out += "SP" + sp.substr(13) + " ";
        else if (!sp.empty())
            out += sp + " ";
        out += "V" + std::to_string(major) + "." + std::to_string(minor);
        std::snprintf(text, sizeof text, "%s", out.c_str());
    } else {
        std::snprintf(text, sizeof text, "?");
    }
    SetField(detail->wszOs, Ascii16(text));
}

// Step 9: false when the configuration cannot be read.
bool FillSourceAddress(EventMessageInfo* message, const PopulationContext& context) {
    // An address already in the block wins, and the configuration is then not read.
    if (message->wszSourceIp[0])
        return true;
    // Set before anything can fail, so that an unreadable configuration, a lookup turned off by
    // noIp and a failed lookup all leave this placeholder. The last two still count as success.
    SetField(message->wszSourceIp, u"0.0.0.0");
    AlertClientConfig config;
    if (!ReadConfig(nullptr, config))
        return false;
    DWORD now = context.tick();
    // The stored address serves for an hour of ticks: stored at 1000000, it is used up to 4599999
    // and looked up again at 4600000. The ipAge <= now test keeps the unsigned subtraction from
    // wrapping when the tick count has started again from zero. An age of 0 means that no usable
    // address is stored.
    if (!config.ip.empty() && config.ipAge != 0 && config.ipAge <= now && now - config.ipAge < 3600000u) {
        SetField(message->wszSourceIp, config.ip);
        return true;
    }
    std::u16string address;
    if (config.noIp || !context.lookupAddress(address))
        return true;
    SetField(message->wszSourceIp, address);
    config.ip = address;
    config.ipAge = now;
    WriteConfig(config);
    return true;
}

// Pads with blanks, not zeros: 7 March 2024 at 09:05:02 gives "2024  3  7  9: 5: 2".
std::u16string TimeText(const tm& t) {
    char text[64];
    std::snprintf(text, sizeof text, "%4d %2d %2d %2d:%2d:%2d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec);
    return Ascii16(text);
}

std::u16string LocaleText(const tm& t) {
    SYSTEMTIME st{static_cast<WORD>(t.tm_year + 1900), static_cast<WORD>(t.tm_mon + 1),
                  static_cast<WORD>(t.tm_wday),        static_cast<WORD>(t.tm_mday),
                  static_cast<WORD>(t.tm_hour),        static_cast<WORD>(t.tm_min),
                  static_cast<WORD>(t.tm_sec),         0};
    WCHAR date[64] = {}, time[64] = {};
    GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &st, nullptr, date, 64);
    GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &st, nullptr, time, 64);
    return std::u16string(reinterpret_cast<const char16_t*>(date)) + u" " +
           std::u16string(reinterpret_cast<const char16_t*>(time));
}

void FillTimes(EventMessageInfo* message) {
    time_t now = std::time(nullptr);
    tm local{}, gmt{};
    localtime_r(&now, &local);
    gmtime_r(&now, &gmt);
    for (auto [t, numbers, text, short_] :
         {std::tuple{&local, message->adwLocal, message->wszLocalDateTime, message->wszLocalTime},
          std::tuple{&gmt, message->adwGmt, message->wszGmtDateTime, message->wszGmtTime}}) {
        // The order is month, day, year, hour, minute, second; SendToFolder reads adwGmt by these
        // indexes.
        numbers[0] = static_cast<uint32_t>(t->tm_mon + 1);
        numbers[1] = static_cast<uint32_t>(t->tm_mday);
        numbers[2] = static_cast<uint32_t>(t->tm_year + 1900);
        numbers[3] = static_cast<uint32_t>(t->tm_hour);
        numbers[4] = static_cast<uint32_t>(t->tm_min);
        numbers[5] = static_cast<uint32_t>(t->tm_sec);
        std::u16string formatted = LocaleText(*t).substr(0, 63);
        formatted.copy(text, formatted.size());
        text[formatted.size()] = 0;
        std::u16string form = TimeText(*t).substr(0, 31);
        form.copy(short_, form.size());
        short_[form.size()] = 0;
    }
}

// Stores three hexadecimal words: the processor signature from leaf 1 and two words of the serial
// number from leaf 3. The field is emptied first, so a processor of another maker or one without
// the feature leaves it empty.
void FillProcessorSerial(EventDetailInfo* detail) {
    detail->wszProcessorSerial[0] = 0;
    unsigned a, b, c, d;
    if (!__get_cpuid(0, &a, &b, &c, &d))
        return;
    char vendor[13] = {};
    std::memcpy(vendor, &b, 4);
    std::memcpy(vendor + 4, &d, 4);
    std::memcpy(vendor + 8, &c, 4);
    unsigned signature, features;
    if (std::strcmp(vendor, "GenuineIntel") != 0 || !__get_cpuid(1, &signature, &b, &c, &features))
        return;
    // Bit 18 reports the serial number feature and bit 25 reports SSE; both must be set before
    // leaf 3 is asked.
    if (!(features & (1u << 25)) || !(features & (1u << 18)) || !__get_cpuid(3, &a, &b, &c, &d))
        return;
    char text[32];
    std::snprintf(text, sizeof text, "%08x %08x %08x", signature, d, c);
    SetField(detail->wszProcessorSerial, Ascii16(text));
}

} // namespace

ModuleCopies& Copies() {
    static ModuleCopies copies{};
    return copies;
}

bool LookUpLocalAddress(std::u16string& address) {
    int protocols[] = {IPPROTO_TCP, IPPROTO_UDP, 0};
    WSAPROTOCOL_INFOW infos[8];
    DWORD length = sizeof infos;
    int count = WSAEnumProtocolsW(protocols, infos, &length);
    bool ipv4 = false;
    for (int i = 0; i < count; ++i)
        ipv4 = ipv4 || infos[i].iAddressFamily == AF_INET;
    ifaddrs* list = nullptr;
    if (!ipv4 || getifaddrs(&list) != 0)
        return false;
    uint32_t chosen = 0;
    bool found = false;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET)
            continue;
        uint32_t value = reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr;
        bool loopback = (i->ifa_flags & IFF_LOOPBACK) != 0;
        if (!found || (!loopback && (ntohl(chosen) >> 24) == 127)) {
            chosen = value;
            found = true;
        }
    }
    freeifaddrs(list);
    if (!found)
        return false;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&chosen);
    char text[16];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", bytes[0], bytes[1], bytes[2], bytes[3]);
    address = Ascii16(text);
    return true;
}

// Fills message and detail in place, while extra is only copied; all three pointers must be valid.
// After an early return, the block copies in Copies are still those of the last success.
int Populate(int appType, const char16_t* taskName, EventMessageInfo* message, EventDetailInfo* detail,
             EventExtraInfo* extra, const PopulationContext& context) {
    if (!FillProductName(static_cast<unsigned>(appType), message, context))
        return kPopulateNoProduct;
    if (appType == 21 || (appType == 23 && !message->wszSoftwareVersion[0]))
        SetField(message->wszSoftwareVersion, u"7.0.0");
    TrimDatVersion(detail);
    if (taskName && *taskName)
        SetField(detail->wszTaskName, taskName);
    WCHAR computer[64];
    DWORD size = 64;
    SetField(message->wszComputerName, GetComputerNameW(computer, &size)
                                           ? std::u16string(reinterpret_cast<const char16_t*>(computer), size)
                                           : u"?");
    FillUserAndDomain(detail);
    FillOs(detail);
    if (!FillSourceAddress(message, context))
        return kPopulateNoConfig;
    FillTimes(message);
    SetField(detail->wszLanguageCode, context.languageCode);
    FillProcessorSerial(detail);
    ModuleCopies& copies = Copies();
    // These are byte copies: a pointer such as pwszFileName is copied as a pointer, not the text
    // behind it.
    std::memcpy(&copies.message, message, sizeof *message);
    std::memcpy(&copies.detail, detail, sizeof *detail);
    std::memcpy(&copies.extra, extra, sizeof *extra);
    return kPopulateOk;
}

} // namespace kveventu
