// A client of the configuration manager in a process of its own, for the logon tests.
//   taskservices_child_cmslotholder =<notes.ini> <windows root>
// Logs on as another client and prints "slot <n>" (or "logon <hex>"); then, for each line "off" on
// its standard input, logs off and prints "off".  It ends at the end of its input.
#include <cstdio>
#include <iostream>
#include <string>
#include "notesrt/init.h"
#include "ConfigMgr/Include/CVH_UT_CMLogon.h"

int main(int argc, char** argv) {
    if (argc != 3)
        return 2;
    char* runtimeArgs[] = {argv[0], argv[1], nullptr};
    if (NotesInitExtended(2, runtimeArgs) != NOERROR)
        return 3;
    WinRtSetRoot(argv[2]);
    CVH_CM_SlotFile file;
    if (file.Open() != NOERROR)
        return 4;
    CVH_CM_Interface client(&file);
    if (STATUS status = client.Logon(PROGID_DYNAMIC); status != NOERROR)
        std::printf("logon %X\n", status);
    else
        std::printf("slot %u\n", client.GetProgID());
    std::fflush(stdout);
    std::string strLine;
    while (std::getline(std::cin, strLine)) {
        if (strLine == "off") {
            client.Logoff();
            std::printf("off\n");
            std::fflush(stdout);
        }
    }
    return 0;
}
