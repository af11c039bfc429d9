// Proxies and stubs: the runtime's own for IClassFactory, ISequentialStream, IStream and
// IRunnableObject; any other interface's from the proxy library registered for its id.
#include "com_proxy.h"
#include "com_registry.h"
#include "winrt/libloader.h"
#include "winrt/registry.h"

#include "file_text.h"

#include <cstring>
#include <map>
#include <mutex>

namespace winrt::com {
namespace {

// Out values that did not come back as written: the reply is broken.
HRESULT Checked(ComReader& r, HRESULT hr) {
    // Called after the last read, so one test covers the whole reply. A success code other than
    // S_OK, such as S_FALSE, passes through unchanged.
    return r.Ok() ? hr : RPC_X_BAD_STUB_DATA_HR;
}

// Proxy methods write their arguments, send them under a method number and read the answer in the
// very order the matching stub uses, so a change on one side needs the same change on the other.
// The numbers follow the order of the interface's methods with 0 to 2 taken by IUnknown, which
// makes CreateInstance 3 and LockServer 4.
class ClassFactoryProxy final : public ComProxyOf<IClassFactory> {
  public:
    using ComProxyOf::ComProxyOf;
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION; // no aggregation across apartments
        ComWriter args;
        args.PutGuid(iid);
        ComReader reply;
        HRESULT hr = channel_->Call(3, args, reply);
        if (FAILED(hr))
            return hr;
        HRESULT got = reply.GetInterface(iid, object);
        return FAILED(got) ? got : Checked(reply, hr);
    }
    HRESULT LockServer(BOOL lock) override {
        ComWriter args;
        args.PutU32(lock ? 1 : 0);
        ComReader reply;
        return channel_->Call(4, args, reply);
    }
};

// A template because both stream proxies need the same Read and Write under the numbers 3 and 4,
// yet each has to derive from its own interface. channel_ belongs to a base that depends on I, so
// it is reached through this->.
template <class I> class SequentialStreamProxyBase : public ComProxyOf<I> {
  public:
    using ComProxyOf<I>::ComProxyOf;
    HRESULT Read(void* buffer, ULONG bytes, ULONG* read) override {
        // Cleared first, so that the failing returns below report 0 bytes.
        if (read)
            *read = 0;
        if (!buffer && bytes)
            return STG_E_INVALIDPOINTER;
        ComWriter args;
        args.PutU32(bytes);
        ComReader reply;
        HRESULT hr = this->channel_->Call(3, args, reply);
        if (FAILED(hr))
            return hr;
        size_t got = 0;
        // bytes limits what is copied into the buffer. got can be smaller than asked even in the
        // middle of a stream, since the stub caps a single read at kMaxRead.
        reply.GetBytesInto(buffer, bytes, &got);
        if (read)
            *read = static_cast<ULONG>(got);
        return Checked(reply, hr);
    }
    HRESULT Write(const void* buffer, ULONG bytes, ULONG* written) override {
        if (written)
            *written = 0;
        if (!buffer && bytes)
            return STG_E_INVALIDPOINTER;
        ComWriter args;
        args.PutBytes(buffer, bytes);
        ComReader reply;
        HRESULT hr = this->channel_->Call(4, args, reply);
        if (FAILED(hr))
            return hr;
        // Taken from the reply even when the caller passes no written, so that Checked still
        // notices a missing value.
        ULONG done = reply.GetU32();
        if (written)
            *written = done;
        return Checked(reply, hr);
    }
};

class SequentialStreamProxy final : public SequentialStreamProxyBase<ISequentialStream> {
  public:
    using SequentialStreamProxyBase::SequentialStreamProxyBase;
};

class StreamProxy final : public SequentialStreamProxyBase<IStream> {
  public:
    using SequentialStreamProxyBase::SequentialStreamProxyBase;
    // No position is kept on this side: move and origin travel as they are, and the object's
    // answer is the new position.
    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override {
        ComWriter args;
        args.PutI64(move.QuadPart);
        args.PutU32(origin);
        ComReader reply;
        HRESULT hr = channel_->Call(5, args, reply);
        if (FAILED(hr))
            return hr;
        uint64_t at = reply.GetU64();
        if (position)
            position->QuadPart = at;
        return Checked(reply, hr);
    }
    HRESULT SetSize(ULARGE_INTEGER size) override {
        ComWriter args;
        args.PutU64(size.QuadPart);
        ComReader reply;
        return channel_->Call(6, args, reply);
    }
    HRESULT CopyTo(IStream* target, ULARGE_INTEGER bytes, ULARGE_INTEGER* read,
                   ULARGE_INTEGER* written) override {
        ComWriter args;
        // The target travels as an interface, so the copying is done by the remote object in one
        // call and the data does not pass through this method.
        args.PutInterface(IID_IStream, target);
        args.PutU64(bytes.QuadPart);
        ComReader reply;
        HRESULT hr = channel_->Call(7, args, reply);
        if (FAILED(hr))
            return hr;
        uint64_t r = reply.GetU64();
        uint64_t w = reply.GetU64();
        if (read)
            read->QuadPart = r;
        if (written)
            written->QuadPart = w;
        return Checked(reply, hr);
    }
    // Revert sends a 0 that is not used, because StreamStub reads one number for methods 8 and 9
    // alike.
    HRESULT Commit(DWORD flags) override { return Simple(8, flags); }
    HRESULT Revert() override { return Simple(9, 0); }
    HRESULT LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER bytes, DWORD type) override {
        return Region(10, offset, bytes, type);
    }
    HRESULT UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER bytes, DWORD type) override {
        return Region(11, offset, bytes, type);
    }
    HRESULT Stat(STATSTG* stat, DWORD flags) override {
        if (!stat)
            return STG_E_INVALIDPOINTER;
        ComWriter args;
        args.PutU32(flags);
        ComReader reply;
        HRESULT hr = channel_->Call(12, args, reply);
        if (FAILED(hr))
            return hr;
        std::memset(stat, 0, sizeof *stat);
        bool named = false;
        // The reads follow the writes in StreamStub: name, type, size, mode, class id. When named
        // stays false, pwcsName remains null from the memset.
        std::u16string name = reply.GetWString(&named);
        stat->type = reply.GetU32();
        stat->cbSize.QuadPart = reply.GetU64();
        stat->grfMode = reply.GetU32();
        stat->clsid = reply.GetGuid();
        if (named) {
            // Task memory, because the caller of Stat frees the name with CoTaskMemFree. A name of
            // 3 characters takes 4 units with its terminator, which is 8 bytes.
            stat->pwcsName = static_cast<LPOLESTR>(CoTaskMemAlloc((name.size() + 1) * sizeof(OLECHAR)));
            if (stat->pwcsName) {
                std::memcpy(stat->pwcsName, name.data(), name.size() * sizeof(OLECHAR));
                stat->pwcsName[name.size()] = 0;
            }
        }
        return Checked(reply, hr);
    }
    HRESULT Clone(IStream** copy) override {
        if (!copy)
            return STG_E_INVALIDPOINTER;
        *copy = nullptr;
        ComWriter args;
        ComReader reply;
        HRESULT hr = channel_->Call(13, args, reply);
        if (FAILED(hr))
            return hr;
        HRESULT got = reply.GetInterface(IID_IStream, reinterpret_cast<void**>(copy));
        return FAILED(got) ? got : Checked(reply, hr);
    }

  private:
    HRESULT Simple(ULONG method, DWORD value) {
        ComWriter args;
        args.PutU32(value);
        ComReader reply;
        return channel_->Call(method, args, reply);
    }
    // Serves LockRegion and UnlockRegion, which differ only in their number; the stub reads
    // offset, length and type in this order for both.
    HRESULT Region(ULONG method, ULARGE_INTEGER offset, ULARGE_INTEGER bytes, DWORD type) {
        ComWriter args;
        args.PutU64(offset.QuadPart);
        args.PutU64(bytes.QuadPart);
        args.PutU32(type);
        ComReader reply;
        return channel_->Call(method, args, reply);
    }
};

class RunnableObjectProxy final : public ComProxyOf<IRunnableObject> {
  public:
    using ComProxyOf::ComProxyOf;
    HRESULT GetRunningClass(CLSID* clsid) override {
        if (!clsid)
            return E_INVALIDARG;
        ComWriter args;
        ComReader reply;
        HRESULT hr = channel_->Call(3, args, reply);
        if (FAILED(hr))
            return hr;
        *clsid = reply.GetGuid();
        return Checked(reply, hr);
    }
    // A bind context does not travel: the object runs without one.
    HRESULT Run(IBindCtx*) override { return Simple(4, 0, 0); }
    // The stub turns the object's BOOL into S_OK or S_FALSE. A failed call is not S_OK either, so
    // an object that cannot be reached counts as not running.
    BOOL IsRunning() override { return Simple(5, 0, 0) == S_OK ? TRUE : FALSE; }
    HRESULT LockRunning(BOOL lock, BOOL lastUnlockCloses) override {
        return Simple(6, lock, lastUnlockCloses);
    }
    HRESULT SetContainedObject(BOOL contained) override { return Simple(7, contained, 0); }

  private:
    // Both flags are sent even where a method uses one or none, since RunnableObjectStub reads two
    // for the methods 4 to 7. Any nonzero BOOL becomes 1 on the way.
    HRESULT Simple(ULONG method, BOOL a, BOOL b) {
        ComWriter args;
        args.PutU32(a ? 1 : 0);
        args.PutU32(b ? 1 : 0);
        ComReader reply;
        return channel_->Call(method, args, reply);
    }
};

// ---- stubs ----

HRESULT ClassFactoryStub(IClassFactory* f, uint32_t method, ComReader& in, ComWriter& out) {
    // Arguments are read and checked before the object is called, so a damaged request does not
    // reach it. The stubs below keep to this as well, and unknown method numbers get the same
    // error as damaged data.
    if (method == 3) {
        IID iid = in.GetGuid();
        if (!in.Ok())
            return RPC_X_BAD_STUB_DATA_HR;
        void* object = nullptr;
        // No outer object can arrive here, as the proxy refuses aggregation before it sends
        // anything.
        HRESULT hr = f->CreateInstance(nullptr, iid, &object);
        if (SUCCEEDED(hr) && object) {
            out.PutInterface(iid, static_cast<IUnknown*>(object));
            // The reference that CreateInstance returned is given up once the interface has been
            // put into the reply.
            static_cast<IUnknown*>(object)->Release();
        }
        return hr;
    }
    if (method == 4) {
        uint32_t lock = in.GetU32();
        return in.Ok() ? f->LockServer(lock ? TRUE : FALSE) : RPC_X_BAD_STUB_DATA_HR;
    }
    return RPC_X_BAD_STUB_DATA_HR;
}

// Read requests are cut to this; a caller asking for more gets what fits, as from a short read.
constexpr ULONG kMaxRead = 64u << 20;

HRESULT SequentialStreamStub(ISequentialStream* s, uint32_t method, ComReader& in, ComWriter& out) {
    if (method == 3) {
        ULONG want = in.GetU32();
        if (!in.Ok())
            return RPC_X_BAD_STUB_DATA_HR;
        // The length comes from the caller's side, so the cap bounds the allocation: a request for
        // 100 MiB gets a buffer of 64 MiB.
        std::vector<uint8_t> buffer(std::min(want, kMaxRead));
        ULONG got = 0;
        HRESULT hr = s->Read(buffer.data(), static_cast<ULONG>(buffer.size()), &got);
        // got is whatever the object reported. Holding it to the buffer's size keeps PutBytes from
        // reading beyond the end.
        out.PutBytes(buffer.data(), std::min<size_t>(got, buffer.size()));
        return hr;
    }
    if (method == 4) {
        std::vector<uint8_t> data = in.GetBytes();
        if (!in.Ok())
            return RPC_X_BAD_STUB_DATA_HR;
        ULONG written = 0;
        HRESULT hr = s->Write(data.data(), static_cast<ULONG>(data.size()), &written);
        out.PutU32(written);
        return hr;
    }
    return RPC_X_BAD_STUB_DATA_HR;
}

// Each case reads its arguments in the order StreamProxy wrote them and writes its results in the
// order the proxy reads them back.
HRESULT StreamStub(IStream* s, uint32_t method, ComReader& in, ComWriter& out) {
    switch (method) {
    case 3:
    case 4:
        // IStream begins with the methods of ISequentialStream, so the numbers 3 and 4 mean the
        // same for both.
        return SequentialStreamStub(s, method, in, out);
    case 5: {
        LARGE_INTEGER move;
        move.QuadPart = in.GetI64();
        DWORD origin = in.GetU32();
        if (!in.Ok())
            return RPC_X_BAD_STUB_DATA_HR;
        ULARGE_INTEGER at{};
        HRESULT hr = s->Seek(move, origin, &at);
        out.PutU64(at.QuadPart);
        return hr;
    }
    case 6: {
        ULARGE_INTEGER size;
        size.QuadPart = in.GetU64();
        return in.Ok() ? s->SetSize(size) : RPC_X_BAD_STUB_DATA_HR;
    }
    case 7: {
        IStream* target = nullptr;
        HRESULT got = in.GetInterface(IID_IStream, reinterpret_cast<void**>(&target));
        ULARGE_INTEGER bytes;
        bytes.QuadPart = in.GetU64();
        // The target may have arrived although a later value did not, so its reference is released
        // before the request is turned down.
        if (FAILED(got) || !in.Ok()) {
            if (target)
                target->Release();
            return RPC_X_BAD_STUB_DATA_HR;
        }
        ULARGE_INTEGER r{}, w{};
        HRESULT hr = s->CopyTo(target, bytes, &r, &w);
        if (target)
            target->Release();
        // Both counts are written whatever hr is; the proxy looks at them only after a success.
        out.PutU64(r.QuadPart);
        out.PutU64(w.QuadPart);
        return hr;
    }
    case 8:
    case 9: {
        DWORD flags = in.GetU32();
        if (!in.Ok())
            return RPC_X_BAD_STUB_DATA_HR;
        return method == 8 ? s->Commit(flags) : s->Revert();
    }
    case 10:
    case 11: {
        ULARGE_INTEGER offset, bytes;
        offset.QuadPart = in.GetU64();
        bytes.QuadPart = in.GetU64();
        DWORD type = in.GetU32();
        if (!in.Ok())
            return RPC_X_BAD_STUB_DATA_HR;
        return method == 10 ? s->LockRegion(offset, bytes, type) : s->UnlockRegion(offset, bytes, type);
    }
    case 12: {
        DWORD flags = in.GetU32();
        if (!in.Ok())
            return RPC_X_BAD_STUB_DATA_HR;
        STATSTG st{};
        HRESULT hr = s->Stat(&st, flags);
        // After a failure the proxy returns without reading any fields, so none are written.
        if (FAILED(hr))
            return hr;
        out.PutWString(st.pwcsName);
        // Stat handed over ownership of the name, and it may be freed only after it has been
        // written to the reply.
        CoTaskMemFree(st.pwcsName);
        out.PutU32(st.type);
        out.PutU64(st.cbSize.QuadPart);
        out.PutU32(st.grfMode);
        out.PutGuid(st.clsid);
        return hr;
    }
    case 13: {
        IStream* copy = nullptr;
        HRESULT hr = s->Clone(&copy);
        if (SUCCEEDED(hr) && copy) {
            out.PutInterface(IID_IStream, copy);
            // As with CreateInstance, the reference returned by Clone is dropped after the reply
            // has taken the interface.
            copy->Release();
        }
        return hr;
    }
    default:
        return RPC_X_BAD_STUB_DATA_HR;
    }
}

// Method 3 carries no arguments and is handled before the two flags are read; GetU32 would find
// nothing there and the request would be rejected as damaged.
HRESULT RunnableObjectStub(IRunnableObject* r, uint32_t method, ComReader& in, ComWriter& out) {
    if (method == 3) {
        CLSID clsid{};
        HRESULT hr = r->GetRunningClass(&clsid);
        out.PutGuid(clsid);
        return hr;
    }
    BOOL a = in.GetU32() != 0;
    BOOL b = in.GetU32() != 0;
    if (!in.Ok())
        return RPC_X_BAD_STUB_DATA_HR;
    switch (method) {
    case 4:
        return r->Run(nullptr);
    case 5:
        // The answer travels as the result code alone, and IsRunning in the proxy compares it with
        // S_OK.
        return r->IsRunning() ? S_OK : S_FALSE;
    case 6:
        return r->LockRunning(a, b);
    case 7:
        return r->SetContainedObject(a);
    default:
        return RPC_X_BAD_STUB_DATA_HR;
    }
}

// The factory of a proxy library registered for iid, cached (libraries stay loaded).
struct IidLess {
    // The map needs only some consistent order, and the raw bytes give one because an IID is 16
    // bytes without padding.
    bool operator()(const IID& a, const IID& b) const { return std::memcmp(&a, &b, sizeof a) < 0; }
};

// A null factory, meaning that no usable library was found, is cached like any other result, so a
// registration made later goes unnoticed by a process that has already asked. The pointer returned
// is the cache's own reference, and the callers here do not release it.
IComProxyStubFactory* LibraryFactory(REFIID iid) {
    static std::mutex lock;
    // Allocated and not deleted, so the map is not torn down with the other statics and calls made
    // late during exit still find it.
    static auto* cache = new std::map<IID, IComProxyStubFactory*, IidLess>;
    {
        // The lock covers the lookup but not the loading below. A library runs its own code when
        // loaded, and if that code came back here the non-recursive mutex would deadlock.
        std::lock_guard guard(lock);
        auto it = cache->find(iid);
        if (it != cache->end())
            return it->second;
    }
    IComProxyStubFactory* factory = nullptr;
    std::string psText, library;
    CLSID ps{};
    // Each step needs the one before: the interface's key names the proxy class, the name has to
    // parse as a CLSID, and that class's InprocServer32 gives the library. The text form builds
    // the second key, while the parsed form goes to DllGetClassObject.
    if (ClassesDefault("Interface\\" + GuidText(iid) + "\\ProxyStubClsid32", &psText) &&
        SUCCEEDED(CLSIDFromString(winrt::text::ToUtf16(psText).c_str(), &ps)) &&
        ClassesDefault("CLSID\\" + psText + "\\InprocServer32", &library)) {
        if (HMODULE module = LoadLibraryA(library.c_str())) {
            auto get = reinterpret_cast<LPFNGETCLASSOBJECT>(GetProcAddress(module, "DllGetClassObject"));
            if (!get || FAILED(get(ps, IID_IComProxyStubFactory, reinterpret_cast<void**>(&factory))))
                factory = nullptr;
        }
    }
    std::lock_guard guard(lock);
    // Two threads can both get this far for one interface. emplace keeps the entry that came
    // first, the later thread releases its own factory, and both return the stored one.
    auto [it, added] = cache->emplace(iid, factory);
    if (!added && factory)
        factory->Release(); // another thread was first
    return it->second;
}

} // namespace

// object must already point to the iid interface, since the casts check nothing. The built-in
// interfaces are tested first, so a proxy library registered for one of them is not consulted.
HRESULT InvokeStub(REFIID iid, IUnknown* object, uint32_t method, ComReader& args, ComWriter& reply) {
    if (iid == IID_IClassFactory)
        return ClassFactoryStub(static_cast<IClassFactory*>(object), method, args, reply);
    if (iid == IID_ISequentialStream)
        return SequentialStreamStub(static_cast<ISequentialStream*>(object), method, args, reply);
    if (iid == IID_IStream)
        return StreamStub(static_cast<IStream*>(object), method, args, reply);
    if (iid == IID_IRunnableObject)
        return RunnableObjectStub(static_cast<IRunnableObject*>(object), method, args, reply);
    // A null factory means that no library could be found for iid, and the call fails without
    // touching the object.
    IComProxyStubFactory* factory = LibraryFactory(iid);
    if (!factory)
        return REGDB_E_IIDNOTREG;
    return factory->Invoke(iid, object, method, args, reply);
}

HRESULT CreateProxy(REFIID iid, IComChannel* channel, ComProxy** proxy) {
    *proxy = nullptr;
    if (iid == IID_IClassFactory)
        *proxy = new ClassFactoryProxy(channel);
    else if (iid == IID_ISequentialStream)
        *proxy = new SequentialStreamProxy(channel);
    else if (iid == IID_IStream)
        *proxy = new StreamProxy(channel);
    else if (iid == IID_IRunnableObject)
        *proxy = new RunnableObjectProxy(channel);
    // Still null here means that no built-in proxy matched, and the choice passes to the
    // registered library.
    if (*proxy)
        return S_OK;
    IComProxyStubFactory* factory = LibraryFactory(iid);
    if (!factory)
        return E_NOINTERFACE; // no proxy for it: to this caller the object lacks it
    return factory->CreateProxy(iid, channel, proxy);
}

} // namespace winrt::com
