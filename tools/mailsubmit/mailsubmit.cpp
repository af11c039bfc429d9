// mailsubmit: saves the messages of a fixture file into a router mailbox as the mail listener
// would, the instance's hook running in this process, and prints for each its note id, UNID and
// routing state.
//   mailsubmit =<notes.ini> <messages.json> [--mailbox <mail.box>] [--files <directory>]
// --files: the directory the messages' attachments are relative to (default: the file's own).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include "notesrt/init.h"
#include "tools/nsffixture/fixture_writer.h"
#include "mailsubmit_core.h"

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: mailsubmit =<notes.ini> <messages.json> [--mailbox <mailbox>] [--files <dir>]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argv[1][0] != '=')
        return Usage();
    std::string mailbox, files;
    for (int i = 3; i < argc; i += 2) {
        if (i + 1 >= argc)
            return Usage();
        if (std::strcmp(argv[i], "--mailbox") == 0)
            mailbox = argv[i + 1];
        else if (std::strcmp(argv[i], "--files") == 0)
            files = argv[i + 1];
        else
            return Usage();
    }
    nsffixture::Fixture fixture;
    std::string error;
    if (nsffixture::ReadFixtureFile(argv[2], files, &fixture, &error) != NOERROR) {
        std::fprintf(stderr, "mailsubmit: %s\n", error.c_str());
        return 1;
    }
    if (NotesInitExtended(2, argv) != NOERROR) {
        std::fprintf(stderr, "mailsubmit: cannot open the instance %s\n", argv[1] + 1);
        return 1;
    }
    std::vector<mailsubmit::Submitted> submitted;
    const STATUS status = mailsubmit::Submit(fixture, mailbox, &submitted, &error);
    for (const mailsubmit::Submitted& message : submitted)
        std::printf("%s\n", mailsubmit::Line(message).c_str());
    std::fflush(stdout);
    if (status != NOERROR)
        std::fprintf(stderr, "mailsubmit: %s\n", error.c_str());
    NotesTerm();
    return status == NOERROR ? 0 : 1;
}
