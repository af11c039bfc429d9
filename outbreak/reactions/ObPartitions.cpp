// Partition walks.  Making a directory current and starting Notes act on the whole process, so one
// lock keeps two rules' steps from interleaving.
#include "ObPartitions.h"
#include <sys/stat.h>
#include <unistd.h>
#include <climits>
#include <cstdlib>
#include <mutex>
#include "base/store/CVH_UT_DataDirSession.h"
#include "notesrt/init.h"
#include "winrt/registry.h"

namespace obreact {

// Finds the partition directories of the machine in the registry and runs a callback for each, one
// at a time. The walks read the count first, then one directory value per number, and leave
// entering the directory to the callback. RunStep puts a Notes start and end around the step and
// relies on InDirectory for the lock and for changing the directory there and back. A missing
// count means no partitions, and the walks then call once with an empty directory, which stands
// for the current one.
const char* const kInstallationKey = "SOFTWARE\\Kelvara Group\\Vorholt 5.2 for Lotus Domino";

namespace {

std::recursive_mutex& StepLock() {
    static std::recursive_mutex lock;
    return lock;
}

// A missing key, a missing value and a value that is not REG_SZ all give nullopt.
std::optional<std::string> ReadText(const char* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kInstallationKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return std::nullopt;
    char value[4096] = {};
    DWORD size = sizeof value - 1, type = 0;
    LSTATUS status = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || type != REG_SZ)
        return std::nullopt;
    // The stored text may or may not include its closing zero; the bytes '1', '2', '\0' and the
    // bytes '1', '2' both give "12".
    return std::string(value, size > 0 && value[size - 1] == '\0' ? size - 1 : size);
}

} // namespace

Installation ReadInstallation() {
    Installation i;
    HKEY key = nullptr;
    i.keyPresent = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kInstallationKey, 0, KEY_READ, &key) == ERROR_SUCCESS;
    if (key != nullptr)
        RegCloseKey(key);
    if (auto count = ReadText("No Partitions Installed")) {
        i.countPresent = true;
        // Text without a leading number gives 0, which counts as present with nothing to walk.
        i.count = std::strtol(count->c_str(), nullptr, 10);
    }
    return i;
}

std::optional<std::string> PartitionDirectory(long n) {
    return ReadText(("PARTITION" + std::to_string(n)).c_str());
}

std::optional<std::string> NotesDirectory() {
    return ReadText("Notes Directory");
}

DWORD InDirectory(const std::string& directory, const std::function<DWORD()>& step) {
    std::lock_guard guard(StepLock());
    char kept[PATH_MAX] = {};
    if (::getcwd(kept, sizeof kept) == nullptr)
        return 0;
    if (!directory.empty() && ::chdir(directory.c_str()) != 0)
        return 0;
    DWORD result = step();
    if (::chdir(kept) != 0)
        return 0;
    return result;
}

DWORD RunStep(const std::string& directory, const std::function<DWORD()>& step) {
    return InDirectory(directory, [&]() -> DWORD {
        // Read back from the system because the directory argument may be empty.
        char here[PATH_MAX] = {};
        if (StartRuntimeOnDataDirectory(::getcwd(here, sizeof here) != nullptr ? here : ".", "vhxobact",
                                        true) != NOERROR)
            return 0;
        DWORD result = step();
        NotesTerm();
        return result;
    });
}

bool WalkDo(const std::function<void(const std::string& directory, long n)>& step) {
    Installation i = ReadInstallation();
    if (!i.countPresent) {
        step("", 1);
        return true;
    }
    for (long n = 1; n <= i.count; ++n) {
        auto dir = PartitionDirectory(n);
        // Partitions before the unreadable one have already had their step, and nothing is rolled
        // back here.
        if (!dir)
            return false;
        step(*dir, n);
    }
    return i.count > 0;
}

DWORD WalkUndo(const std::function<DWORD(const std::string& directory, long n)>& step) {
    Installation i = ReadInstallation();
    if (!i.countPresent)
        return step("", 1);
    DWORD result = 0;
    for (long n = 1; n <= i.count; ++n) {
        auto dir = PartitionDirectory(n);
        if (!dir)
            return 0;
        result = step(*dir, n);
        if (result != 1)
            break;
    }
    return result;
}

} // namespace obreact
