// TxInstNT: "/INSTALL" and "/REMOVE" register and remove the service; otherwise it runs as it.
#include "txinst_args.h"
#include "txinst_service.h"

#include <cstdio>

int main(int argc, char** argv) {
    switch (txinst::ModeOf(argc, argv)) {
    case txinst::Mode::Install:
        txinst::InstallService();
        return 0;
    case txinst::Mode::Remove:
        txinst::RemoveService();
        return 0;
    case txinst::Mode::Service:
        if (!txinst::DispatchService())
            std::printf("Could not Dispatch service.\n");
        return 0;
    }
    return 0;
}
