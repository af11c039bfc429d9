// Helper program for the named-pipe tests: a client or a server end as told on stdin.  argv[1] is
// the Windows-side root.
#include "testsupport/child_process.h"
#include "winrt/namedpipeapi.h"

#include <iostream>
#include <string>
#include <vector>

namespace {

// Plays one end of a named pipe on commands from stdin and prints an answer line for each, apart
// from blank lines and "exit". A single handle in main is the whole state: "connect" makes it a
// client end, "serve" a server end, and the reading and writing commands then treat both alike.
// Error reads the last error, so it has to follow the failing call directly.
std::string Error() {
    return "error " + std::to_string(GetLastError());
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1)
        WinRtSetRoot(argv[1]);
    HANDLE pipe = INVALID_HANDLE_VALUE;
    std::string line;
    while (std::getline(std::cin, line)) {
        auto w = testsupport::Words(line);
        if (w.empty())
            continue;
        std::string answer = "ok";
        if (w[0] == "connect" && w.size() == 2) { // connect <path>
            pipe = CreateFileA(w[1].c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                               nullptr);
            if (pipe == INVALID_HANDLE_VALUE)
                answer = Error();
        } else if (w[0] == "serve" && w.size() == 3) { // serve <path> <max instances>
            pipe =
                CreateNamedPipeA(w[1].c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE,
                                 std::stoul(w[2]), 4096, 4096, 100, nullptr);
            if (pipe == INVALID_HANDLE_VALUE)
                answer = Error();
        } else if (w[0] == "accept") {
            // A client may open the pipe between "serve" and "accept". ConnectNamedPipe then fails
            // with ERROR_PIPE_CONNECTED although the connection stands, so that counts as success.
            if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED)
                answer = Error();
        } else if (w[0] == "messages") {
            // A client end starts in byte mode; this makes its reads stop at message boundaries,
            // as the server end's do from creation.
            DWORD mode = PIPE_READMODE_MESSAGE;
            SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr);
        } else if (w[0] == "write" && w.size() == 2) { // write <text>
            DWORD n = 0;
            if (!WriteFile(pipe, w[1].data(), static_cast<DWORD>(w[1].size()), &n, nullptr))
                answer = Error();
        } else if (w[0] == "fill" && w.size() == 2) { // fill <bytes>: one message of that many 'x'
            std::string data(std::stoul(w[1]), 'x');
            DWORD n = 0;
            if (!WriteFile(pipe, data.data(), static_cast<DWORD>(data.size()), &n, nullptr))
                answer = Error();
        } else if (w[0] == "read" && w.size() == 2) { // read <buffer size>
            std::vector<char> buffer(std::stoul(w[1]));
            DWORD n = 0;
            BOOL ok = ReadFile(pipe, buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr);
            // A message longer than the buffer fails with ERROR_MORE_DATA but still delivers its
            // first part, so both are shown: "read 4" on "abcdefgh" gives "error 234 [abcd]".
            answer = (ok ? "" : Error() + " ") + "[" + std::string(buffer.data(), n) + "]";
        } else if (w[0] == "wait" && w.size() == 3) { // wait <path> <ms>
            // This waits for a free instance without taking it; "connect" still has to follow.
            if (!WaitNamedPipeA(w[1].c_str(), std::stoul(w[2])))
                answer = Error();
        } else if (w[0] == "close") {
            CloseHandle(pipe);
            pipe = INVALID_HANDLE_VALUE;
        } else if (w[0] == "exit") {
            return 0;
        } else {
            answer = "bad command";
        }
        std::cout << answer << std::endl;
    }
    return 0;
}
