// A small add-in task for the server's tests (loaded as "testtask"): reports its arguments, keeps a
// status line, answers on its console queue, and stops when the server asks it to.
//   arguments: "slowquit" waits a second before it stops; "ignorequit" never stops on its own;
//   "queuequit" stops only on its queue's quit, not on a text "quit".
//   tell texts: "status <text>" sets the status line, "remote <command>" runs a remote console
//   command, "quit" stops; any text is echoed as "TestTask received: <text>".
#include "notesrt/notesrt.h"

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace {

void RunRemote(const std::string& command) {
    MEMHANDLE reply = NULLHANDLE;
    STATUS status = NSFRemoteConsole(nullptr, command.c_str(), &reply);
    if (status != NOERROR) {
        AddInLogMessageText("TestTask remote failed", status);
        return;
    }
    const char* text = OSLock(const char, reply);
    std::string flat = text != nullptr ? text : "";
    OSUnlock(reply);
    OSMemFree(reply);
    for (char& c : flat)
        if (c == '\n')
            c = '|';
    AddInLogMessageText("TestTask remote reply: %s", NOERROR, flat.c_str());
}

} // namespace

int main(int argc, char** argv) {
    STATUS status = NotesInitExtended(argc, argv);
    if (status != NOERROR)
        return 3;
    bool slowQuit = false;
    bool ignoreQuit = false;
    bool queueQuit = false;
    std::string arguments;
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] == '=')
            continue; // the instance
        slowQuit |= std::strcmp(argv[i], "slowquit") == 0;
        ignoreQuit |= std::strcmp(argv[i], "ignorequit") == 0;
        queueQuit |= std::strcmp(argv[i], "queuequit") == 0;
        arguments += (arguments.empty() ? "" : " ") + std::string(argv[i]);
    }

    MEMHANDLE line = AddInCreateStatusLine("TestTask");
    AddInSetStatusLine(line, "Idle");
    MQHANDLE queue = NULLHANDLE;
    status = MQCreate("MQ$TESTTASK", 0, 0);
    if ((status == NOERROR || ERR(status) == ERR_MQ_EXISTS))
        status = MQOpen("MQ$TESTTASK", 0, &queue);
    if (status != NOERROR) {
        AddInLogMessageText("TestTask cannot open its queue", status);
        return 4;
    }
    AddInLogMessageText("TestTask started; arguments: %s", NOERROR, arguments.c_str());

    char buf[MQ_MAX_MSGSIZE];
    while (ignoreQuit || !AddInShouldTerminate()) {
        WORD length = 0;
        status = MQGet(queue, buf, sizeof buf - 1, MQ_WAIT_FOR_MSG, 100, &length);
        if (ERR(status) == ERR_MQ_QUITTING) {
            if (!ignoreQuit)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        if (status != NOERROR)
            continue;
        std::string text(buf, length);
        AddInLogMessageText("TestTask received: %s", NOERROR, text.c_str());
        if (text == "quit" && !queueQuit)
            break;
        if (text.starts_with("status "))
            AddInSetStatusLine(line, text.substr(7).c_str());
        else if (text.starts_with("remote "))
            RunRemote(text.substr(7));
    }
    if (slowQuit)
        std::this_thread::sleep_for(std::chrono::seconds(1));
    AddInLogMessageText("TestTask stopped", NOERROR);
    AddInDeleteStatusLine(line);
    MQClose(queue, 0);
    NotesTerm();
    return 0;
}
