// The instance of this process: its notes.ini, data directory and runtime directory.
#include "instance.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <vector>

#include "plclock.h"

namespace notesrt {
namespace {

struct Instance {
    bool initialised = false;
    std::string iniPath;
    std::string dataDirectory;
    // Directories of the instance already made, so their every use pays no mkdir.
    std::mutex madeLock;
    std::vector<std::string> made;
};

Instance& Current() {
    // Never destroyed: other threads and hook callbacks may use it until the process ends.
    static Instance& instance = *new Instance;
    return instance;
}

void ForgetMadeDirectories() {
    Instance& instance = Current();
    std::lock_guard<std::mutex> hold(instance.madeLock);
    instance.made.clear();
}

} // namespace

bool IsInitialised() {
    return Current().initialised;
}
const std::string& IniPath() {
    return Current().iniPath;
}
const std::string& DataDirectory() {
    return Current().dataDirectory;
}

std::string RuntimeDirectory() {
    if (!IsInitialised()) {
        return {};
    }
    std::string dir = DataDirectory() + "/.rt";
    MakeInstanceDirectory(dir);
    return dir;
}

void MakeInstanceDirectory(const std::string& dir) {
    Instance& instance = Current();
    std::lock_guard<std::mutex> hold(instance.madeLock);
    if (std::find(instance.made.begin(), instance.made.end(), dir) != instance.made.end())
        return;
    // Several processes may create it at once, so an existing directory is fine; any other failure
    // shows when the caller opens something in it, and the next use tries again.
    if (mkdir(dir.c_str(), 0770) == 0 || errno == EEXIST)
        instance.made.push_back(dir);
}

void SetInstance(std::string iniPath, std::string dataDirectory) {
    Instance& instance = Current();
    instance.iniPath = std::move(iniPath);
    instance.dataDirectory = std::move(dataDirectory);
    instance.initialised = true;
    ForgetMadeDirectories();
    // A test's clock for the whole instance, when it made one.
    plclock::AttachInstanceClock(instance.dataDirectory + "/.rt");
}

void ClearInstance() {
    Instance& instance = Current();
    instance.initialised = false;
    instance.iniPath.clear();
    instance.dataDirectory.clear();
    ForgetMadeDirectories();
    plclock::DetachInstanceClock();
}

} // namespace notesrt
