// The transport's blocks live on the heap behind a header; a submitted record is written to a fresh
// file of the queue directory and renamed into place, so a reader never sees half a record.  Names
// sort in submission order: the time, the process and a counter.
#ifdef KVG_TEST_NOSUBMIT
#define PP_SubmitNewData KVGTestSubmit // a transport without this entry point, for the tests of the link
#endif
#include "KVGShMem.h"
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>
#include "kvgqueue.h"

namespace {

// Marks a live block: KVGMemAlloc writes it, KVGMemFree clears it before the memory goes back, and
// Block() turns down a header without it.
constexpr uint32_t kMagic = 0x4B564731; // "KVG1"

// Lies directly in front of the caller's bytes. The handle is the header's address and the data
// begins at header + 1, so a handle and its data pointer differ by sizeof(Header).
struct Header {
    uint32_t magic;
    // Locks not yet undone; while it is above zero, KVGMemFree and KVGMemReAlloc refuse the block.
    uint32_t locks;
    size_t size;
};

// Null is turned away before the magic is read; any other handle is dereferenced, so it must point
// at readable memory.
Header* Block(KVGHANDLE handle) {
    auto* header = reinterpret_cast<Header*>(handle);
    return header != nullptr && header->magic == kMagic ? header : nullptr;
}

std::string QueueDirectory() {
    return kvg::QueueDirectory();
}

// Serialises KVGTakeNextData among the threads of one process; it does not hold back other
// processes.
std::mutex& QueueLock() {
    static std::mutex lock;
    return lock;
}

} // namespace

extern "C" {

int PP_Initialize(void) {
#ifdef KVG_TEST_FAILINIT
    return 0; // a transport that cannot start, for the tests of the link
#endif
    std::string dir = QueueDirectory();
    if (dir.empty())
        return 0;
    // A directory left by an earlier start counts as success, so the call can be repeated.
    return ::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST ? 1 : 0;
}

void PP_Uninitialize(void) {
#ifdef KVG_TEST_FAILINIT
    // Never to be called after a failed start: the tests look for this mark.
    if (FILE* mark = std::fopen((QueueDirectory() + ".uninitialized").c_str(), "w"))
        std::fclose(mark);
#endif
}

KVGHANDLE KVGMemAlloc(unsigned int /*flags*/, size_t size) {
    // The zeroed memory also starts the lock count at 0.
    auto* header = static_cast<Header*>(std::calloc(1, sizeof(Header) + size));
    if (header == nullptr)
        return 0;
    header->magic = kMagic;
    header->size = size;
    return reinterpret_cast<KVGHANDLE>(header);
}

int KVGMemFree(KVGHANDLE handle) {
    Header* header = Block(handle);
    if (header == nullptr || header->locks != 0)
        return -1;
    header->magic = 0;
    std::free(header);
    return 0;
}

// Steps back from the address KVGMemLock gave out to the header; an address further inside the
// block does not lead to it.
KVGHANDLE KVGMemHandle(const void* address) {
    if (address == nullptr)
        return 0;
    auto handle = reinterpret_cast<KVGHANDLE>(static_cast<const char*>(address) - sizeof(Header));
    return Block(handle) != nullptr ? handle : 0;
}

void* KVGMemLock(KVGHANDLE handle) {
    Header* header = Block(handle);
    if (header == nullptr)
        return nullptr;
    // Locks nest: two locks need two unlocks before the block can be freed or resized.
    ++header->locks;
    return header + 1;
}

KVGHANDLE KVGMemReAlloc(KVGHANDLE handle, size_t size, unsigned int /*flags*/) {
    Header* header = Block(handle);
    // Resizing may move the block, which would leave a locked caller with a stale pointer. After
    // success only the returned handle counts; if realloc fails, the old block and handle stay
    // valid.
    if (header == nullptr || header->locks != 0)
        return 0;
    auto* moved = static_cast<Header*>(std::realloc(header, sizeof(Header) + size));
    if (moved == nullptr)
        return 0;
    // realloc leaves added bytes undefined, so they are cleared as in a new block: growing from 10
    // to 16 clears bytes 10 to 15. The old size is needed here, so it is overwritten only
    // afterwards.
    if (size > moved->size)
        std::memset(reinterpret_cast<char*>(moved + 1) + moved->size, 0, size - moved->size);
    moved->size = size;
    return reinterpret_cast<KVGHANDLE>(moved);
}

size_t KVGMemSize(KVGHANDLE handle) {
    Header* header = Block(handle);
    return header != nullptr ? header->size : 0;
}

int KVGMemUnlock(KVGHANDLE handle) {
    Header* header = Block(handle);
    if (header == nullptr || header->locks == 0)
        return -1;
    --header->locks;
    return 0;
}

// Takes over the block: once the handle is recognised, the block is freed whether or not the
// record was queued, so the caller must not use it again.
int PP_SubmitNewData(KVGHANDLE handle) {
    Header* header = Block(handle);
    if (header == nullptr)
        return -1;
    static std::atomic<unsigned> counter{0};
    std::string dir = QueueDirectory();
    auto now = std::chrono::system_clock::now().time_since_epoch();
    char name[96];
    // Zero padding makes text order equal number order; without it "10" would sort before "9". The
    // atomic counter keeps names apart when threads submit in the same nanosecond.
    std::snprintf(name, sizeof name, "%020lld-%010d-%010u",
                  static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()),
                  static_cast<int>(::getpid()), counter++);
    // The leading dot keeps the unfinished file out of kvg::QueuedRecords.
    std::string temp = dir + "/." + name;
    std::string target = dir + "/" + name + ".rec";
    int result = -1;
    if (FILE* file = std::fopen(temp.c_str(), "wb"); file != nullptr) {
        bool written = std::fwrite(header + 1, 1, header->size, file) == header->size;
        // Buffered bytes may fail to reach the file only at the close, so its result counts too.
        // fclose stands first so that it runs even after a short write.
        written = std::fclose(file) == 0 && written;
        result = written && std::rename(temp.c_str(), target.c_str()) == 0 ? 0 : -1;
        if (result != 0)
            std::remove(temp.c_str());
    }
    // KVGMemFree refuses a locked block, so the count is cleared for a submitter that did not
    // unlock.
    header->locks = 0;
    KVGMemFree(handle);
    return result;
}

long KVGTakeNextData(void* buffer, size_t size) {
    std::lock_guard guard(QueueLock());
    std::string dir = QueueDirectory();
    std::vector<std::string> names = kvg::QueuedRecords(dir);
    if (names.empty())
        return 0;
    std::string path = dir + "/" + names.front();
    std::string bytes;
    if (!kvg::ReadRecord(path, bytes))
        return 0;
    // The record stays queued, so a call with a larger buffer can still take it.
    if (bytes.size() > size)
        return -1;
    std::memcpy(buffer, bytes.data(), bytes.size());
    std::remove(path.c_str());
    return static_cast<long>(bytes.size());
}
}
