/*
 * Turns the arguments into a mode: a single known switch picks install or remove, everything else
 * the service.
 */
#include "txinst_args.h"

#include <strings.h>

namespace txinst {

Mode ModeOf(int argc, const char* const* argv) {
    if (argc != 2)
        return Mode::Service;
    if (strcasecmp(argv[1], "/INSTALL") == 0)
        return Mode::Install;
    if (strcasecmp(argv[1], "/REMOVE") == 0)
        return Mode::Remove;
    return Mode::Service;
}

} // namespace txinst
