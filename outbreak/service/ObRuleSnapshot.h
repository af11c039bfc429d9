// A rule's own state across reloads, restarts and reboots: the 7208-byte record of its snapshot
// file, and how a saved record is applied to a rule built anew.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>
#include "winrt/wintypes.h"

constexpr size_t kObRuleSnapshotSize = 7208;
constexpr size_t kObSnapshotItems = 256;

struct ObActionState {
    DWORD doneTick = 0; // 0: not done
    DWORD doResult = 0;
    DWORD confirmMark = 0;
    bool operator==(const ObActionState&) const = default;
};

struct ObTriggerState {
    DWORD instance = 0;
    DWORD userData = 0;
    DWORD resultItem = 0;
    bool operator==(const ObTriggerState&) const = default;
};

struct ObRuleState {
    std::u16string productDirectory; // at most 259 characters
    std::u16string fingerPrint;      // at most 255 characters
    // The boot the tick counts belong to (the record's field that has no meaning on disk otherwise).
    DWORD bootId = 0;
    DWORD fired = 0, previousFired = 0, actionIndex = 0, allDone = 0, outOfOffice = 0;
    std::vector<ObActionState> actions;   // at most 256
    std::vector<ObTriggerState> triggers; // at most 256
    bool operator==(const ObRuleState&) const = default;
};

std::array<uint8_t, kObRuleSnapshotSize> EncodeRuleSnapshot(const ObRuleState& state);
// False when the bytes are not a whole record or name more than 256 actions or triggers.
bool DecodeRuleSnapshot(const uint8_t* data, size_t size, ObRuleState* state);

// Applies a saved state to a rule just built with `live`'s counts: nothing when the numbers of
// actions or triggers differ (the rule was edited).  An action index beyond the actions leaves the
// rule at its first action.  Tick counts of another boot mean nothing now, so each action done then
// counts as done at `nowTick`: its escalation delay runs from the restart, not from a stale count.
// False when nothing was applied.
bool ApplyRuleSnapshot(const ObRuleState& saved, DWORD currentBootId, DWORD nowTick, ObRuleState& live);

// This boot's id (never 0), from the system's boot identity.
DWORD CurrentBootId();
