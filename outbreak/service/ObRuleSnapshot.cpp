#include "outbreak/service/ObRuleSnapshot.h"
#include <cstring>
#include <fstream>
#include <string>

namespace {

constexpr size_t kDirectoryAt = 0, kDirectoryChars = 260;
constexpr size_t kFingerPrintAt = 520, kFingerPrintChars = 256;
constexpr size_t kBootAt = 1032, kFiredAt = 1036, kPreviousFiredAt = 1040, kActionIndexAt = 1044,
                 kAllDoneAt = 1048, kOutOfOfficeAt = 1052, kActionCountAt = 1056, kActionsAt = 1060,
                 kTriggerCountAt = 4132, kTriggersAt = 4136;
static_assert(kActionsAt + kObSnapshotItems * 12 == kTriggerCountAt);
static_assert(kTriggersAt + kObSnapshotItems * 12 == kObRuleSnapshotSize);

void PutDword(uint8_t* at, DWORD value) {
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}
DWORD GetDword(const uint8_t* at) {
    return static_cast<DWORD>(at[0]) | static_cast<DWORD>(at[1]) << 8 | static_cast<DWORD>(at[2]) << 16 |
           static_cast<DWORD>(at[3]) << 24;
}

void PutText(uint8_t* at, size_t chars, const std::u16string& text) {
    size_t n = std::min(text.size(), chars - 1);
    for (size_t i = 0; i < n; ++i) {
        at[2 * i] = static_cast<uint8_t>(text[i]);
        at[2 * i + 1] = static_cast<uint8_t>(text[i] >> 8);
    }
}
std::u16string GetText(const uint8_t* at, size_t chars) {
    std::u16string text;
    for (size_t i = 0; i + 1 < chars; ++i) {
        char16_t c = static_cast<char16_t>(at[2 * i] | at[2 * i + 1] << 8);
        if (c == 0)
            break;
        text += c;
    }
    return text;
}

} // namespace

std::array<uint8_t, kObRuleSnapshotSize> EncodeRuleSnapshot(const ObRuleState& state) {
    std::array<uint8_t, kObRuleSnapshotSize> out{};
    uint8_t* p = out.data();
    PutText(p + kDirectoryAt, kDirectoryChars, state.productDirectory);
    PutText(p + kFingerPrintAt, kFingerPrintChars, state.fingerPrint);
    PutDword(p + kBootAt, state.bootId);
    PutDword(p + kFiredAt, state.fired);
    PutDword(p + kPreviousFiredAt, state.previousFired);
    PutDword(p + kActionIndexAt, state.actionIndex);
    PutDword(p + kAllDoneAt, state.allDone);
    PutDword(p + kOutOfOfficeAt, state.outOfOffice);
    size_t actions = std::min(state.actions.size(), kObSnapshotItems);
    PutDword(p + kActionCountAt, static_cast<DWORD>(actions));
    for (size_t i = 0; i < actions; ++i) {
        PutDword(p + kActionsAt + 12 * i, state.actions[i].doneTick);
        PutDword(p + kActionsAt + 12 * i + 4, state.actions[i].doResult);
        PutDword(p + kActionsAt + 12 * i + 8, state.actions[i].confirmMark);
    }
    size_t triggers = std::min(state.triggers.size(), kObSnapshotItems);
    PutDword(p + kTriggerCountAt, static_cast<DWORD>(triggers));
    for (size_t i = 0; i < triggers; ++i) {
        PutDword(p + kTriggersAt + 12 * i, state.triggers[i].instance);
        PutDword(p + kTriggersAt + 12 * i + 4, state.triggers[i].userData);
        PutDword(p + kTriggersAt + 12 * i + 8, state.triggers[i].resultItem);
    }
    return out;
}

bool DecodeRuleSnapshot(const uint8_t* p, size_t size, ObRuleState* state) {
    if (p == nullptr || size < kObRuleSnapshotSize)
        return false;
    DWORD actions = GetDword(p + kActionCountAt), triggers = GetDword(p + kTriggerCountAt);
    if (actions > kObSnapshotItems || triggers > kObSnapshotItems)
        return false;
    ObRuleState s;
    s.productDirectory = GetText(p + kDirectoryAt, kDirectoryChars);
    s.fingerPrint = GetText(p + kFingerPrintAt, kFingerPrintChars);
    s.bootId = GetDword(p + kBootAt);
    s.fired = GetDword(p + kFiredAt);
    s.previousFired = GetDword(p + kPreviousFiredAt);
    s.actionIndex = GetDword(p + kActionIndexAt);
    s.allDone = GetDword(p + kAllDoneAt);
    s.outOfOffice = GetDword(p + kOutOfOfficeAt);
    for (DWORD i = 0; i < actions; ++i)
        s.actions.push_back({GetDword(p + kActionsAt + 12 * i), GetDword(p + kActionsAt + 12 * i + 4),
                             GetDword(p + kActionsAt + 12 * i + 8)});
    for (DWORD i = 0; i < triggers; ++i)
        s.triggers.push_back({GetDword(p + kTriggersAt + 12 * i), GetDword(p + kTriggersAt + 12 * i + 4),
                              GetDword(p + kTriggersAt + 12 * i + 8)});
    *state = std::move(s);
    return true;
}

bool ApplyRuleSnapshot(const ObRuleState& saved, DWORD currentBootId, DWORD nowTick, ObRuleState& live) {
    if (saved.actions.size() != live.actions.size() || saved.triggers.size() != live.triggers.size())
        return false;
    live.fingerPrint = saved.fingerPrint;
    live.productDirectory = saved.productDirectory;
    live.fired = saved.fired;
    live.previousFired = saved.previousFired;
    live.outOfOffice = saved.outOfOffice;
    bool indexFits = saved.actionIndex < saved.actions.size();
    live.actionIndex = indexFits ? saved.actionIndex : 0;
    live.allDone = indexFits ? saved.allDone : 0;
    live.actions = saved.actions;
    live.triggers = saved.triggers;
    if (saved.bootId != currentBootId)
        for (ObActionState& a : live.actions)
            if (a.doneTick != 0)
                a.doneTick = nowTick != 0 ? nowTick : 1;
    return true;
}

DWORD CurrentBootId() {
    std::ifstream in("/proc/sys/kernel/random/boot_id");
    std::string id;
    std::getline(in, id);
    // FNV-1a over the boot's identity.
    DWORD hash = 2166136261u;
    for (char c : id)
        hash = (hash ^ static_cast<uint8_t>(c)) * 16777619u;
    return hash != 0 ? hash : 1;
}
