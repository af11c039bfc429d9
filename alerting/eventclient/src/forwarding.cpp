// Loading, calling and unloading the forwarding libraries of one alert.
#include "forwarding.h"
#include <cstring>
#include <memory>
#include <string>
#include <vector>
#include "block_text.h"
#include "plutf/utf.h"
#include "winrt/libloader.h"
#include "winrt/registry.h"

namespace kveventu {
namespace {

using ForwardW = void (*)(int, int, EventMessageInfo*, EventDetailInfo*, EventExtraInfo*);
using Forward8 = void (*)(int, int, EventMessageInfo8*, EventDetailInfo8*, EventExtraInfo8*);

// One loaded forwarding library. The slot has no destructor that frees the module, so whoever
// holds the list must release it. Exactly one of wide and narrow is set in a slot that
// LoadForwarders returns.
struct ForwarderSlot {
    std::u16string label, path;
    HMODULE module = nullptr;
    ForwardW wide = nullptr;
    Forward8 narrow = nullptr;
    FARPROC unloadCheck = nullptr;
};

// A text of the console's code page (UTF-8 here) into n bytes, cut before a character that does not fit.
template <size_t N, size_t M> void Narrow(char (&out)[N], const char16_t (&in)[M]) {
    static_assert(N == M);
    std::string text = plutf::Utf8FromUtf16(FieldText(in));
    size_t n = text.size();
    // Backs up while the first dropped byte is a continuation byte. With 16 bytes of room, 14
    // ASCII letters and a two-byte character make 16 bytes; n starts at 15, moves to 14, and the
    // whole character is left out.
    if (n > N - 1) {
        n = N - 1;
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
            --n;
    }
    std::memcpy(out, text.data(), n);
    out[n] = 0;
}

bool EndsWith(const std::u16string& text, const std::u16string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Reads the registry values in enumeration order and loads the library each one names. Entries
// that cannot be used are skipped without an error, so an empty list means there is nothing to
// call. The caller owns the returned modules.
std::vector<ForwarderSlot> LoadForwarders() {
    std::vector<ForwarderSlot> slots;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, reinterpret_cast<LPCWSTR>(kForwardingKey), 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return slots;
    for (DWORD index = 0; index < 16; ++index) {
        WCHAR name[260];
        DWORD nameLength = 260, type = 0;
        char16_t path[513] = {};
        // 1024 bytes fill at most 512 of the 513 zeroed characters, so the path stays terminated
        // even if the stored value is not.
        DWORD size = 1024;
        if (RegEnumValueW(key, index, name, &nameLength, nullptr, &type, reinterpret_cast<LPBYTE>(path),
                          &size) != ERROR_SUCCESS)
            break;
        ForwarderSlot slot;
        slot.label.assign(reinterpret_cast<const char16_t*>(name), nameLength);
        slot.path = path;
        // Compared only with libraries already accepted, and exactly, so two spellings of one path
        // that differ in case count as different.
        bool duplicate = false;
        for (const ForwarderSlot& s : slots)
            duplicate = duplicate || s.path == slot.path;
        // A value whose name ends in " Dont Load" is switched off without being removed from the
        // registry.
        if (EndsWith(slot.label, u" Dont Load") || duplicate || slot.path.empty())
            continue;
        slot.module = LoadLibraryW(reinterpret_cast<LPCWSTR>(slot.path.c_str()));
        if (!slot.module)
            continue;
        slot.wide = reinterpret_cast<ForwardW>(GetProcAddress(slot.module, "ForwardKVGMessageW"));
        // The 8-bit entry point is looked up only when the wide one is missing, so a library that
        // offers both gets the alert once, in the caller's own characters.
        if (!slot.wide)
            slot.narrow = reinterpret_cast<Forward8>(GetProcAddress(slot.module, "ForwardKVGMessage"));
        slot.unloadCheck = GetProcAddress(slot.module, "UnloadForwardingCheck");
        // Without either entry point the library cannot take an alert, and it is released here
        // because it never reaches the list that Forward frees.
        if (!slot.wide && !slot.narrow) {
            FreeLibrary(slot.module);
            continue;
        }
        slots.push_back(std::move(slot));
    }
    RegCloseKey(key);
    return slots;
}

} // namespace

void NarrowBlocks(const EventMessageInfo& m, EventDetailInfo& d, EventMessageInfo8& m8,
                  EventDetailInfo8& d8) {
    // Clearing first matters, as the reserved fields, the date and time arrays, dwAlwaysAlert and
    // the two pointers at the end of the detail block are not filled below and reach the library
    // as zero.
    std::memset(&m8, 0, sizeof m8);
    std::memset(&d8, 0, sizeof d8);
    Narrow(m8.szSoftwareName, m.wszSoftwareName);
    Narrow(m8.szSoftwareVersion, m.wszSoftwareVersion);
    Narrow(m8.szTaskId, m.wszTaskId);
    Narrow(m8.szGmtTime, m.wszGmtTime);
    Narrow(m8.szLocalTime, m.wszLocalTime);
    Narrow(m8.szLongDescript, m.wszLongDescript);
    Narrow(m8.szResolution, m.wszResolution);
    m8.dwSeverity = m.dwSeverity;
    Narrow(m8.szShortDescript, m.wszShortDescript);
    Narrow(m8.szComputerName, m.wszComputerName);
    Narrow(m8.szSourceIp, m.wszSourceIp);
    Narrow(m8.szSourceMac, m.wszSourceMac);
    Narrow(m8.szSourceSeg, m.wszSourceSeg);
    Narrow(m8.szTargetComputerName, m.wszTargetComputerName);
    Narrow(m8.szTargetIp, m.wszTargetIp);
    Narrow(m8.szTargetMac, m.wszTargetMac);
    Narrow(m8.szUrl, m.wszUrl);
    // The pointer, when set, overrides the text in the block, and this must happen before
    // szFileName is narrowed below. A pointer to the block's own field needs no copy. The change
    // is made in the caller's block, not only in the 8-bit one.
    if (d.pwszFileName && d.pwszFileName != d.wszFileName) {
        std::u16string name = d.pwszFileName;
        // The field holds 1024 characters with its terminator. A name of 2000 characters becomes
        // its first 744, three dots and its last 270, 1017 in all, so both the start of the path
        // and the file name's end survive.
        SetField(d.wszFileName,
                 name.size() < 1024 ? name : name.substr(0, 744) + u"..." + name.substr(name.size() - 270));
    }
    d8.dwTrapId = d.dwTrapId;
    Narrow(d8.szEngineVersion, d.wszEngineVersion);
    Narrow(d8.szDatVersion, d.wszDatVersion);
    d8.dwEngineStatus = d.dwEngineStatus;
    Narrow(d8.szVirusName, d.wszVirusName);
    Narrow(d8.szVirusType, d.wszVirusType);
    Narrow(d8.szFileName, d.wszFileName);
    Narrow(d8.szUserName, d.wszUserName);
    Narrow(d8.szOs, d.wszOs);
    Narrow(d8.szProcessorSerial, d.wszProcessorSerial);
    Narrow(d8.szTaskName, d.wszTaskName);
    d8.dwNumVirs = d.dwNumVirs;
    d8.dwNumCleaned = d.dwNumCleaned;
    d8.dwNumDeleted = d.dwNumDeleted;
    d8.dwNumQuarantined = d.dwNumQuarantined;
    d8.dwScanReturnCode = d.dwScanReturnCode;
    Narrow(d8.szObRuleName, d.wszObRuleName);
    Narrow(d8.szLanguageCode, d.wszLanguageCode);
    Narrow(d8.szClientComputer, d.wszClientComputer);
    d8.dwTsClientId = d.dwTsClientId;
    Narrow(d8.szAccessProcessName, d.wszAccessProcessName);
    Narrow(d8.szEventName, d.wszEventName);
    Narrow(d8.szInfo, d.wszInfo);
    Narrow(d8.szMailFromName, d.wszMailFromName);
    Narrow(d8.szMailToName, d.wszMailToName);
    Narrow(d8.szMailCcName, d.wszMailCcName);
    Narrow(d8.szMailSubjectLine, d.wszMailSubjectLine);
    Narrow(d8.szMailIdentifierInfo, d.wszMailIdentifierInfo);
    Narrow(d8.szNoteId, d.wszNoteId);
    Narrow(d8.szNotesServerName, d.wszNotesServerName);
    Narrow(d8.szNotesDbName, d.wszNotesDbName);
    Narrow(d8.szDomain, d.wszDomain);
}

// Loads the listed libraries, calls each in turn and unloads them again, all within one alert.
// Message and detail must not be null, since they are dereferenced for a library with only the
// 8-bit entry point.
int Forward(int appType, int eventId, EventMessageInfo* message, EventDetailInfo* detail,
            EventExtraInfo* extra) {
    std::vector<ForwarderSlot> slots = LoadForwarders();
    for (ForwarderSlot& slot : slots) {
        if (slot.wide) {
            // Wide libraries receive the caller's blocks themselves, so a change one of them makes
            // is seen by those called after it.
            slot.wide(appType, eventId, message, detail, extra);
            continue;
        }
        // Built anew for each 8-bit library, so that what one writes into its copies does not
        // reach the next.
        auto m8 = std::make_unique<EventMessageInfo8>();
        auto d8 = std::make_unique<EventDetailInfo8>();
        auto x8 = std::make_unique<EventExtraInfo8>();
        // The 8-bit side gets a zeroed extra block; nothing from the caller's extra block is
        // carried over.
        std::memset(x8.get(), 0, sizeof *x8);
        NarrowBlocks(*message, *detail, *m8, *d8);
        slot.narrow(appType, eventId, m8.get(), d8.get(), x8.get());
    }
    // Modules are released only after the last call, so each library stays loaded while the others
    // run.
    for (ForwarderSlot& slot : slots)
        FreeLibrary(slot.module);
    return 0;
}

} // namespace kveventu
