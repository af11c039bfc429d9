// Prints the text of an item of a configuration document as the running configuration manager
// serves it to the scanners, so that a script can wait for a change to be in force.
//   cmserved =<notes.ini> <note id, hexadecimal> <served item>
// Exit 0 with the text on one line; 1 when the manager serves no such document or item.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ConfigMgr/Include/CVH_CM_Config.h"
#include "ConfigMgr/Include/CVH_CM_Interface.h"
#include "ConfigMgr/Include/CVH_CM_SlotFile.h"
#include "ConfigMgr/Include/CVH_UT_CMLogon.h"
#include "notesrt/notesrt.h"

namespace {

int Served(NOTEID noteId, const char* item) {
    CVH_CM_SlotFile file;
    if (file.Open() != NOERROR) {
        std::fprintf(stderr, "cmserved: the configuration manager is not running\n");
        return 1;
    }
    CVH_CM_Interface client(&file);
    if (client.Logon(PROGID_DYNAMIC) != NOERROR) {
        std::fprintf(stderr, "cmserved: the configuration manager refused the logon\n");
        return 1;
    }
    CVH_CM_Config served;
    if (client.GetConfigByNoteID(noteId, &served, 1) != NOERROR) {
        std::fprintf(stderr, "cmserved: no configuration of note %X is served\n", noteId);
        return 1;
    }
    CVH_CM_Item* value = nullptr;
    if (served.GetItem(CVH_UT_String(item), &value) != NOERROR || value == nullptr ||
        value->GetCount() == 0) {
        std::fprintf(stderr, "cmserved: the configuration of note %X has no item %s\n", noteId, item);
        return 1;
    }
    CVH_UT_String* text = value->GetTextValue(0);
    std::printf("%s\n", text != nullptr && text->GetNative() != nullptr ? text->GetNative() : "");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4 || argv[1][0] != '=') {
        std::fprintf(stderr, "usage: cmserved =<notes.ini> <note id, hexadecimal> <served item>\n");
        return 2;
    }
    char* end = nullptr;
    const unsigned long noteId = std::strtoul(argv[2], &end, 16);
    if (end == argv[2] || *end != 0 || noteId == 0) {
        std::fprintf(stderr, "cmserved: \"%s\" is not a note id\n", argv[2]);
        return 2;
    }
    if (NotesInitExtended(2, argv) != NOERROR) {
        std::fprintf(stderr, "cmserved: cannot open the instance %s\n", argv[1] + 1);
        return 2;
    }
    const int rc = Served(static_cast<NOTEID>(noteId), argv[3]);
    NotesTerm();
    return rc;
}
