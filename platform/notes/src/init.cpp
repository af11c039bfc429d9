// Process and thread sessions: finding the instance's notes.ini and data directory.
#include "notesrt/init.h"

#include "em_addins.h"
#include "ini_file.h"
#include "instance.h"
#include "notesrt/nstatus.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

std::atomic<long> threadSessions{0};
std::atomic<bool> addinsDeferred{false};

// The first argument of the form "=path" wins, then a non-empty NOTES_INI, then notes.ini in the
// current directory. A lone "=" is passed over.
std::string IniArgument(int argc, char** argv) {
    for (int i = 1; argv != nullptr && i < argc; ++i) {
        if (argv[i] != nullptr && argv[i][0] == '=' && argv[i][1] != 0) {
            return argv[i] + 1;
        }
    }
    const char* env = getenv("NOTES_INI");
    if (env != nullptr && *env != 0) {
        return env;
    }
    return "notes.ini";
}

// An absolute, normal path without a trailing slash (relative paths taken from base).
std::string Absolute(const fs::path& path, const fs::path& base) {
    fs::path full = path.is_absolute() ? path : base / path;
    std::string text = full.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    return text;
}

} // namespace

STATUS NotesInitExtended(int argc, char** argv) {
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    if (ec) {
        return ERR_NO_INI_FILE;
    }
    std::string iniPath = Absolute(IniArgument(argc, argv), cwd);
    std::optional<notesrt::IniText> ini = notesrt::ReadIniFile(iniPath);
    if (!ini) {
        return ERR_NO_INI_FILE;
    }
    fs::path iniDir = fs::path(iniPath).parent_path();
    std::string dataDir = iniDir.string();
    std::optional<std::string> directory = ini->Get("Directory");
    if (directory && !notesrt::TrimBlanks(*directory).empty()) {
        // A relative Directory starts from the folder of notes.ini, not the current one: "data"
        // beside /srv/notes.ini means /srv/data.
        dataDir = Absolute(std::string(notesrt::TrimBlanks(*directory)), iniDir);
    }
    if (!fs::is_directory(dataDir, ec)) {
        return ERR_NOT_FOUND_FILE;
    }
    // The hook libraries of a session before end with it, on their own instance.
    notesrt::em::UnloadAddins();
    // Children and the Windows-side stand-in find the same instance.
    setenv("NOTES_INI", iniPath.c_str(), 1);
    // The strings are moved away here, so setenv has to come first.
    notesrt::SetInstance(std::move(iniPath), std::move(dataDir));
    if (!addinsDeferred) {
        notesrt::em::LoadAddins();
    }
    return NOERROR;
}

void NotesDeferAddins(BOOL defer) {
    addinsDeferred = defer != FALSE;
}

void NotesLoadAddins(void) {
    if (notesrt::IsInitialised()) {
        // Unloading first keeps a repeated call from loading on top of what is already there.
        notesrt::em::UnloadAddins();
        notesrt::em::LoadAddins();
    }
}

void NotesTerm(void) {
    // Goes before ClearInstance, so the add-ins are unloaded while their instance is still set.
    notesrt::em::UnloadAddins();
    notesrt::ClearInstance();
    threadSessions = 0;
}

STATUS NotesInitThread(void) {
    if (!notesrt::IsInitialised()) {
        return ERR_NOINIT;
    }
    ++threadSessions;
    return NOERROR;
}

void NotesTermThread(void) {
    long current = threadSessions.load();
    // A failed exchange reloads current, so the count is tested again and an unmatched call cannot
    // take it below 0.
    while (current > 0 && !threadSessions.compare_exchange_weak(current, current - 1)) {
    }
}
