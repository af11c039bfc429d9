// tracereader: takes the records off the trace queue KVG$MQ_DBG_PRV and prints one line for each.
#include <csignal>
#include <cstdio>
#include <vector>
#include "notesrt/init.h"
#include "notesrt/mq.h"
#include "notesrt/nstatus.h"
#include "trace_format.h"
#include "trace_options.h"
#include "base/diag/vhDebug.h"

namespace {

// How long one read waits in --follow mode without --timeout, so that a stop request is seen soon.
constexpr DWORD kFollowSliceMs = 500;

volatile std::sig_atomic_t g_stopRequested = 0;

void OnStopSignal(int) {
    g_stopRequested = 1;
}

std::string StatusText(STATUS status) {
    char text[256] = {};
    OSLoadString(NULLHANDLE, ERR(status), text, sizeof text);
    char number[16];
    std::snprintf(number, sizeof number, "0x%04X", static_cast<unsigned>(status));
    return std::string(text) + " (" + number + ")";
}

// The trace queue, created when no program has made it yet, closed at the end.
class TraceQueue {
  public:
    STATUS Open() {
        STATUS status = MQCreate(VHX_DEBUG_QUEUE_NAME, 0, 0);
        if (status != NOERROR && ERR(status) != ERR_MQ_EXISTS)
            return status;
        return MQOpen(VHX_DEBUG_QUEUE_NAME, 0, &m_queue);
    }
    ~TraceQueue() {
        if (m_queue != NULLHANDLE)
            MQClose(m_queue, 0);
    }
    MQHANDLE Handle() const { return m_queue; }

  private:
    MQHANDLE m_queue = NULLHANDLE;
};

int Read(const tracereader::Options& options) {
    TraceQueue queue;
    if (STATUS status = queue.Open(); status != NOERROR) {
        std::fprintf(stderr, "tracereader: cannot open %s: %s\n", VHX_DEBUG_QUEUE_NAME,
                     StatusText(status).c_str());
        return 1;
    }
    // Room for any message, so that a foreign one is taken off and reported instead of blocking.
    std::vector<char> buffer(MQ_MAX_MSGSIZE);
    uint64_t shown = 0;
    while (!g_stopRequested && (options.count == 0 || shown < options.count)) {
        DWORD wait = options.timeoutMs;
        if (options.follow && wait == 0)
            wait = kFollowSliceMs;
        WORD length = 0;
        STATUS status = MQGet(queue.Handle(), buffer.data(), static_cast<WORD>(buffer.size()),
                              wait ? MQ_WAIT_FOR_MSG : 0, wait, &length);
        if (ERR(status) == ERR_MQ_EMPTY || ERR(status) == ERR_MQ_TIMEOUT) {
            if (options.follow)
                continue;
            break;
        }
        if (ERR(status) == ERR_MQ_QUITTING)
            break;
        if (status != NOERROR) {
            std::fprintf(stderr, "tracereader: cannot read %s: %s\n", VHX_DEBUG_QUEUE_NAME,
                         StatusText(status).c_str());
            return 1;
        }
        std::string line;
        if (tracereader::FormatTraceRecord(buffer.data(), length, line)) {
            std::printf("%s\n", line.c_str());
            std::fflush(stdout);
            ++shown;
        } else {
            std::fprintf(stderr, "tracereader: skipped a message of %u bytes that is no trace record\n",
                         static_cast<unsigned>(length));
        }
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    tracereader::Options options;
    std::string error;
    if (!tracereader::ParseOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "tracereader: %s\n%s\n", error.c_str(), tracereader::kUsage);
        return 2;
    }
    // The runtime takes only the instance argument.
    std::vector<char*> runtimeArgs{argv[0]};
    if (!options.iniArgument.empty())
        runtimeArgs.push_back(options.iniArgument.data());
    if (STATUS status = NotesInitExtended(static_cast<int>(runtimeArgs.size()), runtimeArgs.data());
        status != NOERROR) {
        std::fprintf(stderr, "tracereader: cannot start the runtime: %s\n", StatusText(status).c_str());
        return 1;
    }
    std::signal(SIGINT, OnStopSignal);
    std::signal(SIGTERM, OnStopSignal);
    int result = Read(options);
    NotesTerm();
    return result;
}
