// obhost: plays the outbreak service's calls for one rule, as a test driver.  It binds the trigger
// and the reactions its command line names, feeds every record of the transport to NewData, polls
// IsTriggered, runs PreDo and Do when the rule fires and Undo when the condition clears, and prints
// each step on a line of its own.  "quit" on its input (or its end) ends it.
#include <poll.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include "KVGShMem.h"
#include "outbreak/ObDetectionRecord.h"
#include "outbreak/ObRuleItems.h"
#include "plclock.h"
#include "winrt/stringapiset.h"

namespace {

// actionLibraries and actionNames run in parallel: entry i of both describes one reaction, so they
// must grow together.
struct Options {
    std::string triggerLibrary, triggerName, triggerData;
    std::vector<std::string> actionLibraries, actionNames;
    std::string actionData = "outbreak";
    unsigned pollMs = 20000;
    std::string stateDir = ".";
    WORD language = 1033;
};

// The length -1 makes the count include the terminator: "abc" gives 4 units, and pop_back leaves
// 3. If the conversion fails, the count is 0, the string starts with one unit, and the result is
// empty.
std::u16string Wide(const std::string& text) {
    int units = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::u16string wide(units > 0 ? static_cast<size_t>(units) : 1, u'\0');
    if (units > 0)
        MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), units);
    wide.pop_back();
    return wide;
}

void Say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    // A piped stdout is buffered in blocks; without the flush, a driver waiting for a line would
    // not see it in time.
    std::fflush(stdout);
}

int Usage() {
    std::fprintf(stderr, "usage: obhost --trigger LIB NAME DATA [--action LIB NAME]... [--action-data TEXT]\n"
                         "              [--poll-ms N] [--state-dir DIR] [--language LANGID]\n");
    return 2;
}

// Returns false for an unknown option and for one with too few values after it, since both fall
// through to the last branch. A repeated --trigger replaces the earlier one, while each --action
// adds a reaction.
bool Parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto more = [&](int n) { return i + n < argc; };
        if (a == "--trigger" && more(3)) {
            o.triggerLibrary = argv[++i];
            o.triggerName = argv[++i];
            o.triggerData = argv[++i];
        } else if (a == "--action" && more(2)) {
            o.actionLibraries.push_back(argv[++i]);
            o.actionNames.push_back(argv[++i]);
        } else if (a == "--action-data" && more(1)) {
            o.actionData = argv[++i];
        } else if (a == "--poll-ms" && more(1)) {
            o.pollMs = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
        } else if (a == "--state-dir" && more(1)) {
            o.stateDir = argv[++i];
        } else if (a == "--language" && more(1)) {
            o.language = static_cast<WORD>(std::strtoul(argv[++i], nullptr, 0));
        } else {
            return false;
        }
    }
    // strtoul gives 0 for text that is no number, so "--poll-ms abc" is refused here too.
    return !o.triggerLibrary.empty() && o.pollMs > 0;
}

// The names are filled in by position, so their order must match the fields of ObTriggerNames. For
// the name X, the third is Service_Trigger_X_NewData.
ObTriggerNames TriggerNames(const std::string& name) {
    auto f = [&](const char* fn) { return Wide("Service_Trigger_" + name + "_" + fn); };
    return {f("PreInit"),      f("Initialize"),   f("NewData"),  f("IsTriggered"),
            f("ShowYourData"), f("Uninitialize"), f("ResetData")};
}

ObActionNames ActionNames(const std::string& name) {
    return {Wide("WizardF_Reaction_" + name + "_DataVerify"), Wide("Service_Reaction_" + name + "_Do"),
            Wide("Service_Reaction_" + name + "_PreDo"), Wide("Service_Reaction_" + name + "_Undo")};
}

// "quit" or the end of the input.
bool InputSaysQuit() {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    // A zero timeout keeps the main loop from blocking here. A closed input also makes poll return
    // above 0, and fgets then reports the end.
    if (::poll(&p, 1, 0) <= 0)
        return false;
    char line[256];
    if (std::fgets(line, sizeof line, stdin) == nullptr)
        return true;
    return std::strncmp(line, "quit", 4) == 0;
}

// Reads the finding out of the trigger's locked result: a 4-byte size at offset 44 and UTF-16 text
// at offset 76. The text is copied before UnlockResult, after which p must not be used. With no
// result it returns an empty string, and the "fired" line ends at the trigger's name.
std::string FindingText(ObTriggerItem& trigger) {
    auto* p = static_cast<const BYTE*>(trigger.LockResult());
    if (p == nullptr)
        return "";
    DWORD size;
    // memcpy reads the field without needing p + 44 to be aligned for a DWORD.
    std::memcpy(&size, p + 44, 4);
    std::string text = " " + ObUtf8(reinterpret_cast<const char16_t*>(p + 76)) + " " + std::to_string(size);
    trigger.UnlockResult();
    return text;
}

// doResult holds a value only between a successful Perform and the next clearing; main uses it to
// decide which reactions to undo.
struct Reaction {
    std::string name;
    std::unique_ptr<ObActionItem> item;
    std::optional<DWORD> doResult;
};

} // namespace

int main(int argc, char** argv) {
    Options o;
    if (!Parse(argc, argv, o))
        return Usage();
    // Given to the trigger and to each reaction as the guard's callback, so a fault is printed as
    // a line among the other steps.
    auto log = [](const char* what, int signal, const std::string& dump) {
        Say(std::string(what) + " faulted: signal " + std::to_string(signal) +
            (dump.empty() ? "" : ", dump " + dump));
    };
    ObTriggerItem trigger(o.language, o.stateDir + "/" + o.triggerName + ".trigger.stm");
    trigger.SetGuard(ObFaultGuard(log));
    if (!trigger.Bind(Wide(o.triggerLibrary), TriggerNames(o.triggerName))) {
        Say("trigger " + o.triggerName + " does not bind");
        return 1;
    }
    std::vector<Reaction> reactions;
    for (size_t i = 0; i < o.actionNames.size(); ++i) {
        Reaction r{
            o.actionNames[i],
            std::make_unique<ObActionItem>(o.language, o.stateDir + "/" + o.actionNames[i] + ".action.stm"),
            std::nullopt};
        r.item->SetGuard(ObFaultGuard(log));
        if (!r.item->Bind(Wide(o.actionLibraries[i]), ActionNames(o.actionNames[i]))) {
            Say("reaction " + r.name + " does not bind");
            return 1;
        }
        reactions.push_back(std::move(r));
    }
    // Comes after all the binding, so the early returns above have nothing to uninitialize; a
    // failed Start below has to call Svc_Uninitialize.
    if (Svc_Initialize() == 0) {
        Say("another consumer takes the records of this root");
        return 1;
    }
    if (!trigger.Start(Wide(o.triggerName), Wide(o.triggerData), 0)) {
        Say("trigger " + o.triggerName + " is not ready");
        Svc_Uninitialize();
        return 1;
    }
    Say("ready " + o.triggerName + " instance " + std::to_string(trigger.Instance()));
    // active remembers the last polled state, so reactions run on a change and not at every poll.
    // failed stays set once NewData has failed.
    bool active = false, failed = false;
    auto nextPoll = plclock::NowUnixNanos() / 1000000 + o.pollMs;
    while (!InputSaysQuit()) {
        long long now = plclock::NowUnixNanos() / 1000000;
        long long wait = nextPoll - now;
        void* data = nullptr;
        unsigned int size = 0, token = 0;
        // The wait is cut to 200 ms so that "quit" is noticed soon: with 20000 ms left it waits
        // 200 and loops. The test for wait > 0 comes first, since a negative wait would become a
        // huge unsigned one; it also lets a due poll go ahead of further records.
        if (wait > 0 &&
            Svc_Wait4NewData(static_cast<unsigned>(std::min<long long>(wait, 200)), &data, &size, &token)) {
            // Decoded only for the printed line; the trigger gets the raw record even when this
            // yields nothing.
            auto d = ObReadDetection(data, size);
            Say("record " +
                (d ? ObUtf8(d->objectName) + " " + std::to_string(d->objectSize) + " " + ObUtf8(d->virusName)
                   : std::string("not counted")));
            if (!failed && !trigger.NewData(data, size)) {
                failed = true;
                Say("trigger " + o.triggerName + " failed");
            }
            // Must follow both uses of data, and runs for every record taken, even after the
            // trigger has failed.
            Svc_ReleaseData(token);
            continue;
        }
        // The wait ended without a record, but the poll is not due yet.
        if (plclock::NowUnixNanos() / 1000000 < nextPoll)
            continue;
        // Counted from the previous due time rather than from now, so delays do not add up; after
        // a long delay the missed polls follow one another at once.
        nextPoll += o.pollMs;
        bool fired = trigger.IsTriggered();
        if (fired && !active) {
            active = true;
            Say("fired " + o.triggerName + FindingText(trigger));
            for (Reaction& r : reactions) {
                // An empty result means that PreDo failed; the other reactions still run.
                r.doResult = r.item->Perform(Wide(o.actionData), &trigger);
                Say(r.doResult ? "do " + r.name + " " + std::to_string(*r.doResult)
                               : "predo " + r.name + " failed");
            }
        } else if (!fired && active) {
            active = false;
            for (Reaction& r : reactions) {
                // A reaction whose Perform failed has nothing to take back.
                if (!r.doResult)
                    continue;
                // Undo gets the value its own Do returned.
                auto undone = r.item->Undo(*r.doResult);
                Say(undone ? "undo " + r.name + " " + std::to_string(*undone)
                           : "undo " + r.name + ": nothing to undo");
                r.doResult.reset();
            }
            // Freed only after the reactions are undone; until then the result of this firing is
            // kept.
            trigger.FreeResult();
            Say("cleared " + o.triggerName);
        }
    }
    // Shutdown reverses the start: the trigger ends first, then the transport.
    DWORD saved = trigger.Uninitialize();
    Svc_Uninitialize();
    Say("ended, saved " + std::to_string(saved));
    return 0;
}
