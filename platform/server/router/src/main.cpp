// nrouter: the router of one instance.  It runs beside the server, passes over the router mailboxes
// a few times a second, and ends when the server shuts down or is told "quit".
#include "router.h"

#include "notesrt/addin.h"
#include "notesrt/init.h"
#include "notesrt/mq.h"
#include "notesrt/nstatus.h"

#include <cstdio>
#include <cstring>
#include <chrono>
#include <strings.h>
#include <thread>

namespace {

constexpr const char* kQueueName = "MQ$ROUTER";
constexpr DWORD kPassIntervalMs = 250;

// The router's console queue: "tell router quit" arrives here; waiting on it paces the passes.
class CommandQueue {
  public:
    CommandQueue() {
        STATUS status = MQCreate(kQueueName, 0, 0);
        if (status == NOERROR || ERR(status) == ERR_MQ_EXISTS) {
            MQOpen(kQueueName, 0, &queue_);
        }
    }
    ~CommandQueue() {
        if (queue_ != NULLHANDLE) {
            MQClose(queue_, 0);
        }
    }
    CommandQueue(const CommandQueue&) = delete;
    CommandQueue& operator=(const CommandQueue&) = delete;

    // Waits up to the interval; FALSE once the router is to end.
    bool Wait() {
        if (queue_ == NULLHANDLE) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kPassIntervalMs));
            return true;
        }
        char text[MQ_MAX_MSGSIZE + 1];
        WORD length = 0;
        STATUS status = MQGet(queue_, text, MQ_MAX_MSGSIZE, MQ_WAIT_FOR_MSG, kPassIntervalMs, &length);
        if (ERR(status) == ERR_MQ_QUITTING) {
            return false;
        }
        if (status != NOERROR) {
            return true;
        }
        text[length] = '\0';
        if (strcasecmp(text, "quit") == 0 || strcasecmp(text, "exit") == 0) {
            return false;
        }
        AddInLogMessageText("Router: unknown command: %s", 0, text);
        return true;
    }

  private:
    MQHANDLE queue_ = NULLHANDLE;
};

} // namespace

int main(int argc, char** argv) {
    if (STATUS status = NotesInitExtended(argc, argv); status != NOERROR) {
        char text[256] = {};
        OSLoadString(NULLHANDLE, ERR(status), text, sizeof text);
        std::fprintf(stderr, "nrouter: cannot open the instance: %s\n", text);
        return 1;
    }
    {
        CommandQueue commands;
        nrouter::Router router;
        AddInLogMessageText("Router: started", 0);
        do {
            router.Pass();
        } while (!AddInShouldTerminate() && commands.Wait());
        AddInLogMessageText("Router: shutdown", 0);
    }
    NotesTerm();
    return 0;
}
