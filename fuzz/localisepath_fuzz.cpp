// Database paths as lqhost's clients give them: the first byte chooses the computer name's length,
// the next bytes are the name and the rest the path.  A path is either kept or becomes a drive
// path with the same tail.
#include "logserver/local_path.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const size_t nameLength = data[0] % 16 < size - 1 ? data[0] % 16 : size - 1;
    const std::string name(reinterpret_cast<const char*>(data) + 1, nameLength);
    const std::string path(reinterpret_cast<const char*>(data) + 1 + nameLength, size - 1 - nameLength);
    const std::string local = logserver::LocalisePath(path, name);
    if (local != path) {
        const size_t shareEnd = name.size() + 5; // "\\" name "\" letter "$"
        if (local.size() < 2 || local[1] != ':' || local.substr(2) != path.substr(shareEnd))
            std::abort();
    }
    return 0;
}
