// Queue operations.  Every change of the lists is ordered so that an owner that dies half-way leaves
// at worst a block that Repair gives back; Repair runs when the mutex is taken over as abandoned.
#include "mq_queue.h"

#include "notesrt/nstatus.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace notesrt::mq {
namespace {

// Keeps messages in a shared memory segment made of one header page and an area from which blocks
// are carved. The queue's public calls take the shared mutex through Locked, which also maps the
// area again when another process has grown it and runs Repair after an abandoned lock. Put gets a
// block from Allocate and links it in by priority; Get copies the head message out and hands its
// block to Release. Links are offsets from the start of the area, because each process may map the
// segment at a different address. A block pointer is good only until the area is mapped again.
constexpr uint32_t kMagic = 0x5155514D;
constexpr uint32_t kPage = 4096;
constexpr uint32_t kInitialArea = 16 * 1024;
constexpr uint64_t kMaxArea = 0xFFFF0000u; // offsets are 32-bit

uint32_t BlockSize(int sizeClass) {
    return 64u << sizeClass;
}

// The smallest class whose block holds the 16-byte block header and the message. Length 48 needs
// 64 bytes and gives class 0; 49 needs 65 and gives class 1. The longest WORD length, 65535, needs
// 65551 and gives class 11, the last one that kSizeClasses allows.
int SizeClassFor(uint32_t length) {
    uint32_t needed = sizeof(MessageBlock) + length;
    int c = 0;
    while (BlockSize(c) < needed)
        ++c;
    return c;
}

// Runs as the segment's initialise callback. It does not set top, count and quitting, so it relies
// on a new segment reading as zero.
bool InitialiseQueue(plshm::Segment& segment, WORD quota) {
    int error = 0;
    plshm::Mapping page = segment.Map(0, kPage, true, error);
    if (!page)
        return false;
    auto* h = page.as<QueueHeader>();
    h->quota = quota;
    h->areaSize = kInitialArea;
    h->head = h->tail = kNil;
    for (auto& list : h->freeList)
        list = kNil;
    h->arrived.Init();
    if (!h->mutex.Init(false))
        return false;
    // Written last, so a header whose setup broke off earlier has no magic and Open turns it away.
    h->magic = kMagic;
    return true;
}

} // namespace

// The queue's mutex, held; an abandoned one is repaired first and the area mapping kept current.
class Queue::Locked {
  public:
    explicit Locked(Queue& q) : q_(q) { ok_ = Settle(q_.header()->mutex.Lock()); }
    ~Locked() {
        if (held_)
            q_.header()->mutex.Unlock();
    }
    bool ok() const { return ok_; }
    // Waits for an arrival or the deadline; false when the queue became unusable.
    bool Wait(const plshm::Deadline& deadline) {
        // The wait gives up the mutex, so by the time it is back another process may have grown
        // the area or died holding the lock. The result therefore goes through Settle just like a
        // first lock.
        ok_ = Settle(q_.header()->arrived.Wait(q_.header()->mutex, deadline));
        return ok_;
    }

  private:
    bool Settle(plshm::LockResult r) {
        // Kept apart from ok_: when the mutex was gained but the area cannot be mapped, ok() is
        // false and the destructor must still unlock.
        held_ = r == plshm::LockResult::Acquired || r == plshm::LockResult::Abandoned;
        if (!held_ || !q_.MapArea())
            return false;
        // Comes after MapArea, because Repair walks the blocks through area_.
        if (r == plshm::LockResult::Abandoned)
            q_.Repair();
        return true;
    }

    Queue& q_;
    bool held_ = false;
    bool ok_ = false;
};

std::shared_ptr<Queue> Queue::Open(const std::string& dir, const std::string& name, bool mayCreate,
                                   WORD quota, bool& existed) {
    plshm::SegmentRequest request;
    request.dir = dir;
    request.name = name;
    request.size = kPage + kInitialArea;
    request.disposition = mayCreate ? plshm::Disposition::CreateOrOpen : plshm::Disposition::OpenExisting;
    request.initialise = [quota](plshm::Segment& s) { return InitialiseQueue(s, quota); };
    int error = 0;
    auto segment = plshm::Segment::Open(request, error);
    if (!segment)
        return nullptr;
    existed = !segment->created();
    plshm::Mapping page = segment->Map(0, kPage, true, error);
    if (!page || page.as<QueueHeader>()->magic != kMagic)
        return nullptr;
    return std::shared_ptr<Queue>(new Queue(std::move(segment), std::move(page)));
}

// Brings this process's mapping up to areaSize, which another process may have raised. The area is
// mapped apart from the header page, so replacing it leaves the mutex at its address but ends the
// use of earlier At pointers.
bool Queue::MapArea() {
    uint32_t size = header()->areaSize;
    if (area_ && area_.size() >= size)
        return true;
    int error = 0;
    plshm::Mapping area = segment_->Map(kPage, size, true, error);
    if (!area)
        return false;
    area_ = std::move(area);
    return true;
}

// Reuses a free block of exactly this class, else carves one at top, growing the area if needed;
// blocks are not split or merged. Returns kNil when the area cannot grow. The block is in no list
// on return, so if the owner dies before linking it, Repair frees it.
uint32_t Queue::Allocate(int sizeClass) {
    QueueHeader* h = header();
    if (uint32_t offset = h->freeList[sizeClass]; offset != kNil) {
        h->freeList[sizeClass] = At(offset)->next;
        return offset;
    }
    uint32_t size = BlockSize(sizeClass);
    if (static_cast<uint64_t>(h->top) + size > h->areaSize) {
        // Worked in 64 bits so that doubling cannot wrap before the test against kMaxArea. With an
        // area of 16384, top at 16320 and a block of 131072, doubling gives 32768 but 147392 is
        // needed, which rounds up to 147456, or 36 pages.
        uint64_t grown = std::max<uint64_t>(uint64_t{h->areaSize} * 2, uint64_t{h->top} + size);
        grown = (grown + kPage - 1) / kPage * kPage;
        if (grown > kMaxArea || segment_->Grow(kPage + grown) != 0)
            return kNil;
        // Raised only after the segment has grown, so no process maps past its end.
        h->areaSize = static_cast<uint32_t>(grown);
        if (!MapArea())
            return kNil;
    }
    uint32_t offset = h->top;
    At(offset)->sizeClass = static_cast<uint8_t>(sizeClass); // before top moves: Repair walks by it
    h->top = offset + size;
    return offset;
}

// The block must already be off the message list, because its next link is overwritten here. The
// link is set before the list head moves, so the free list is whole at each step.
void Queue::Release(uint32_t offset) {
    MessageBlock* block = At(offset);
    block->queued = 0;
    block->next = header()->freeList[block->sizeClass];
    header()->freeList[block->sizeClass] = offset;
}

STATUS Queue::Put(WORD priority, const char* buffer, WORD length) {
    Locked locked(*this);
    if (!locked.ok())
        return ERR_MEMORY;
    QueueHeader* h = header();
    if (h->quitting)
        return ERR_MQ_QUITTING;
    if (h->count >= h->quota)
        return ERR_MQ_EXCEEDED_QUOTA;
    int sizeClass = SizeClassFor(length);
    uint32_t offset = Allocate(sizeClass);
    if (offset == kNil)
        return ERR_MEMORY;
    // Taken after Allocate, which may have moved the mapping. The block is filled in completely
    // before anything links to it.
    MessageBlock* block = At(offset);
    block->next = kNil;
    block->priority = priority;
    block->length = length;
    block->queued = 1;
    if (length)
        std::memcpy(block + 1, buffer, length);

    if (h->tail == kNil) {
        h->head = h->tail = offset;
    } else if (At(h->tail)->priority <= priority) {
        At(h->tail)->next = offset;
        h->tail = offset;
    } else {
        // Goes in before the first message with a higher priority number. With 1, 3, 3, 5 queued,
        // a new 3 passes both 3s and lands before the 5, so equal priorities keep their order of
        // arrival.
        uint32_t previous = kNil;
        uint32_t current = h->head;
        while (current != kNil && At(current)->priority <= priority) {
            previous = current;
            current = At(current)->next;
        }
        // Set before the new block can be reached, so the rest of the chain is not lost if the
        // owner dies here.
        block->next = current;
        if (previous == kNil)
            h->head = offset;
        else
            At(previous)->next = offset;
    }
    ++h->count;
    h->arrived.NotifyOne();
    return NOERROR;
}

// Takes the first message, waiting for one if asked; a timeout of 0 waits without limit. The loop
// looks at everything again after each wake, since another reader may have taken the message
// first.
STATUS Queue::Get(char* buffer, WORD bufLength, bool wait, DWORD timeout, WORD* retLength) {
    plshm::Deadline deadline = timeout == 0 ? plshm::Deadline::Never() : plshm::Deadline::After(timeout);
    Locked locked(*this);
    if (!locked.ok())
        return ERR_MEMORY;
    QueueHeader* h = header();
    for (;;) {
        // Tested before the list, so messages still queued are not handed out once quit is
        // pending.
        if (h->quitting)
            return ERR_MQ_QUITTING;
        if (h->head != kNil) {
            uint32_t offset = h->head;
            MessageBlock* block = At(offset);
            // Set before the size test, so a caller whose buffer is too small learns the length it
            // needs.
            if (retLength)
                *retLength = block->length;
            if (block->length > bufLength) {
                // A put wakes one waiter: the message stays, so the wake goes on to another reader.
                h->arrived.NotifyOne();
                return ERR_MQ_BFR_TOO_SMALL;
            }
            if (block->length)
                std::memcpy(buffer, block + 1, block->length);
            // The head moves on before Release, which reuses block->next for the free list.
            h->head = block->next;
            if (h->head == kNil)
                h->tail = kNil;
            --h->count;
            Release(offset);
            if (h->head != kNil)
                h->arrived.NotifyOne(); // puts that came while this reader was waking found it awake
            return NOERROR;
        }
        if (!wait)
            return ERR_MQ_EMPTY;
        if (deadline.passed())
            return ERR_MQ_TIMEOUT;
        if (!locked.Wait(deadline))
            return ERR_MEMORY;
    }
}

WORD Queue::Count() {
    Locked locked(*this);
    return locked.ok() ? static_cast<WORD>(header()->count) : 0;
}

void Queue::Quit() {
    {
        Locked locked(*this);
        if (!locked.ok())
            return;
        header()->quitting = 1;
    }
    // Wakes every waiter, since each has to see quitting and return.
    header()->arrived.NotifyAll();
}

bool Queue::QuitPending() {
    Locked locked(*this);
    return locked.ok() && header()->quitting != 0;
}

// Rebuilds count, tail and the free lists from the message list and the carved blocks.  A list that
// cannot be trusted is dropped: the queue then starts empty rather than wedged.
void Queue::Repair() {
    QueueHeader* h = header();
    bool sound = h->top <= h->areaSize;
    std::vector<uint32_t> blocks;
    for (uint32_t offset = 0; sound && offset < h->top;) {
        MessageBlock* block = At(offset);
        // Each block's size leads to the next start: classes 0, 2 and 1 start at 0, 64 and 320 and
        // end at 448, which must be top.
        if (block->sizeClass >= kSizeClasses || uint64_t{offset} + BlockSize(block->sizeClass) > h->top) {
            sound = false;
            break;
        }
        block->queued = 0;
        blocks.push_back(offset);
        offset += BlockSize(block->sizeClass);
    }
    uint32_t count = 0;
    uint32_t last = kNil;
    for (uint32_t offset = h->head; sound && offset != kNil; offset = At(offset)->next) {
        // The search works because the walk above collected the offsets in rising order.
        bool known = std::binary_search(blocks.begin(), blocks.end(), offset);
        if (!known || At(offset)->queued || count >= blocks.size()) {
            sound = false; // not a block start, or a cycle
            break;
        }
        At(offset)->queued = 1;
        last = offset;
        ++count;
    }
    for (auto& list : h->freeList)
        list = kNil;
    if (!sound) {
        h->top = 0;
        h->head = h->tail = kNil;
        h->count = 0;
        return;
    }
    h->tail = last;
    if (last == kNil)
        h->head = kNil;
    h->count = count;
    // Whatever the message list did not reach is free, including a block its owner had taken but
    // not yet linked.
    for (uint32_t offset : blocks) {
        if (!At(offset)->queued)
            Release(offset);
    }
}

} // namespace notesrt::mq
