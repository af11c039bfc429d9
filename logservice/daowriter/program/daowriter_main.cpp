// DaoWriter: the writer of the log and quarantine databases, a COM local server.  Started by COM
// (-Embedding or -Automation) it serves its class until the last object is released; started by
// hand it writes its registration and ends.
#include "daowriter/dao_writerger.h"
#include "logcommon/trace.h"

#include <cstring>
#include <strings.h>
#include <filesystem>

namespace {

bool StartedByCom(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (*arg == '-' || *arg == '/') {
            ++arg;
            if (strcasecmp(arg, "Embedding") == 0 || strcasecmp(arg, "Automation") == 0) {
                return true;
            }
        }
    }
    return false;
}

} // namespace

int main(int argc, char** argv) {
    if (StartedByCom(argc, argv)) {
        static daowriter::CDaoWritergerFactory factory;
        return daowriter::RunDaoWriterServer(factory);
    }
    LOG_TRACE("DaoWriter - starting");
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || !daowriter::RegisterDaoWriter(self.string())) {
        LOG_TRACE("DaoWriter - the registration cannot be written");
        return 1;
    }
    return 0;
}
