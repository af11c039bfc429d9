/*
 * Registers the program as local COM server for the logging and the quarantine class, and
 * recognises a start made by COM from the command line.
 */
#include "logserver/registration.h"

#include "logcommon/com_registration.h"
#include "logcommon/log_interfaces.h"
#include "plutf/utf.h"

#include <strings.h>

namespace logserver {

namespace {

// Links class id and ProgID in both directions. The first failed write ends the chain, and keys
// already written stay. The program path is quoted because it may contain spaces.
bool RegisterClass(REFCLSID clsid, const char16_t* progIdText, const std::string& description,
                   const std::string& program) {
    using logcommon::SetClassesDefault;
    const std::string id = logcommon::GuidText(clsid);
    const std::string progId = plutf::Utf8FromUtf16(progIdText);
    return SetClassesDefault("CLSID\\" + id, description) &&
           SetClassesDefault("CLSID\\" + id + "\\LocalServer32", "\"" + program + "\"") &&
           SetClassesDefault("CLSID\\" + id + "\\ProgID", progId) && SetClassesDefault(progId, description) &&
           SetClassesDefault(progId + "\\CLSID", id);
}

} // namespace

bool RegisterLqhost(const std::string& program) {
    return RegisterClass(logcommon::CLSID_KVGLogging, logcommon::kLoggingProgId, "KVGLogging", program) &&
           RegisterClass(logcommon::CLSID_QTine, logcommon::kQuarantineProgId, "QTine", program);
}

// COM adds -Embedding or -Automation when it starts a server. Either sign and any letter case are
// accepted, and argv[0] is skipped.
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

} // namespace logserver
