/*
 * Reads the log settings from the registry, computes how long to slow down senders when the queue
 * is too long, and counts unlocks by sequence number. A setting that is missing or has the wrong
 * form keeps its default.
 */
#include "logserver/server_settings.h"

#include "winrt/registry.h"

#include <algorithm>
#include <vector>

namespace logserver {

namespace {

// Only a value of exactly four bytes is accepted.
std::optional<uint32_t> Number(HKEY key, const char* name) {
    DWORD value = 0;
    DWORD size = sizeof value;
    if (!key ||
        RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size) !=
            ERROR_SUCCESS ||
        size != sizeof value) {
        return std::nullopt;
    }
    return value;
}

// Asks for the size first and then for the text. The buffer has one zeroed byte more than the
// size, because a registry string may be stored without its terminator.
std::string Text(HKEY key, const char* name) {
    DWORD type = 0;
    DWORD size = 0;
    if (!key || RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        type != REG_SZ) {
        return "";
    }
    std::vector<char> text(size + 1, '\0');
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size) !=
            ERROR_SUCCESS ||
        type != REG_SZ) {
        return "";
    }
    return std::string(text.data());
}

} // namespace

LogDbSettings ReadLogDbSettings() {
    LogDbSettings settings;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kLogDbKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return settings;
    }
    settings.defaultDatabase = Text(key, "DefaultDatabase");
    settings.callLimit = Number(key, "DAO_CallLimits").value_or(settings.callLimit);
    settings.queueSize = Number(key, "QueueSize").value_or(settings.queueSize);
    settings.exchangeKeep.maxRecords =
        Number(key, "MaxAppRecords").value_or(settings.exchangeKeep.maxRecords);
    // These three stay optional, since ExchangeCutOff treats a missing value differently from 0.
    settings.exchangeKeep.keepDays = Number(key, "AppKeepDays");
    settings.exchangeKeep.keepHours = Number(key, "AppKeepHours");
    settings.exchangeKeep.keepMinutes = Number(key, "AppKeepMinutes");
    settings.debugKeepDays = Number(key, "DebugKeepDays").value_or(settings.debugKeepDays);
    settings.debugKeepHours = Number(key, "DebugKeepHours").value_or(settings.debugKeepHours);
    settings.debugKeepMinutes = Number(key, "DebugKeepMinutes").value_or(settings.debugKeepMinutes);
    RegCloseKey(key);
    return settings;
}

// The delay is the square of the excess, up to 500 ms: 10 items over give 100 ms, 22 give 484, and
// 23 would give 529 and are capped. Testing for 23 first also keeps a huge excess from overflowing
// the product.
uint32_t BackPressureMs(size_t queued, uint32_t queueSize) {
    if (queued <= queueSize) {
        return 0;
    }
    const uint64_t excess = queued - queueSize;
    return excess >= 23 ? 500u : static_cast<uint32_t>(std::min<uint64_t>(excess * excess, 500));
}

// Catches up to the given sequence and returns how many unlocks that makes. With 4 handled,
// sequence 7 returns 3 and sets lost, because 5 and 6 were skipped. A sequence already handled
// returns 0 and leaves the counts alone.
uint32_t UnlockBook::Handle(uint32_t sequence, bool& lost) {
    lost = sequence > handled_ + 1;
    uint32_t unlocks = 0;
    while (handled_ < sequence) {
        ++handled_;
        ++unlocks_;
        ++unlocks;
    }
    return unlocks;
}

} // namespace logserver
