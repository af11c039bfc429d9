// A client task of the configuration manager in a process of its own, for the request tests.
//   taskservices_child_cmclient =<notes.ini> <windows root> <time-out s> <note id> <ConfigName> <count>
// Logs on as another client, asks <count> times for the document and prints "ok <n>" when every
// answer was that document, else "wrong" or "status <hex>" at the first other answer.  A note id
// of the form "stuck:<stuck id>,<id>" first asks once for a document that is never answered and prints
// "given up <hex>", then goes on as above.
#include <cstdio>
#include <cstdlib>
#include <string>
#include "notesrt/init.h"
#include "ConfigMgr/Include/CVH_UT_CMLogon.h"

int main(int argc, char** argv) {
    if (argc != 7)
        return 2;
    char* runtimeArgs[] = {argv[0], argv[1], nullptr};
    if (NotesInitExtended(2, runtimeArgs) != NOERROR)
        return 3;
    WinRtSetRoot(argv[2]);
    std::string strNote = argv[4];
    const std::string strExpected = argv[5];
    const int nCount = std::atoi(argv[6]);
    try {
        CVH_CM_SlotFile file;
        if (file.Open() != NOERROR)
            return 4;
        CVH_CM_Interface client(&file);
        client.SetTimeout(static_cast<DWORD>(std::atoi(argv[3])));
        if (STATUS status = client.Logon(PROGID_DYNAMIC); status != NOERROR) {
            std::printf("logon %X\n", status);
            return 5;
        }
        if (strNote.rfind("stuck:", 0) == 0) {
            CVH_CM_Config config;
            STATUS status =
                client.GetConfigByNoteID(std::strtoul(strNote.c_str() + 6, nullptr, 10), &config, 1);
            std::printf("given up %X\n", status);
            std::fflush(stdout);
            strNote = strNote.substr(strNote.find(',') + 1);
        }
        const NOTEID NoteID = std::strtoul(strNote.c_str(), nullptr, 10);
        for (int i = 0; i < nCount; ++i) {
            CVH_CM_Config config;
            if (STATUS status = client.GetConfigByNoteID(NoteID, &config, 1); status != NOERROR) {
                std::printf("status %X\n", status);
                return 0;
            }
            CVH_CM_Item* pItem = nullptr;
            if (config.GetNoteID() != NoteID ||
                config.GetItem(CVH_UT_String("ConfigName"), &pItem) != NOERROR ||
                std::string(CVH_UT_String(*pItem->GetTextValue(0)).GetNative()) != strExpected) {
                std::printf("wrong\n");
                return 0;
            }
        }
        std::printf("ok %d\n", nCount);
    } catch (DWORD dw) {
        std::printf("thrown %X\n", dw);
    }
    return 0;
}
