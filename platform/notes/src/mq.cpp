// Message queue calls.  A process maps each queue once (the registry) and hands out handles to it;
// a queue that this process created stays held until the process ends, so it lives as long as its
// creator even when nobody has it open.
#include "notesrt/mq.h"

#include "handle_table.h"
#include "instance.h"
#include "mq_queue.h"
#include "notesrt/nstatus.h"

#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace notesrt::mq {
namespace {

// Gives a process handles to named queues that live in the instance's runtime directory. Each call
// checks its arguments, reaches the queue by name through Registry::Open or by handle through
// Find, and leaves the message work to Queue. Ownership decides how long a queue stays mapped: the
// name map holds weak references, while open handles and the list filled by MQCreate hold strong
// ones. One lock covers the name map and that list.
constexpr DWORD kQueueHandleBase = 0x05000000;

class Registry {
  public:
    static Registry& Get() {
        static Registry* registry = new Registry; // never destroyed: queues may be in use at exit
        return *registry;
    }

    // The queue called name in this instance; existed tells whether it was there before.
    std::shared_ptr<Queue> Open(const std::string& name, bool mayCreate, WORD quota, bool& existed) {
        std::string dir = RuntimeDirectory() + "/mq";
        std::string key = dir + "/" + name;
        // Held across both the search and Queue::Open, so two threads asking for the same name
        // cannot each map it.
        std::lock_guard guard(lock_);
        if (auto it = open_.find(key); it != open_.end()) {
            // An entry whose queue has gone stays in the map until the name is opened again and
            // the entry is overwritten. For a queue found here the quota is not used.
            if (auto queue = it->second.lock()) {
                existed = true;
                return queue;
            }
        }
        auto queue = Queue::Open(dir, name, mayCreate, quota, existed);
        if (queue)
            open_[key] = queue;
        return queue;
    }

    // Nothing is ever taken out of this list, so the reference lasts as long as the process.
    void KeepForever(std::shared_ptr<Queue> queue) {
        std::lock_guard guard(lock_);
        created_.push_back(std::move(queue));
    }

    HandleTable<Queue>& handles() { return handles_; }

    bool AnyHasMessages() {
        std::lock_guard guard(lock_);
        // Covers only queues this process has mapped; the temporary reference keeps each one alive
        // while it is counted.
        for (auto& [key, weak] : open_)
            if (auto queue = weak.lock(); queue && queue->Count() > 0)
                return true;
        return false;
    }

  private:
    std::mutex lock_;
    std::map<std::string, std::weak_ptr<Queue>> open_;
    std::vector<std::shared_ptr<Queue>> created_;
    HandleTable<Queue> handles_{kQueueHandleBase};
};

STATUS CheckName(const char* name) {
    if (!name || !*name)
        return ERR_BAD_PARAM;
    // A name of exactly MQ_MAX_NAME characters is accepted.
    if (std::strlen(name) > MQ_MAX_NAME)
        return ERR_MQ_NAME_TOO_LONG;
    if (!IsInitialised())
        return ERR_NOINIT;
    return NOERROR;
}

// The shared reference keeps the queue alive for the whole call, even if another thread closes the
// handle during a waiting MQGet.
std::shared_ptr<Queue> Find(MQHANDLE handle) {
    return Registry::Get().handles().Get(handle);
}

} // namespace

bool AnyOpenQueueHasMessages() {
    return Registry::Get().AnyHasMessages();
}

} // namespace notesrt::mq

using notesrt::mq::Registry;

STATUS MQCreate(const char* name, WORD quota, DWORD) {
    if (STATUS status = notesrt::mq::CheckName(name))
        return status;
    bool existed = false;
    // A quota of 0 selects the default. No handle is returned, so the creator calls MQOpen to use
    // the queue.
    auto queue = Registry::Get().Open(name, true, quota ? quota : MQ_DEFAULT_QUOTA, existed);
    if (!queue)
        return ERR_MEMORY;
    // The reference to a queue that was already there is dropped on return; only a new one is
    // kept.
    if (existed)
        return ERR_MQ_EXISTS;
    Registry::Get().KeepForever(std::move(queue));
    return NOERROR;
}

STATUS MQOpen(const char* name, DWORD options, MQHANDLE* retQueue) {
    if (!retQueue)
        return ERR_BAD_PARAM;
    *retQueue = NULLHANDLE;
    if (STATUS status = notesrt::mq::CheckName(name))
        return status;
    bool existed = false;
    // The default quota matters only if this call creates the queue.
    auto queue = Registry::Get().Open(name, (options & MQ_OPEN_CREATE) != 0, MQ_DEFAULT_QUOTA, existed);
    if (!queue)
        return (options & MQ_OPEN_CREATE) ? ERR_MEMORY : ERR_MQ_NOSUCH;
    *retQueue = Registry::Get().handles().Add(std::move(queue));
    return NOERROR;
}

STATUS MQClose(MQHANDLE queue, DWORD) {
    // Gives up this handle only; other handles or the creator's reference keep the queue mapped.
    return Registry::Get().handles().Remove(queue) ? NOERROR : ERR_BAD_HANDLE;
}

STATUS MQPut(MQHANDLE queue, WORD priority, const char* buffer, WORD length, DWORD) {
    auto q = notesrt::mq::Find(queue);
    if (!q)
        return ERR_BAD_HANDLE;
    if (!buffer && length)
        return ERR_BAD_PARAM;
    return q->Put(priority, buffer, length);
}

STATUS MQGet(MQHANDLE queue, char* buffer, WORD bufLength, DWORD options, DWORD timeout, WORD* retLength) {
    // Cleared first, so the early error returns report a length of 0.
    if (retLength)
        *retLength = 0;
    auto q = notesrt::mq::Find(queue);
    if (!q)
        return ERR_BAD_HANDLE;
    if (!buffer && bufLength)
        return ERR_BAD_PARAM;
    return q->Get(buffer, bufLength, (options & MQ_WAIT_FOR_MSG) != 0, timeout, retLength);
}

WORD MQGetCount(MQHANDLE queue) {
    auto q = notesrt::mq::Find(queue);
    // An unknown handle looks the same as an empty queue.
    return q ? q->Count() : 0;
}

void MQPutQuitMsg(MQHANDLE queue) {
    if (auto q = notesrt::mq::Find(queue))
        q->Quit();
}

BOOL MQIsQuitPending(MQHANDLE queue) {
    auto q = notesrt::mq::Find(queue);
    // An unknown handle gives FALSE, so a loop that ends only on a pending quit must also check
    // the status of MQGet.
    return q && q->QuitPending() ? TRUE : FALSE;
}
