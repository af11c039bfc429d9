// Helper program of the message-queue tests: runs on the instance its first argument ("=<notes.ini>")
// names and creates, opens, puts to and reads one queue as told on stdin.  Answers are the status in
// decimal, followed by the message for a successful get.  "seize" takes the queue's mutex directly and
// damages the queue as an owner dying half-way through a change would.
#include "testsupport/child_process.h"
#include "../src/instance.h"
#include "../src/mq_queue.h"
#include "notesrt/init.h"
#include "notesrt/mq.h"

#include <chrono>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 2 || NotesInitExtended(argc, argv) != NOERROR)
        return 2;
    MQHANDLE queue = NULLHANDLE;
    std::string line;
    while (std::getline(std::cin, line)) {
        auto w = testsupport::Words(line);
        if (w.empty())
            continue;
        std::string answer;
        if (w[0] == "create" && w.size() == 3) { // create <name> <quota>
            answer = std::to_string(MQCreate(w[1].c_str(), static_cast<WORD>(std::stoul(w[2])), 0));
        } else if (w[0] == "open" && w.size() == 2) {
            answer = std::to_string(MQOpen(w[1].c_str(), 0, &queue));
        } else if (w[0] == "opencreate" && w.size() == 2) {
            answer = std::to_string(MQOpen(w[1].c_str(), MQ_OPEN_CREATE, &queue));
        } else if (w[0] == "putmany" && w.size() == 3) { // putmany <n> <seed>: "m0".."m<n-1>", short gaps
            std::mt19937 random(static_cast<unsigned>(std::stoul(w[2])));
            STATUS s = NOERROR;
            for (unsigned long i = 0, n = std::stoul(w[1]); i < n && s == NOERROR; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(random() % 15));
                std::string text = "m" + std::to_string(i);
                s = MQPut(queue, 1, text.data(), static_cast<WORD>(text.size()), 0);
            }
            answer = std::to_string(s);
        } else if (w[0] == "getmany" && w.size() == 3) { // getmany <n> <timeout>: waits for each
            std::cout << "waiting" << std::endl;
            char buffer[64];
            for (unsigned long i = 0, n = std::stoul(w[1]); i < n; ++i) {
                WORD length = 0;
                STATUS s = MQGet(queue, buffer, sizeof buffer, MQ_WAIT_FOR_MSG,
                                 static_cast<DWORD>(std::stoul(w[2])), &length);
                answer += (s == NOERROR ? std::string(buffer, length) : "#" + std::to_string(s)) + " ";
                if (s != NOERROR)
                    break;
            }
        } else if (w[0] == "put" && w.size() == 3) { // put <priority> <text>
            answer = std::to_string(MQPut(queue, static_cast<WORD>(std::stoul(w[1])), w[2].data(),
                                          static_cast<WORD>(w[2].size()), 0));
        } else if (w[0] == "get" && w.size() == 3) { // get <wait 0|1> <timeout>: says "waiting" first
            std::cout << "waiting" << std::endl;
            std::vector<char> buffer(MQ_MAX_MSGSIZE);
            WORD length = 0;
            STATUS s = MQGet(queue, buffer.data(), MQ_MAX_MSGSIZE, w[1] == "1" ? MQ_WAIT_FOR_MSG : 0,
                             static_cast<DWORD>(std::stoul(w[2])), &length);
            answer = std::to_string(s);
            if (s == NOERROR)
                answer += " " + std::string(buffer.data(), length);
        } else if (w[0] == "count") {
            answer = std::to_string(MQGetCount(queue));
        } else if (w[0] == "quit") {
            MQPutQuitMsg(queue);
            answer = "0";
        } else if (w[0] == "close") {
            answer = std::to_string(MQClose(queue, 0));
        } else if (w[0] == "seize" && w.size() == 3) { // seize <name> count|cycle: then waits to be killed
            plshm::SegmentRequest request;
            request.dir = notesrt::RuntimeDirectory() + "/mq";
            request.name = w[1];
            request.disposition = plshm::Disposition::OpenExisting;
            int error = 0;
            static auto segment = plshm::Segment::Open(request, error);
            static auto page = segment->Map(0, 4096, true, error);
            static auto area = segment->Map(4096, 16384, true, error);
            auto* h = page.as<notesrt::mq::QueueHeader>();
            h->mutex.Lock();
            if (w[2] == "count") {
                h->count = 999;
            } else {
                auto* first = reinterpret_cast<notesrt::mq::MessageBlock*>(area.as<char>() + h->head);
                first->next = h->head;
            }
            answer = "seized";
        } else if (w[0] == "exit") {
            return 0;
        } else {
            answer = "bad command";
        }
        std::cout << answer << std::endl;
    }
    return 0;
}
