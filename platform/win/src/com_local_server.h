// Local servers: the class files under <root>/com/classes that name the process serving a class,
// and starting a server program when none does.
#pragma once
#include "winrt/objbase.h"

#include <string>
#include <vector>

namespace winrt::com {

// Names this process as the class's server; false when the file cannot be written.
bool PublishClass(REFCLSID clsid);
// Removes the class file when it still names this process.
void UnpublishClass(REFCLSID clsid);

// The class object from the process serving the class, started from command (the LocalServer32
// value) with "-Embedding" when none does; one start for concurrent activations.
HRESULT LocalClassObject(REFCLSID clsid, const std::string& command, REFIID iid, void** object);

// The program and arguments of a LocalServer32 command: the first word (quoted when it holds
// blanks), then words separated by blanks.
std::vector<std::string> SplitCommand(const std::string& command);

// Where the runtime notes the servers it started (<root>/com/started/<pid>, holding the process's
// start time), so that whoever owns the instance can end them.
std::string StartedDirectory();

} // namespace winrt::com
