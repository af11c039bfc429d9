// The Windows-side root: set by the process, else TALVEX_WINROOT, else beside notes.ini, else ./.win.
#include "root.h"

#include "plshm/segment.h"
#include "winrt/kernel.h"

#include <cstdlib>
#include <filesystem>
#include <list>
#include <mutex>
#include <string_view>
#include "keep_forever.h"

namespace winrt {
namespace {

struct RootState {
    std::mutex lock;
    std::list<std::string> roots; // every root handed out stays valid: callers keep the pointer
    bool resolved = false;        // set by WinRtSetRoot: the environment no longer counts
    bool made = false;
    // The environment's values the last root came from: the root is asked for on every wake of a
    // waiter, and resolving a path costs far more than comparing the values.
    std::string fromWinRoot, fromNotesIni, fromRoot;
    bool fromKnown = false;
};

RootState& State() {
    static RootState* state = winrt::KeepForever(new RootState);
    return *state;
}

std::string Absolute(const std::string& path) {
    std::error_code ec;
    auto absolute = std::filesystem::absolute(path, ec);
    return ec ? path : absolute.lexically_normal().string();
}

std::string DefaultRoot() {
    std::string root = RootOfEnvironment(std::getenv("TALVEX_WINROOT"), std::getenv("NOTES_INI"), "");
    return root.empty() ? Absolute(".win") : root;
}

// Without a trailing slash, so that names join with "/".
std::string Trimmed(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// A relative value follows the working directory, so only a root from an absolute one is kept.
std::string EnvironmentRoot(RootState& s) {
    const char* winRoot = std::getenv("TALVEX_WINROOT");
    const char* notesIni = std::getenv("NOTES_INI");
    const std::string_view win = winRoot ? winRoot : "", ini = notesIni ? notesIni : "";
    if (s.fromKnown && win == s.fromWinRoot && ini == s.fromNotesIni)
        return s.fromRoot;
    std::string root = Trimmed(DefaultRoot());
    const std::string_view used = !win.empty() ? win : ini;
    s.fromKnown = !used.empty() && used.front() == '/';
    if (s.fromKnown) {
        s.fromWinRoot = win;
        s.fromNotesIni = ini;
        s.fromRoot = root;
    }
    return root;
}

// Without a root set by the process, the root follows the environment, so a process that moves to
// another instance (its runtime sets NOTES_INI) moves its Windows side with it.
const std::string& Current(RootState& s) {
    if (!s.resolved) {
        std::string root = EnvironmentRoot(s);
        if (s.roots.empty() || s.roots.back() != root) {
            s.roots.push_back(std::move(root));
            s.made = false;
        }
    }
    if (!s.made)
        s.made = plshm::MakeDirectories(s.roots.back()) == 0;
    return s.roots.back();
}

} // namespace

std::string RootOfEnvironment(const char* winRoot, const char* notesIni, const std::string& base) {
    auto absolute = [&](const char* path) {
        return base.empty() ? Absolute(path)
                            : (std::filesystem::path(base) / path).lexically_normal().string();
    };
    if (winRoot && *winRoot)
        return Trimmed(absolute(winRoot));
    if (notesIni && *notesIni)
        return (std::filesystem::path(absolute(notesIni)).parent_path() / ".win").string();
    return {};
}

std::string Root() {
    RootState& s = State();
    std::lock_guard guard(s.lock);
    const std::string& root = Current(s);
    return s.made ? root : std::string();
}

bool HasInstanceRoot() {
    RootState& s = State();
    std::lock_guard guard(s.lock);
    if (s.resolved)
        return true;
    for (const char* name : {"TALVEX_WINROOT", "NOTES_INI"}) {
        if (const char* value = std::getenv(name); value && *value)
            return true;
    }
    return false;
}

std::string ObjectDirectory() {
    std::string root = Root();
    return root.empty() ? root : root + "/objects";
}

} // namespace winrt

const char* WinRtGetRoot(void) {
    auto& s = winrt::State();
    std::lock_guard guard(s.lock);
    return winrt::Current(s).c_str();
}

void WinRtSetRoot(const char* path) {
    auto& s = winrt::State();
    std::lock_guard guard(s.lock);
    if (path && *path) {
        s.roots.push_back(winrt::Trimmed(winrt::Absolute(path)));
        s.resolved = true;
    } else {
        s.resolved = false;
    }
    s.made = false;
}

void WinRtClearStaleObjects(void) {
    std::string dir = winrt::ObjectDirectory();
    if (!dir.empty())
        plshm::ClearStale(dir);
}
