// LogProxy: the proxies and stubs of the log service's interfaces (the logging and quarantine
// interfaces of lqhost and the remote database interface of DaoWriter), registered as the proxy
// library of each interface.
#include "logcommon/com_registration.h"
#include "logcommon/log_interfaces.h"
#include "winrt/comrpc.h"

#include <dlfcn.h>
#include <string>

namespace {

using namespace logcommon;

// Arguments in order, each in the form of its type.
void Put(ComWriter& w, const WCHAR* text) {
    // A null pointer and an empty string have to stay distinct on the way; the reading side, Text,
    // gets a presence flag beside the characters for this.
    w.PutWString(text);
}
// Which Put runs is decided by the exact argument type, and that choice fixes the form on the
// wire. Changing a parameter's type in an interface can thus silently change the format, so the
// stub's matching read has to change with it.
void Put(ComWriter& w, LONG value) {
    w.PutI32(value);
}
void Put(ComWriter& w, int16_t value) {
    // Sent widened to 32 bits, since the stub reads it with GetI32 and narrows it again; an action
    // of -1 goes out as the 32-bit -1 and arrives as -1.
    w.PutI32(value);
}
void Put(ComWriter& w, ULONGLONG value) {
    w.PutU64(value);
}
void Put(ComWriter& w, DATE value) {
    w.PutDouble(value);
}
void Put(ComWriter& w, IUnknown* object) {
    // The interface id has to be the one that Object asks for when it reads the argument back,
    // here IUnknown on both sides.
    w.PutInterface(IID_IUnknown, object);
}

// Packs the arguments and makes the call, leaving the reply to the caller, who reads any out value
// from it. The comma fold writes strictly from left to right, so Send(channel, 13, db, rs, rows)
// gives the text, then two 32-bit numbers, which is the order in which the stub must read them.
template <class... Args> HRESULT SendFor(IComChannel* channel, ULONG method, ComReader& reply, Args... args) {
    ComWriter w;
    (Put(w, args), ...);
    return channel->Call(method, w, reply);
}

// For methods without out values: the reply is dropped and the channel's HRESULT is the whole
// result.
template <class... Args> HRESULT Send(IComChannel* channel, ULONG method, Args... args) {
    ComReader reply;
    return SendFor(channel, method, reply, args...);
}

// One out value: written only when the call succeeded and the reply held it.
HRESULT TakeLong(HRESULT hr, ComReader& reply, LONG* out) {
    // RemoteLogStub puts a number in the reply even when the method failed, but on a failed call
    // it isn't read, and the caller's variable keeps its old value.
    if (SUCCEEDED(hr)) {
        LONG value = reply.GetI32();
        // A reply too short for the number turns a successful call into an error, so a caller that
        // sees success can rely on the value.
        if (!reply.Ok()) {
            return RPC_X_BAD_STUB_DATA_HR;
        }
        // A null out pointer is accepted here and never reaches the server: the stub passes the
        // address of its own local variable.
        if (out) {
            *out = value;
        }
    }
    return hr;
}

// Each method sends its own slot number, counted from 3 because IUnknown's three methods come
// first. Numbers and argument order must agree with the cases of DataLogStub, as nothing on the
// wire describes the arguments.
class DataLogProxy final : public ComProxyOf<IKVGDataLog> {
  public:
    using ComProxyOf::ComProxyOf;
    HRESULT LogExchange(DATE time, const WCHAR* machine, LONG level, const WCHAR* title,
                        const WCHAR* description) override {
        return Send(channel_, 3, time, machine, level, title, description);
    }
    HRESULT SetComponent(const WCHAR* name, const WCHAR* version) override {
        return Send(channel_, 4, name, version);
    }
    HRESULT LogTrace(DATE time, const WCHAR* machine, LONG thread, const WCHAR* file, LONG line,
                     const WCHAR* function, const WCHAR* text) override {
        return Send(channel_, 5, time, machine, thread, file, line, function, text);
    }
    HRESULT BeginTransaction(LONG key) override { return Send(channel_, 6, key); }
    HRESULT EndTransaction(LONG key) override { return Send(channel_, 7, key); }
    HRESULT KeepTransaction(LONG key) override { return Send(channel_, 8, key); }
};

// The numbers here run without a gap for SetComponent, so 4 means LogTrace, while DataLogProxy
// uses 4 for SetComponent. The interface id that goes with the call is what keeps the two apart.
class DataLogKeyedProxy final : public ComProxyOf<IKVGDataLogKeyed> {
  public:
    using ComProxyOf::ComProxyOf;
    HRESULT LogExchange(ULONGLONG id, ULONGLONG n, DATE time, const WCHAR* machine, LONG level,
                        const WCHAR* title, const WCHAR* description) override {
        // The two 64-bit values must come first in every method of this class, because
        // DataLogKeyedStub reads them before it switches on the method.
        return Send(channel_, 3, id, n, time, machine, level, title, description);
    }
    HRESULT LogTrace(ULONGLONG id, ULONGLONG n, DATE time, const WCHAR* machine, LONG thread,
                     const WCHAR* file, LONG line, const WCHAR* function, const WCHAR* text) override {
        return Send(channel_, 4, id, n, time, machine, thread, file, line, function, text);
    }
    HRESULT BeginTransaction(ULONGLONG id, ULONGLONG n, LONG key) override {
        return Send(channel_, 5, id, n, key);
    }
    HRESULT EndTransaction(ULONGLONG id, ULONGLONG n, LONG key) override {
        return Send(channel_, 6, id, n, key);
    }
    HRESULT KeepTransaction(ULONGLONG id, ULONGLONG n, LONG key) override {
        return Send(channel_, 7, id, n, key);
    }
};

class LogControlProxy final : public ComProxyOf<IKVGLogControl> {
  public:
    using ComProxyOf::ComProxyOf;
    HRESULT SetLogDatabase(const WCHAR* path) override { return Send(channel_, 3, path); }
};

class QuarantineProxy final : public ComProxyOf<IKVGQuarantineVirus> {
  public:
    using ComProxyOf::ComProxyOf;
    HRESULT LogVirus(const WCHAR* number, const WCHAR* virus, const WCHAR* file, int16_t action,
                     IUnknown* data, const WCHAR* location, const WCHAR* sender,
                     const WCHAR* owner) override {
        // Of the eight arguments, action picks the 16-bit Put and data the interface Put; the stub
        // reads the fourth as a number and the fifth as an object.
        return Send(channel_, 3, number, virus, file, action, data, location, sender, owner);
    }
};

class Quarantine2Proxy final : public ComProxyOf<IKVGQuarantineVirus2> {
  public:
    using ComProxyOf::ComProxyOf;
    HRESULT LogVirusByExtent(const WCHAR* file, LONG offset) override {
        return Send(channel_, 3, file, offset);
    }
};

// The twelve methods of the first version, for both versions' proxies.
template <class I> class RemoteLogProxyOf : public ComProxyOf<I> {
  public:
    using ComProxyOf<I>::ComProxyOf;
    // In this template the base class depends on I, so the inherited member is only found through
    // this->; a plain channel_ wouldn't be looked up there.
    HRESULT AttachStreams(IUnknown* request, IUnknown* reply) override {
        return Send(this->channel_, 3, request, reply);
    }
    HRESULT Execute(const WCHAR* db) override { return Send(this->channel_, 4, db); }
    HRESULT CreateWorkspace(const WCHAR* name, const WCHAR* user, const WCHAR* password) override {
        return Send(this->channel_, 5, name, user, password);
    }
    HRESULT AddRecordGetValue(const WCHAR* db, const WCHAR* field, LONG* value) override {
        ComReader reply;
        // SendFor fills reply before TakeLong's body starts, since arguments are evaluated first,
        // and TakeLong holds it by reference; it therefore sees the filled reply.
        return TakeLong(SendFor(this->channel_, 6, reply, db, field), reply, value);
    }
    HRESULT DeleteRecords(const WCHAR* db) override { return Send(this->channel_, 7, db); }
    HRESULT LookupValue(const WCHAR* db, const WCHAR* field, LONG* value) override {
        ComReader reply;
        return TakeLong(SendFor(this->channel_, 8, reply, db, field), reply, value);
    }
    HRESULT AddRecord(const WCHAR* db) override { return Send(this->channel_, 9, db); }
    HRESULT OpenRecordSet(const WCHAR* db, LONG* recordSet) override {
        ComReader reply;
        // A failed open leaves the caller's handle variable untouched, so the HRESULT must be
        // checked before the handle is used.
        return TakeLong(SendFor(this->channel_, 10, reply, db), reply, recordSet);
    }
    HRESULT UpdateRecordSet(const WCHAR* db, LONG rs) override { return Send(this->channel_, 11, db, rs); }
    HRESULT MoveFirst(const WCHAR* db, LONG rs) override { return Send(this->channel_, 12, db, rs); }
    HRESULT Move(const WCHAR* db, LONG rs, LONG rows) override {
        return Send(this->channel_, 13, db, rs, rows);
    }
    HRESULT CloseRecordSet(const WCHAR* db, LONG rs) override { return Send(this->channel_, 14, db, rs); }
};

using RemoteLogProxy = RemoteLogProxyOf<IKVGRemoteDBLog>;

// Inherits the twelve calls with their numbers unchanged and adds 15 and 16, which works because
// the second interface extends the first. Its base is a concrete instantiation, so channel_ needs
// no this-> here.
class RemoteLog2Proxy final : public RemoteLogProxyOf<IKVGRemoteDBLog2> {
  public:
    using RemoteLogProxyOf::RemoteLogProxyOf;
    HRESULT AttachSharedMemory(LONG request, LONG reply) override {
        // The handles go as bare 32-bit numbers, and neither this proxy nor the stub duplicates
        // them, so the caller must already have made them valid in the server.
        return Send(channel_, 15, request, reply);
    }
    HRESULT GetServerProcessId(LONG* pid) override {
        ComReader reply;
        // With no arguments the fold in SendFor is empty and the request carries only the method
        // number.
        return TakeLong(SendFor(channel_, 16, reply), reply, pid);
    }
};

// A text argument as the stub hands it on: null stays null.
class Text {
  public:
    explicit Text(ComReader& in) : text_(in.GetWString(&present_)) {}
    // The pointer refers to this object's own string, so it is good only while the Text lives. In
    // the stubs that is until the end of the case, after the call; an implementation that wants
    // the text longer has to copy it.
    operator const WCHAR*() const { return present_ ? text_.c_str() : nullptr; }

  private:
    // Has to stay declared before text_. Members are initialised in declaration order, and
    // GetWString sets this flag while text_ is being built; were it declared after, its
    // initialiser would reset it to false and each text would arrive as null.
    bool present_ = false;
    std::u16string text_;
};

// An interface argument, released after the call.
class Object {
  public:
    explicit Object(ComReader& in) {
        // A failed unmarshal is passed on to the reader, so the stub's single Ok() check covers
        // objects as well as numbers and texts.
        if (FAILED(in.GetInterface(IID_IUnknown, reinterpret_cast<void**>(&p_)))) {
            in.Fail();
        }
    }
    // Runs when the stub's case is left, on the error paths too. By the usual COM rule, an
    // implementation that keeps the object past the call must take its own reference.
    ~Object() {
        if (p_) {
            p_->Release();
        }
    }
    // A copy would share the single reference, and it would be released twice.
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;
    operator IUnknown*() const { return p_; }

  private:
    IUnknown* p_ = nullptr;
};

// Reads the arguments into named locals one after the other instead of inside the call, because
// C++ doesn't fix the order in which function arguments are evaluated and the reads must follow
// the order of writing. No writer is needed, as this interface has no out values.
HRESULT DataLogStub(IKVGDataLog* o, ULONG method, ComReader& in) {
    switch (method) {
    case 3: {
        DATE time = in.GetDouble();
        Text machine(in);
        LONG level = in.GetI32();
        // Declarators in one declaration are initialised from left to right, so the title is read
        // before the description.
        Text title(in), description(in);
        // One check after the last read is enough to keep the object from being called with
        // half-read arguments, provided a reader that has failed stays failed.
        return in.Ok() ? o->LogExchange(time, machine, level, title, description) : RPC_X_BAD_STUB_DATA_HR;
    }
    case 4: {
        Text name(in), version(in);
        return in.Ok() ? o->SetComponent(name, version) : RPC_X_BAD_STUB_DATA_HR;
    }
    case 5: {
        DATE time = in.GetDouble();
        Text machine(in);
        LONG thread = in.GetI32();
        Text file(in);
        LONG line = in.GetI32();
        Text function(in), text(in);
        return in.Ok() ? o->LogTrace(time, machine, thread, file, line, function, text)
                       : RPC_X_BAD_STUB_DATA_HR;
    }
    // The three transaction actions have the same argument, so they share the reading and part
    // only at the call.
    case 6:
    case 7:
    case 8: {
        LONG key = in.GetI32();
        if (!in.Ok()) {
            return RPC_X_BAD_STUB_DATA_HR;
        }
        return method == 6   ? o->BeginTransaction(key)
               : method == 7 ? o->EndTransaction(key)
                             : o->KeepTransaction(key);
    }
    }
    return RPC_X_BAD_STUB_DATA_HR;
}

HRESULT DataLogKeyedStub(IKVGDataLogKeyed* o, ULONG method, ComReader& in) {
    // Read ahead of the switch because all five methods begin with the same pair; a new method in
    // this interface has to send the pair first as well.
    const ULONGLONG id = in.GetU64();
    const ULONGLONG n = in.GetU64();
    switch (method) {
    case 3: {
        DATE time = in.GetDouble();
        Text machine(in);
        LONG level = in.GetI32();
        Text title(in), description(in);
        return in.Ok() ? o->LogExchange(id, n, time, machine, level, title, description)
                       : RPC_X_BAD_STUB_DATA_HR;
    }
    case 4: {
        DATE time = in.GetDouble();
        Text machine(in);
        LONG thread = in.GetI32();
        Text file(in);
        LONG line = in.GetI32();
        Text function(in), text(in);
        return in.Ok() ? o->LogTrace(id, n, time, machine, thread, file, line, function, text)
                       : RPC_X_BAD_STUB_DATA_HR;
    }
    case 5:
    case 6:
    case 7: {
        LONG key = in.GetI32();
        if (!in.Ok()) {
            return RPC_X_BAD_STUB_DATA_HR;
        }
        return method == 5   ? o->BeginTransaction(id, n, key)
               : method == 6 ? o->EndTransaction(id, n, key)
                             : o->KeepTransaction(id, n, key);
    }
    }
    return RPC_X_BAD_STUB_DATA_HR;
}

HRESULT LogControlStub(IKVGLogControl* o, ULONG method, ComReader& in) {
    if (method != 3) {
        return RPC_X_BAD_STUB_DATA_HR;
    }
    Text path(in);
    return in.Ok() ? o->SetLogDatabase(path) : RPC_X_BAD_STUB_DATA_HR;
}

// The number, the order and the types of the reads mirror QuarantineProxy::LogVirus: three texts,
// the action, the object, three more texts.
HRESULT QuarantineStub(IKVGQuarantineVirus* o, ULONG method, ComReader& in) {
    if (method != 3) {
        return RPC_X_BAD_STUB_DATA_HR;
    }
    Text number(in), virus(in), file(in);
    // Undoes the widening done by the 16-bit Put; what the proxy sent fits in 16 bits, so the cast
    // loses nothing.
    int16_t action = static_cast<int16_t>(in.GetI32());
    Object data(in);
    Text location(in), sender(in), owner(in);
    return in.Ok() ? o->LogVirus(number, virus, file, action, data, location, sender, owner)
                   : RPC_X_BAD_STUB_DATA_HR;
}

HRESULT Quarantine2Stub(IKVGQuarantineVirus2* o, ULONG method, ComReader& in) {
    if (method != 3) {
        return RPC_X_BAD_STUB_DATA_HR;
    }
    Text file(in);
    LONG offset = in.GetI32();
    return in.Ok() ? o->LogVirusByExtent(file, offset) : RPC_X_BAD_STUB_DATA_HR;
}

// Serves both versions of the interface, since slots 3 to 14 are the same in each. o is always
// set; o2 is the same object seen as the second version, or null when the call came in through the
// first, and then methods 15 and 16 are refused.
HRESULT RemoteLogStub(IKVGRemoteDBLog* o, IKVGRemoteDBLog2* o2, ULONG method, ComReader& in, ComWriter& out) {
    // Starts as the error for arguments that can't be read, so the cases can return it as it is
    // and an unknown method number falls through to it at the end.
    HRESULT hr = RPC_X_BAD_STUB_DATA_HR;
    switch (method) {
    case 3: {
        Object request(in), reply(in);
        return in.Ok() ? o->AttachStreams(request, reply) : hr;
    }
    case 5: {
        Text name(in), user(in), password(in);
        return in.Ok() ? o->CreateWorkspace(name, user, password) : hr;
    }
    case 6:
    case 8: {
        Text db(in), field(in);
        if (!in.Ok()) {
            return hr;
        }
        // Starts at 0 so that a method that fails without setting it still gives the reply a
        // defined number.
        LONG value = 0;
        hr = method == 6 ? o->AddRecordGetValue(db, field, &value) : o->LookupValue(db, field, &value);
        // Written whatever the result was; the proxy reads it only after success.
        out.PutI32(value);
        return hr;
    }
    case 10: {
        Text db(in);
        if (!in.Ok()) {
            return hr;
        }
        // The object fills this local, and the handle then goes back as a number, so no pointer of
        // the client's is used in the server.
        LONG recordSet = 0;
        hr = o->OpenRecordSet(db, &recordSet);
        out.PutI32(recordSet);
        return hr;
    }
    case 4:
    case 7:
    case 9: {
        Text db(in);
        if (!in.Ok()) {
            return hr;
        }
        return method == 4 ? o->Execute(db) : method == 7 ? o->DeleteRecords(db) : o->AddRecord(db);
    }
    case 11:
    case 12:
    case 14: {
        Text db(in);
        LONG rs = in.GetI32();
        if (!in.Ok()) {
            return hr;
        }
        return method == 11   ? o->UpdateRecordSet(db, rs)
               : method == 12 ? o->MoveFirst(db, rs)
                              : o->CloseRecordSet(db, rs);
    }
    case 13: {
        Text db(in);
        // The record set is read before the row count, as Move sends them; both are plain numbers,
        // so a swap here wouldn't be noticed by the reader.
        LONG rs = in.GetI32(), rows = in.GetI32();
        return in.Ok() ? o->Move(db, rs, rows) : hr;
    }
    case 15: {
        LONG request = in.GetI32(), reply = in.GetI32();
        // The arguments have been read before o2 is tested, but an object of the first version is
        // never called with them.
        return o2 && in.Ok() ? o2->AttachSharedMemory(request, reply) : hr;
    }
    case 16: {
        // There are no arguments to read, so only the interface version has to be checked.
        if (!o2) {
            return hr;
        }
        LONG pid = 0;
        hr = o2->GetServerProcessId(&pid);
        out.PutI32(pid);
        return hr;
    }
    }
    return hr;
}

// The one factory for all interfaces of the library: CreateProxy builds the client's side and
// Invoke runs the server's. A new interface needs a branch in both and a row in kInterfaces;
// without the row it would work but not be registered.
class LogProxyStub final : public IComProxyStubFactory {
  public:
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IUnknown || iid == IID_IComProxyStubFactory) {
            *object = static_cast<IComProxyStubFactory*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // The counts are constants because the factory is a static object that is never deleted;
    // Release answers 1, so no caller sees the count reach 0.
    ULONG AddRef() override { return 2; } // lives as long as the library
    ULONG Release() override { return 1; }

    // Exact ids are compared, so asking for the first remote interface gives a proxy without
    // methods 15 and 16, even if the server's object has both versions.
    HRESULT CreateProxy(REFIID iid, IComChannel* channel, ComProxy** proxy) override {
        if (iid == IID_IKVGDataLog) {
            *proxy = new DataLogProxy(channel);
        } else if (iid == IID_IKVGDataLogKeyed) {
            *proxy = new DataLogKeyedProxy(channel);
        } else if (iid == IID_IKVGLogControl) {
            *proxy = new LogControlProxy(channel);
        } else if (iid == IID_IKVGQuarantineVirus) {
            *proxy = new QuarantineProxy(channel);
        } else if (iid == IID_IKVGQuarantineVirus2) {
            *proxy = new Quarantine2Proxy(channel);
        } else if (iid == IID_IKVGRemoteDBLog) {
            *proxy = new RemoteLogProxy(channel);
        } else if (iid == IID_IKVGRemoteDBLog2) {
            *proxy = new RemoteLog2Proxy(channel);
        } else {
            *proxy = nullptr;
            return E_NOINTERFACE;
        }
        return S_OK;
    }

    // The static casts are valid only if object is already the pointer for iid, as obtained by
    // QueryInterface for that id; an IUnknown pointer from another interface of the same object
    // would lead to the wrong slots.
    HRESULT Invoke(REFIID iid, IUnknown* object, ULONG method, ComReader& in, ComWriter& out) override {
        if (iid == IID_IKVGDataLog) {
            return DataLogStub(static_cast<IKVGDataLog*>(object), method, in);
        }
        if (iid == IID_IKVGDataLogKeyed) {
            return DataLogKeyedStub(static_cast<IKVGDataLogKeyed*>(object), method, in);
        }
        if (iid == IID_IKVGLogControl) {
            return LogControlStub(static_cast<IKVGLogControl*>(object), method, in);
        }
        if (iid == IID_IKVGQuarantineVirus) {
            return QuarantineStub(static_cast<IKVGQuarantineVirus*>(object), method, in);
        }
        if (iid == IID_IKVGQuarantineVirus2) {
            return Quarantine2Stub(static_cast<IKVGQuarantineVirus2*>(object), method, in);
        }
        if (iid == IID_IKVGRemoteDBLog) {
            return RemoteLogStub(static_cast<IKVGRemoteDBLog*>(object), nullptr, method, in, out);
        }
        if (iid == IID_IKVGRemoteDBLog2) {
            auto* v2 = static_cast<IKVGRemoteDBLog2*>(object);
            // The same pointer goes in twice: as its base for the common methods, and as itself to
            // open up methods 15 and 16.
            return RemoteLogStub(v2, v2, method, in, out);
        }
        return E_NOINTERFACE;
    }
};

LogProxyStub proxyStub;

struct Carried {
    const IID* iid;
    const char* name;
};
// Drives both registration and removal, so the two always deal with the same interfaces. The names
// are only the readable default values of the keys; the id is what identifies an interface.
const Carried kInterfaces[] = {
    {&IID_IKVGDataLog, "IKVGDataLog"},
    {&IID_IKVGDataLogKeyed, "IKVGDataLogKeyed"},
    {&IID_IKVGLogControl, "IKVGLogControl"},
    {&IID_IKVGQuarantineVirus, "IKVGQuarantineVirus"},
    {&IID_IKVGQuarantineVirus2, "IKVGQuarantineVirus2"},
    {&IID_IKVGRemoteDBLog, "IKVGRemoteDBLog"},
    {&IID_IKVGRemoteDBLog2, "IKVGRemoteDBLog2"},
};

std::string OwnPath() {
    Dl_info info{};
    // Asks the loader which file holds this function's address, which gives the library's path and
    // not that of the program that loaded it. If the lookup fails, info stays zeroed and the
    // result is an empty string.
    dladdr(reinterpret_cast<void*>(&OwnPath), &info);
    return info.dli_fname ? info.dli_fname : "";
}

} // namespace

extern "C" HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
    // This class id has the same value as IID_IKVGDataLog; it is also what DllRegisterServer
    // writes as the proxy class of each interface, so the runtime comes here for all of them.
    if (clsid == CLSID_LogProxy) {
        return proxyStub.QueryInterface(iid, object);
    }
    *object = nullptr;
    return CLASS_E_CLASSNOTAVAILABLE;
}

extern "C" HRESULT DllCanUnloadNow() {
    return S_FALSE; // proxies of this library may live in the runtime until the process ends
}

// Registers the factory's class with the library's path, then points each interface at that class.
// For the first row the key is Interface\{4D9B9E90-676A-11D3-A0B6-00105A723493}, with the class id
// under its ProxyStubClsid32 subkey.
extern "C" HRESULT DllRegisterServer() {
    std::string path = OwnPath();
    std::string ps = GuidText(CLSID_LogProxy);
    // An empty path stops registration before any key is written, since a class without a library
    // path couldn't be loaded.
    bool ok = !path.empty() && SetClassesDefault("CLSID\\" + ps, "PSFactoryBuffer") &&
              SetClassesDefault("CLSID\\" + ps + "\\InprocServer32", path);
    for (const Carried& c : kInterfaces) {
        std::string key = "Interface\\" + GuidText(*c.iid);
        // Once a write has failed, ok stays false and the short circuit skips the remaining
        // writes; the loop merely runs out, and the result is E_FAIL.
        ok = ok && SetClassesDefault(key, c.name) && SetClassesDefault(key + "\\ProxyStubClsid32", ps);
    }
    return ok ? S_OK : E_FAIL;
}

// Succeeds also when nothing or only part was registered, because removing a missing key is no
// failure. The subkeys, such as ProxyStubClsid32 and InprocServer32, go with their parent keys.
extern "C" HRESULT DllUnregisterServer() {
    for (const Carried& c : kInterfaces) {
        DeleteClassesTree("Interface\\" + GuidText(*c.iid));
    }
    DeleteClassesTree("CLSID\\" + GuidText(CLSID_LogProxy));
    return S_OK;
}
