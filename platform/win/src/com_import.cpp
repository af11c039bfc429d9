// Objects of other apartments and processes: one identity (ProxyManager) per object, holding the
// references that came for it and one proxy per interface asked for.
#include "com_proxy.h"

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>

namespace winrt::com {
namespace {

struct IidLess {
    bool operator()(const IID& a, const IID& b) const { return std::memcmp(&a, &b, sizeof a) < 0; }
};

// Ours: a proxy answers it with its manager, so that passing it on hands over the original object.
const IID IID_ProxyManager = {0x3D0B7C11, 0x9E2A, 0x4C55, {0x8F, 0x61, 0x2B, 0x90, 0x44, 0xD7, 0x1A, 0xC3}};

class ProxyManager;

struct Imports {
    std::mutex lock;
    std::map<std::pair<uint32_t, uint64_t>, ProxyManager*> byRef;
};

Imports& TheImports() {
    static Imports* imports = new Imports;
    return *imports;
}

class Channel final : public IComChannel {
  public:
    Channel(ProxyManager* manager, REFIID iid) : manager_(manager), iid_(iid) {}
    HRESULT Call(ULONG method, const ComWriter& arguments, ComReader& reply) override;
    IUnknown* Outer() override;

  private:
    ProxyManager* manager_;
    IID iid_;
};

class ProxyManager final : public IUnknown {
  public:
    ProxyManager(uint32_t pid, uint64_t objectId) : pid_(pid), objectId_(objectId) {}
    uint32_t pid() const { return pid_; }
    uint64_t objectId() const { return objectId_; }

    // Under the imports lock: false when it is on its way out.
    bool TryAddRef() {
        ULONG c = count_.load();
        while (c != 0)
            if (count_.compare_exchange_weak(c, c + 1))
                return true;
        return false;
    }
    void AddRemoteRef() { ++remote_; }

    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (iid == IID_IUnknown || iid == IID_ProxyManager) {
            AddRef();
            *object = static_cast<IUnknown*>(this);
            return S_OK;
        }
        {
            std::lock_guard guard(lock_);
            auto it = proxies_.find(iid);
            if (it != proxies_.end()) {
                AddRef();
                *object = it->second.proxy->Interface();
                return S_OK;
            }
        }
        // Ask the object; the answer carries one more reference of the same object.
        ComWriter args;
        args.PutGuid(iid);
        ComReader reply;
        HRESULT hr = Invoke(pid_, objectId_, IID_IUnknown, kQueryInterface, args, &reply);
        if (FAILED(hr))
            return hr;
        void* unused = nullptr;
        hr = reply.GetInterface(iid, &unused); // comes back here: the reference is counted, the proxy made
        if (FAILED(hr))
            return hr;
        if (!unused)
            return E_NOINTERFACE;
        *object = unused;
        return S_OK;
    }

    // The proxy for iid (made when missing); with a reference.
    HRESULT InterfaceFor(REFIID iid, void** object) {
        if (iid == IID_IUnknown) {
            AddRef();
            *object = static_cast<IUnknown*>(this);
            return S_OK;
        }
        std::lock_guard guard(lock_);
        auto it = proxies_.find(iid);
        if (it == proxies_.end()) {
            auto channel = std::make_unique<Channel>(this, iid);
            ComProxy* proxy = nullptr;
            HRESULT hr = CreateProxy(iid, channel.get(), &proxy);
            if (FAILED(hr))
                return hr;
            it = proxies_.emplace(iid, Slot{std::move(channel), std::unique_ptr<ComProxy>(proxy)}).first;
        }
        AddRef();
        *object = it->second.proxy->Interface();
        return S_OK;
    }

    ULONG AddRef() override { return ++count_; }
    ULONG Release() override {
        {
            Imports& im = TheImports();
            std::lock_guard guard(im.lock);
            ULONG left = --count_;
            if (left != 0)
                return left;
            auto it = im.byRef.find({pid_, objectId_});
            if (it != im.byRef.end() && it->second == this)
                im.byRef.erase(it);
        }
        if (remote_)
            SendRelease(pid_, objectId_, remote_);
        delete this;
        return 0;
    }

  private:
    struct Slot {
        std::unique_ptr<Channel> channel;
        std::unique_ptr<ComProxy> proxy;
    };

    const uint32_t pid_;
    const uint64_t objectId_;
    std::atomic<ULONG> count_{1};
    std::atomic<uint32_t> remote_{0};
    std::mutex lock_;
    std::map<IID, Slot, IidLess> proxies_;
};

HRESULT Channel::Call(ULONG method, const ComWriter& arguments, ComReader& reply) {
    return Invoke(manager_->pid(), manager_->objectId(), iid_, method, arguments, &reply);
}

IUnknown* Channel::Outer() {
    return manager_;
}

// The manager of ref with one more remote reference counted; a new one has a local reference for
// the caller, an existing one gets one.
ProxyManager* ManagerFor(const ObjectRef& ref) {
    Imports& im = TheImports();
    std::lock_guard guard(im.lock);
    auto key = std::make_pair(ref.pid, ref.objectId);
    auto it = im.byRef.find(key);
    if (it != im.byRef.end() && it->second->TryAddRef()) {
        it->second->AddRemoteRef();
        return it->second;
    }
    auto* manager = new ProxyManager(ref.pid, ref.objectId);
    manager->AddRemoteRef();
    im.byRef[key] = manager;
    return manager;
}

} // namespace

HRESULT Unmarshal(const ObjectRef& ref, REFIID iid, void** object) {
    *object = nullptr;
    if (ref.objectId == 0)
        return RPC_E_DISCONNECTED; // object 0 is the activation service, never an interface
    if (ref.pid == SelfPid()) {
        IUnknown* itf = nullptr;
        std::shared_ptr<ThreadQueue> apartment;
        if (!FindExport(ref.objectId, ref.iid, &itf, &apartment))
            return RPC_E_DISCONNECTED;
        bool here = apartment ? apartment == CurrentApartment() : CurrentModel() != Model::Apartment;
        if (here) {
            // Our own object in our own apartment: the pointer itself.
            HRESULT hr = itf->QueryInterface(iid, object);
            itf->Release();
            ReleaseExport(ref.objectId, SelfPid(), 1);
            return hr;
        }
        itf->Release();
    }
    ProxyManager* manager = ManagerFor(ref);
    HRESULT hr = manager->InterfaceFor(ref.iid, object);
    if (SUCCEEDED(hr) && iid != ref.iid) {
        void* asked = nullptr;
        hr = static_cast<IUnknown*>(*object)->QueryInterface(iid, &asked);
        static_cast<IUnknown*>(*object)->Release();
        *object = SUCCEEDED(hr) ? asked : nullptr;
    }
    manager->Release();
    return hr;
}

void DropRef(const ObjectRef& ref) {
    if (ref.objectId == 0)
        return;
    SendRelease(ref.pid, ref.objectId, 1);
}

std::vector<ObjectRef> ExportInterfaces(const ComWriter& writer, uint32_t holder) {
    std::vector<ObjectRef> refs;
    for (const ComWriter::Interface& i : writer.Interfaces()) {
        ObjectRef ref;
        IUnknown* manager = nullptr;
        if (SUCCEEDED(i.object->QueryInterface(IID_ProxyManager, reinterpret_cast<void**>(&manager)))) {
            // A proxy passed on: the owner counts a reference for the new holder.
            auto* m = static_cast<ProxyManager*>(manager);
            ComWriter args;
            args.PutU32(holder);
            ref = ObjectRef{m->pid(), m->objectId(), i.iid};
            HRESULT hr = Invoke(m->pid(), m->objectId(), IID_IUnknown, kAddRefFor, args, nullptr);
            manager->Release();
            if (FAILED(hr))
                ref.objectId = 0; // the receiver finds it disconnected
        } else if (FAILED(Export(i.object, i.iid, holder, CurrentApartment(), &ref))) {
            ref = ObjectRef{SelfPid(), 0, i.iid};
        }
        refs.push_back(ref);
    }
    return refs;
}

} // namespace winrt::com
