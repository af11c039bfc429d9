// One instance of the alerting service's pipe, served by the test: it takes each message and answers
// it as the service does, so that a test reads exactly what a sender wrote.
#pragma once
#include <string>
#include <vector>
#include "winrt/fileapi.h"
#include "winrt/kernel.h"
#include "winrt/namedpipeapi.h"

namespace testsupport {

class AlertPipe {
  public:
    AlertPipe() {
        pipe_ = CreateNamedPipeW(reinterpret_cast<LPCWSTR>(u"\\\\.\\pipe\\Alvend"), PIPE_ACCESS_DUPLEX,
                                 PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, 1, 4096, 4096, 0, nullptr);
    }
    ~AlertPipe() { CloseHandle(pipe_); }
    AlertPipe(const AlertPipe&) = delete;
    AlertPipe& operator=(const AlertPipe&) = delete;
    bool Serving() const { return pipe_ != INVALID_HANDLE_VALUE && pipe_ != nullptr; }

    // Waits for the next message and answers it; its UTF-16 text without the terminator.
    std::u16string Next() {
        ConnectNamedPipe(pipe_, nullptr);
        std::vector<char> buffer(1 << 20);
        DWORD read = 0;
        ReadFile(pipe_, buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr);
        DWORD written = 0;
        WriteFile(pipe_, "OK", 3, &written, nullptr);
        DisconnectNamedPipe(pipe_);
        std::u16string text(reinterpret_cast<const char16_t*>(buffer.data()), read / 2);
        if (!text.empty() && text.back() == 0)
            text.pop_back();
        return text;
    }

  private:
    HANDLE pipe_;
};

} // namespace testsupport
