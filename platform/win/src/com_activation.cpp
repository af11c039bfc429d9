// Activation: class objects this process registered, in-process libraries, local servers; the
// activation service that other processes call; the server's life count; inter-thread marshalling.
#include "com_local_server.h"
#include "com_registry.h"
#include "com_proxy.h"
#include "winrt/libloader.h"
#include "winrt/registry.h"

#include "file_text.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace winrt::com {
namespace {

// Finds or supplies the factories of COM classes and tracks how long a server process is needed.
// Registered factories sit in one list behind a mutex; CoGetClassObject searches it before the
// registry, and ServiceCall searches it for requests from other processes. Suspending a
// registration closes it to both and withdraws its publication; the life count does this on
// reaching zero, before it posts a quit to the thread that registered first. The last two
// functions pass an interface between threads of this process as a fixed 28-byte reference in a
// stream.
struct Registration {
    DWORD cookie;
    CLSID clsid;
    IUnknown* factory; // one reference
    DWORD context;
    DWORD flags;
    bool suspended;
    bool used;
    bool published; // the class file names this process
};

struct Classes {
    std::mutex lock;
    std::vector<Registration> registrations;
    DWORD nextCookie = 1;
    std::shared_ptr<ThreadQueue> apartment; // of the thread that registered first
    DWORD mainThread = 0;
    bool haveMain = false;
};

// The object is never deleted, so it can still be used while static objects are being destroyed at
// exit.
Classes& TheClasses() {
    static Classes* classes = new Classes;
    return *classes;
}

std::atomic<LONG> serverCount{0};

// A class object this process registered for one of the contexts.
IUnknown* OwnClassObject(REFCLSID clsid, DWORD context) {
    Classes& c = TheClasses();
    std::lock_guard guard(c.lock);
    for (Registration& r : c.registrations) {
        if (r.clsid == clsid && (r.context & context) && !r.suspended) {
            // The reference is taken under the lock; otherwise a CoRevokeClassObject on another
            // thread could release the last one first.
            r.factory->AddRef();
            return r.factory;
        }
    }
    return nullptr;
}

HRESULT InprocClassObject(const std::string& library, REFCLSID clsid, REFIID iid, void** object) {
    HMODULE module = LoadLibraryA(library.c_str()); // stays loaded: its objects may outlive any count
    if (!module)
        return HRESULT_FROM_WIN32(GetLastError());
    auto get = reinterpret_cast<LPFNGETCLASSOBJECT>(GetProcAddress(module, "DllGetClassObject"));
    if (!get)
        return CO_E_ERRORINDLL;
    return get(clsid, iid, object);
}

// Called with the Classes lock held, as is Unpublish. The published flag takes the result, so a
// registration whose publishing failed is tried again by the next CoResumeClassObjects.
void Publish(Registration& r) {
    if (!(r.context & CLSCTX_LOCAL_SERVER) || r.suspended || r.published)
        return;
    r.published = PublishClass(r.clsid);
}

void Unpublish(Registration& r) {
    if (r.published)
        UnpublishClass(r.clsid);
    r.published = false;
}

} // namespace

HRESULT ServiceCall(uint32_t method, ComReader& args, ComWriter& reply) {
    if (method != kServiceGetClassObject)
        return RPC_X_BAD_STUB_DATA_HR;
    CLSID clsid = args.GetGuid();
    IID iid = args.GetGuid();
    if (!args.Ok())
        return RPC_X_BAD_STUB_DATA_HR;
    IUnknown* factory = nullptr;
    {
        Classes& c = TheClasses();
        std::lock_guard guard(c.lock);
        for (Registration& r : c.registrations) {
            if (r.clsid != clsid || !(r.context & CLSCTX_LOCAL_SERVER))
                continue;
            // The first local-server registration of the class decides; a suspended or spent one
            // ends the search even if a later one could serve.
            if (r.suspended || (r.flags == REGCLS_SINGLEUSE && r.used))
                return CO_E_SERVER_STOPPING;
            // Marking and withdrawing happen under the lock, so two callers at once cannot both
            // get a single-use factory.
            if (r.flags == REGCLS_SINGLEUSE) {
                r.used = true;
                Unpublish(r);
            }
            factory = r.factory;
            factory->AddRef();
            break;
        }
    }
    if (!factory)
        return CO_E_OBJNOTREG;
    void* itf = nullptr;
    // Factory code runs outside the lock, since it may call back into functions here that take the
    // same non-recursive mutex.
    HRESULT hr = factory->QueryInterface(iid, &itf);
    factory->Release();
    if (SUCCEEDED(hr)) {
        reply.PutInterface(iid, static_cast<IUnknown*>(itf));
        static_cast<IUnknown*>(itf)->Release();
    }
    return hr;
}

std::shared_ptr<ThreadQueue> ServiceApartment() {
    Classes& c = TheClasses();
    std::lock_guard guard(c.lock);
    return c.apartment;
}

} // namespace winrt::com

using namespace winrt::com;

// The first source that matches settles the result: with the in-process and local-server bits both
// set and both keys present, the library is used, and its failure to load is returned without
// trying the server.
HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void*, REFIID iid, void** object) {
    if (!object)
        return E_INVALIDARG;
    *object = nullptr;
    if (IUnknown* own = OwnClassObject(clsid, context)) {
        HRESULT hr = own->QueryInterface(iid, object);
        own->Release();
        return hr;
    }
    std::string key = "CLSID\\" + GuidText(clsid);
    std::string value;
    if ((context & CLSCTX_INPROC_SERVER) && ClassesDefault(key + "\\InprocServer32", &value))
        return InprocClassObject(value, clsid, iid, object);
    if ((context & CLSCTX_INPROC_HANDLER) && ClassesDefault(key + "\\InprocHandler32", &value))
        return InprocClassObject(value, clsid, iid, object);
    if ((context & (CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)) &&
        ClassesDefault(key + "\\LocalServer32", &value))
        return LocalClassObject(clsid, value, iid, object);
    return REGDB_E_CLASSNOTREG;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** object) {
    if (!object)
        return E_INVALIDARG;
    *object = nullptr;
    // A server whose life count ended between handing out its class object and the creation
    // refuses it; the class is suspended there by then, so the next try starts another server.
    constexpr int kStoppingRetries = 3;
    // This starting value lets the loop begin; attempts 0 to 3 make at most four tries.
    HRESULT hr = CO_E_SERVER_STOPPING;
    for (int attempt = 0; attempt <= kStoppingRetries && hr == CO_E_SERVER_STOPPING; ++attempt) {
        IClassFactory* factory = nullptr;
        hr = CoGetClassObject(clsid, context, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
        // Only a refusal by CreateInstance is tried again; a failed lookup ends the call, whatever
        // its code.
        if (FAILED(hr))
            return hr;
        hr = factory->CreateInstance(outer, iid, object);
        factory->Release();
    }
    return hr;
}

HRESULT OleRun(IUnknown* object) {
    if (!object)
        return E_INVALIDARG;
    IRunnableObject* runnable = nullptr;
    if (FAILED(object->QueryInterface(IID_IRunnableObject, reinterpret_cast<void**>(&runnable))))
        return S_OK; // an object without a running state is always running
    HRESULT hr = runnable->Run(nullptr);
    runnable->Release();
    return hr;
}

HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* factory, DWORD context, DWORD flags, DWORD* cookie) {
    if (!factory || !cookie)
        return E_INVALIDARG;
    // Listening must work before Publish names this process as one that serves the class.
    if ((context & CLSCTX_LOCAL_SERVER) && !EnsureListening())
        return E_FAIL;
    Classes& c = TheClasses();
    std::lock_guard guard(c.lock);
    factory->AddRef();
    // REGCLS_SUSPENDED moves into its own field, so that ServiceCall can compare flags with
    // REGCLS_SINGLEUSE by equality.
    Registration r{
        c.nextCookie++, clsid, factory, context, flags & ~REGCLS_SUSPENDED, (flags & REGCLS_SUSPENDED) != 0,
        false,          false};
    if (!c.haveMain) {
        c.haveMain = true;
        c.mainThread = GetCurrentThreadId();
        c.apartment = CurrentApartment();
        CurrentQueue(); // WM_QUIT at the end of the life count needs it
    }
    // Has to come before push_back, which stores a copy: a published flag set on r afterwards
    // would be lost, and Unpublish would then do nothing.
    Publish(r);
    c.registrations.push_back(r);
    *cookie = r.cookie;
    return S_OK;
}

HRESULT CoRevokeClassObject(DWORD cookie) {
    Classes& c = TheClasses();
    IUnknown* factory = nullptr;
    {
        std::lock_guard guard(c.lock);
        for (auto it = c.registrations.begin(); it != c.registrations.end(); ++it) {
            if (it->cookie != cookie)
                continue;
            Unpublish(*it);
            factory = it->factory;
            c.registrations.erase(it);
            break;
        }
    }
    if (!factory)
        return CO_E_OBJNOTREG;
    // Drops the reference taken at registration, after the lock is gone, as the factory's
    // destructor may call back into this code.
    factory->Release();
    return S_OK;
}

HRESULT CoResumeClassObjects(void) {
    Classes& c = TheClasses();
    std::lock_guard guard(c.lock);
    for (Registration& r : c.registrations) {
        r.suspended = false;
        Publish(r);
    }
    return S_OK;
}

HRESULT CoSuspendClassObjects(void) {
    Classes& c = TheClasses();
    std::lock_guard guard(c.lock);
    for (Registration& r : c.registrations) {
        r.suspended = true;
        Unpublish(r);
    }
    return S_OK;
}

ULONG CoAddRefServerProcess(void) {
    return static_cast<ULONG>(++serverCount);
}

// Going from 1 to 0 suspends the classes first, so that new requests are refused before the main
// thread is told to quit. A call that takes the count below zero resets it and returns 0 without
// posting a quit.
ULONG CoReleaseServerProcess(void) {
    LONG left = --serverCount;
    if (left < 0) {
        serverCount = 0;
        return 0;
    }
    if (left == 0) {
        // Takes the lock itself, so it must be called before the guard below, not under it.
        CoSuspendClassObjects();
        Classes& c = TheClasses();
        DWORD main = 0;
        {
            std::lock_guard guard(c.lock);
            main = c.haveMain ? c.mainThread : 0;
        }
        if (main) {
            if (auto queue = QueueOf(main))
                queue->PostQuit(0);
        }
    }
    return static_cast<ULONG>(left);
}

HRESULT CoDisconnectObject(IUnknown* object, DWORD) {
    if (!object)
        return E_INVALIDARG;
    DisconnectExport(object);
    return S_OK;
}

HRESULT CoMarshalInterThreadInterfaceInStream(REFIID iid, IUnknown* object, LPSTREAM* stream) {
    if (!object || !stream)
        return E_INVALIDARG;
    *stream = nullptr;
    ObjectRef ref;
    HRESULT hr = Export(object, iid, SelfPid(), CurrentApartment(), &ref);
    if (FAILED(hr))
        return hr;
    IStream* s = nullptr;
    CreateStreamOnHGlobal(nullptr, TRUE, &s);
    // Process id at 0 (4 bytes), object id at 4 (8), interface id at 12 (16), 28 in all;
    // CoGetInterfaceAndReleaseStream reads the same offsets.
    uint8_t bytes[28];
    std::memcpy(bytes, &ref.pid, 4);
    std::memcpy(bytes + 4, &ref.objectId, 8);
    std::memcpy(bytes + 12, &ref.iid, 16);
    s->Write(bytes, sizeof bytes, nullptr);
    LARGE_INTEGER zero{};
    // Reading starts at the current position, which the write left at the end.
    s->Seek(zero, STREAM_SEEK_SET, nullptr);
    *stream = s;
    return S_OK;
}

HRESULT CoGetInterfaceAndReleaseStream(LPSTREAM stream, REFIID iid, void** object) {
    if (!stream || !object)
        return E_INVALIDARG;
    *object = nullptr;
    uint8_t bytes[28];
    ULONG read = 0;
    HRESULT hr = stream->Read(bytes, sizeof bytes, &read);
    // The stream is used up whether or not its data is valid, so the caller must not release it
    // again; only the E_INVALIDARG return leaves it held.
    stream->Release();
    if (FAILED(hr) || read != sizeof bytes)
        return RPC_E_INVALID_DATA;
    ObjectRef ref;
    std::memcpy(&ref.pid, bytes, 4);
    std::memcpy(&ref.objectId, bytes + 4, 8);
    std::memcpy(&ref.iid, bytes + 12, 16);
    if (ref.pid != SelfPid())
        return RPC_E_INVALID_DATA;
    return Unmarshal(ref, iid, object);
}
