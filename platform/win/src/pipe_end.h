// One end of a connected pipe: a SOCK_SEQPACKET socket whose packets carry one message each behind
// a one-byte mark (so that an empty message is not taken for the peer's end).  Reads keep what did
// not fit for the next read; overlapped operations that cannot finish at once run on a thread of
// their own and report through the OVERLAPPED.
#pragma once
#include "handle_table.h"
#include "winrt/namedpipeapi.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace winrt::pipes {

class PipeEnd : public KernelObject {
  public:
    PipeEnd(bool overlapped, bool messageRead, bool mayRead, bool mayWrite);
    ~PipeEnd() override;

    BOOL Read(void* buffer, DWORD count, DWORD* read, OVERLAPPED* overlapped);
    BOOL Write(const void* buffer, DWORD count, DWORD* written, OVERLAPPED* overlapped);
    // Waits until the peer has read everything written here.
    BOOL Flush();
    void SetMessageRead(bool message) { messageRead_ = message; }
    // Ends the pending operations with ERROR_OPERATION_ABORTED and waits for their threads.
    void Cancel();
    void HandleClosed() override;

  protected:
    // Takes over a connected socket (-1: none).  The old one is closed after its operations end.
    void Attach(int fd);
    // The error of a read or write without a connection.
    virtual DWORD NotConnectedError() const { return ERROR_BROKEN_PIPE; }
    int fd() const;

  private:
    // A blocking read of the next message or the rest of the last one; the error code.
    DWORD ReadNow(int fd, void* buffer, DWORD count, DWORD* read, bool wait);
    DWORD WriteNow(int fd, const void* buffer, DWORD count, DWORD* written);
    void JoinFinished();

    const bool overlapped_;
    bool messageRead_;
    const bool mayRead_, mayWrite_;
    mutable std::mutex lock_;
    int fd_ = -1;
    int cancel_ = -1;        // eventfd: readable while pending operations are to end
    std::vector<char> rest_; // of a message longer than the last read
    std::mutex readLock_;    // one read at a time
    struct Pending {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<Pending> pending_;
};

// Completes an overlapped operation: its fields, then its event.
void Complete(OVERLAPPED* overlapped, DWORD error, DWORD bytes);
// Marks it running (its event reset).
void Start(OVERLAPPED* overlapped);

// Sends one packet of mark and data; 0 or errno.
int SendPacket(int fd, char mark, const void* data, size_t size);

} // namespace winrt::pipes
