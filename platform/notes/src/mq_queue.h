// One message queue in a shared segment: its layout and the operations on it.  Messages are kept in
// a list ordered by priority (lower number first, then arrival) in blocks of power-of-two sizes that
// are reused through one free list per size; the message area grows as needed.
#pragma once
#include "notesrt/global.h"
#include "plshm/segment.h"
#include "plshm/sync.h"

#include <cstdint>
#include <memory>
#include <string>

namespace notesrt::mq {

constexpr int kSizeClasses = 12; // blocks of 64 bytes to 128 KiB
constexpr uint32_t kNil = 0xFFFFFFFFu;

// The queue's first page.  Offsets are from the start of the message area (the second page on).
struct QueueHeader {
    uint32_t magic;
    uint32_t quota;
    uint32_t count;
    uint32_t quitting;
    uint32_t areaSize;
    uint32_t top; // blocks below top have been carved out of the area
    uint32_t head;
    uint32_t tail;
    uint32_t freeList[kSizeClasses];
    plshm::SharedMutex mutex;
    plshm::SharedCond arrived; // a message was put, or quit is pending
    uint8_t reserved[32];
};
static_assert(sizeof(QueueHeader) == 160);

struct MessageBlock {
    uint32_t next;
    uint16_t priority;
    uint16_t length;
    uint8_t sizeClass;
    uint8_t queued;
    uint16_t reserved0;
    uint32_t reserved1;
    // the message's bytes follow
};
static_assert(sizeof(MessageBlock) == 16);

// This process's mapping of one queue.  A process maps a queue once however often it opens it (the
// robust mutex must be at one address per process).
class Queue {
  public:
    // mayCreate: create it when missing, with quota messages at most.  existed tells whether it was
    // there.  nullptr when it is missing (and not to be created) or cannot be made.
    static std::shared_ptr<Queue> Open(const std::string& dir, const std::string& name, bool mayCreate,
                                       WORD quota, bool& existed);

    STATUS Put(WORD priority, const char* buffer, WORD length);
    STATUS Get(char* buffer, WORD bufLength, bool wait, DWORD timeout, WORD* retLength);
    WORD Count();
    void Quit();
    bool QuitPending();

  private:
    class Locked;

    explicit Queue(std::unique_ptr<plshm::Segment> segment, plshm::Mapping header)
        : segment_(std::move(segment)), header_(std::move(header)) {}
    QueueHeader* header() const { return header_.as<QueueHeader>(); }
    MessageBlock* At(uint32_t offset) const {
        return reinterpret_cast<MessageBlock*>(area_.as<char>() + offset);
    }
    bool MapArea();
    uint32_t Allocate(int sizeClass);
    void Release(uint32_t offset);
    void Repair();

    std::unique_ptr<plshm::Segment> segment_;
    plshm::Mapping header_;
    plshm::Mapping area_; // changed only while the queue's mutex is held
};

// Whether a queue this process has mapped holds a message (for the add-in idle call's early return).
bool AnyOpenQueueHasMessages();

} // namespace notesrt::mq
