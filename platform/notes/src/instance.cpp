// The instance of this process: its notes.ini, data directory and runtime directory.
#include "instance.h"

#include <sys/stat.h>

#include "plclock.h"

namespace notesrt {
namespace {

struct Instance {
    bool initialised = false;
    std::string iniPath;
    std::string dataDirectory;
};

Instance& Current() {
    // Never destroyed: other threads and hook callbacks may use it until the process ends.
    static Instance& instance = *new Instance;
    return instance;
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
    // Several processes may create it at once, so an existing directory is fine; any other failure
    // shows when the caller opens something in it.
    mkdir(dir.c_str(), 0770);
    return dir;
}

void SetInstance(std::string iniPath, std::string dataDirectory) {
    Instance& instance = Current();
    instance.iniPath = std::move(iniPath);
    instance.dataDirectory = std::move(dataDirectory);
    instance.initialised = true;
    // A test's clock for the whole instance, when it made one.
    plclock::AttachInstanceClock(instance.dataDirectory + "/.rt");
}

void ClearInstance() {
    Instance& instance = Current();
    instance.initialised = false;
    instance.iniPath.clear();
    instance.dataDirectory.clear();
    plclock::DetachInstanceClock();
}

} // namespace notesrt
