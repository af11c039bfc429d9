// Helper program for the segment and mutex tests: holds a segment and its mutex as told on stdin.
// Layout of the test segment: mutex at 0, condition variable at 40, data from 64.
#include "testsupport/child_process.h"
#include "plshm/segment.h"
#include "plshm/sync.h"

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

namespace {

// Reads one command per line and answers on standard output, so that a test can make a second
// process hold, lock or wait on a segment. The segment and its mapping live across commands: open
// sets them, close drops them, and the commands that touch the mutex or data need an open before
// them. Each non-blank command gets one answer line, except waitfor, which first reports that it
// is waiting, and exit, which gives none.
struct TestLayout {
    plshm::SharedMutex mutex;
    plshm::SharedCond cond;
    // Fills bytes 48 to 63, so that data starts at 64.
    char pad[16];
    char data[1];
};

const char* Name(plshm::LockResult r) {
    switch (r) {
    case plshm::LockResult::Acquired:
        return "acquired";
    case plshm::LockResult::Abandoned:
        return "abandoned";
    case plshm::LockResult::TimedOut:
        return "timeout";
    default:
        return "failed";
    }
}

} // namespace

int main() {
    std::unique_ptr<plshm::Segment> segment;
    plshm::Mapping map;
    // Looked up at each use, because open and close replace the mapping.
    auto layout = [&] { return map.as<TestLayout>(); };
    std::string line;
    while (std::getline(std::cin, line)) {
        auto w = testsupport::Words(line);
        if (w.empty())
            continue;
        std::string answer = "ok";
        if (w[0] == "open" && w.size() == 4) { // open <dir> <name> <size>
            plshm::SegmentRequest request;
            request.dir = w[1];
            request.name = w[2];
            request.size = std::stoull(w[3]);
            request.initialise = [](plshm::Segment& s) {
                int e = 0;
                auto m = s.Map(0, 4096, true, e);
                // The comma expression turns the void cond.Init() into true; a failed map or mutex
                // makes the whole initialisation fail.
                return m && m.as<TestLayout>()->mutex.Init(false) && (m.as<TestLayout>()->cond.Init(), true);
            };
            int error = 0;
            segment = plshm::Segment::Open(request, error);
            if (segment)
                map = segment->Map(0, segment->FileSize(), true, error);
            answer = !segment ? "error " + std::to_string(error) : segment->created() ? "created" : "opened";
        } else if (w[0] == "write" && w.size() == 3) { // write <offset> <text>
            std::snprintf(layout()->data + std::stoul(w[1]), w[2].size() + 1, "%s", w[2].c_str());
        } else if (w[0] == "read" && w.size() == 2) { // read <offset>
            // The brackets keep an empty text visible as "[]".
            answer = std::string("[") + (layout()->data + std::stoul(w[1])) + "]";
        } else if (w[0] == "lock") {
            answer = Name(layout()->mutex.Lock());
        } else if (w[0] == "unlock") {
            answer = layout()->mutex.Unlock() ? "ok" : "not owner";
        } else if (w[0] == "waitfor" && w.size() == 2) { // waitfor <ms>: until data[0] is set
            auto deadline = plshm::Deadline::After(std::stoul(w[1]));
            layout()->mutex.Lock();
            // Printed with the mutex held. A parent that locks it after reading this line gets it
            // only once Wait has let go, so its notification cannot come too early.
            std::cout << "waiting" << std::endl;
            while (layout()->data[0] == 0 && !deadline.passed())
                layout()->cond.Wait(layout()->mutex, deadline);
            answer = layout()->data[0] ? "woken" : "timeout";
            layout()->mutex.Unlock();
        } else if (w[0] == "close") {
            map = {};
            segment.reset();
        } else if (w[0] == "exit") {
            return 0;
        } else {
            answer = "bad command";
        }
        // endl flushes; output to a pipe is otherwise buffered and the parent would wait in vain.
        std::cout << answer << std::endl;
    }
    return 0;
}
