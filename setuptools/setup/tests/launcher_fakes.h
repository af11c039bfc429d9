// Scripted stand-ins of the machine for the launcher's decision tests.
#pragma once
#include "setuptools/setup/launcher_services.h"

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace launcher {

// By default the library is loaded at version 3, so a question for version 2 is answered with yes
// and one for 4 with no. Codes are matched exactly, case included.
struct FakeInstaller : InstallerQuery {
    bool loaded = true;
    unsigned version = 3;
    std::set<Text> installed; // upper-case codes
    bool Loaded() const override { return loaded; }
    bool IsProductInstalled(const Text& code) override { return installed.count(code) != 0; }
    bool IsVersionAtLeast(unsigned major) override { return version >= major; }
};

struct RunCall {
    Text program, arguments;
    bool wait;
};

struct FakeRunner : ProcessRunner {
    std::vector<RunCall> calls;
    std::vector<int> codes;            // answered in turn; 0 once used up
    std::function<void(size_t)> onRun; // what a run does to the machine
    int Run(const Text& program, const Text& arguments, bool wait) override {
        // Recorded before onRun, so the hook can read the current call at the index it is given.
        calls.push_back({program, arguments, wait});
        if (onRun)
            onRun(calls.size() - 1);
        // With codes {0, 5} the second call returns 5 and the third 0.
        return calls.size() <= codes.size() ? codes[calls.size() - 1] : 0;
    }
};

// Errors and statuses keep their own order, but not the order between the two.
struct FakeUi : LauncherUi {
    std::vector<Text> errors, statuses;
    int hides = 0;
    void ShowError(const Text& text) override { errors.push_back(text); }
    void SetStatus(const Text& text) override { statuses.push_back(text); }
    void Hide() override { ++hides; }
};

struct FakeMachine : Machine {
    // Empty at first, so no path opens until a test adds it.
    std::set<Text> files;
    std::map<Text, Text> values; // key + "|" + name
    std::set<Text> folders;
    bool CanOpen(const Text& path) override { return files.count(path) != 0; }
    bool SetMachineValue(const Text& key, const Text& name, const Text& value) override {
        // A second write to the same key and name replaces the first, so tests see the last value.
        values[key + u"|" + name] = value;
        return true;
    }
    void EnsureFolder(const Text& path) override { folders.insert(path); }
};

} // namespace launcher
