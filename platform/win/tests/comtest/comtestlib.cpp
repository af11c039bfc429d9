// Test code: an in-process server library that also carries the proxy and stub of ITestCalc.
#include "test_calc.h"
#include "winrt/msiquery.h"
#include "winrt/registry.h"
#include "winrt/winuser.h"

#include <dlfcn.h>
#include <string>

namespace {

// Client half of the marshalling: each method packs its inputs in order, sends them under a method
// number and unpacks the reply. Numbers and order must match the cases of CalcProxyStub::Invoke.
// They start at 3 because IUnknown's three methods take slots 0 to 2.
class CalcProxy final : public ComProxyOf<ITestCalc> {
  public:
    using ComProxyOf::ComProxyOf;
    HRESULT Add(LONG a, LONG b, LONG* sum) override {
        ComWriter args;
        args.PutI32(a);
        args.PutI32(b);
        ComReader reply;
        HRESULT hr = channel_->Call(3, args, reply);
        // On failure the reply is not read and the caller's sum keeps its old value.
        if (SUCCEEDED(hr))
            *sum = reply.GetI32();
        return hr;
    }
    HRESULT Echo(BSTR text, BSTR* copy) override {
        ComWriter args;
        args.PutBstr(text);
        ComReader reply;
        // The copy is set to null when the call fails, so the caller can free it in either case.
        HRESULT hr = channel_->Call(4, args, reply);
        *copy = SUCCEEDED(hr) ? reply.GetBstr() : nullptr;
        return hr;
    }
    HRESULT Where(LONG* processId, LONG* threadId) override {
        ComWriter args;
        ComReader reply;
        HRESULT hr = channel_->Call(5, args, reply);
        // The reads must follow the order in which the stub writes: process id first, then thread
        // id.
        if (SUCCEEDED(hr)) {
            *processId = reply.GetI32();
            *threadId = reply.GetI32();
        }
        return hr;
    }
    HRESULT ReadAll(IStream* stream, LONG* bytes) override {
        ComWriter args;
        // The stream goes over as an interface, not as its contents; the callee reads from it
        // during the call.
        args.PutInterface(IID_IStream, stream);
        ComReader reply;
        HRESULT hr = channel_->Call(6, args, reply);
        if (SUCCEEDED(hr))
            *bytes = reply.GetI32();
        return hr;
    }
    HRESULT Quit() override {
        ComWriter args;
        ComReader reply;
        return channel_->Call(7, args, reply);
    }
    HRESULT Round(const VARIANT* in, VARIANT* out) override {
        ComWriter args;
        // A variant that cannot be packed is refused before anything is sent, and out is then left
        // untouched.
        if (!args.PutVariant(*in))
            return DISP_E_BADVARTYPE;
        ComReader reply;
        HRESULT hr = channel_->Call(8, args, reply);
        // Initialising out before the result is checked lets the caller clear it even after a
        // failed call.
        VariantInit(out);
        if (SUCCEEDED(hr) && !reply.GetVariant(out))
            return RPC_X_BAD_STUB_DATA_HR;
        return hr;
    }
    HRESULT PeekMapping(ULONG handle, ULONG* first) override {
        ComWriter args;
        // The handle crosses as a plain number and is not duplicated here, so it must mean the
        // same thing to the callee.
        args.PutU32(handle);
        ComReader reply;
        HRESULT hr = channel_->Call(9, args, reply);
        if (SUCCEEDED(hr))
            *first = reply.GetU32();
        return hr;
    }
};

class CalcProxyStub final : public IComProxyStubFactory {
  public:
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IUnknown || iid == IID_IComProxyStubFactory) {
            *object = static_cast<IComProxyStubFactory*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // The object is a global that no reference count destroys, so fixed non-zero counts are enough
    // and QueryInterface need not call AddRef.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT CreateProxy(REFIID iid, IComChannel* channel, ComProxy** proxy) override {
        if (iid != IID_ITestCalc)
            return E_NOINTERFACE;
        *proxy = new CalcProxy(channel);
        return S_OK;
    }
    // Server half: it unpacks the arguments, calls the real object and packs the results. Results
    // are written even when the method failed, since the proxy reads them only on success.
    HRESULT Invoke(REFIID iid, IUnknown* object, ULONG method, ComReader& in, ComWriter& out) override {
        if (iid != IID_ITestCalc)
            return E_NOINTERFACE;
        // A plain cast is enough only if object already points to the interface named by iid; no
        // QueryInterface is made here.
        auto* calc = static_cast<ITestCalc*>(object);
        // This result stays for a method number without a case.
        HRESULT hr = E_NOTIMPL;
        switch (method) {
        case 3: {
            // Declarators are evaluated from left to right, so a is read before b. For Add(2, 3)
            // the reader yields 2, then 3, and 5 goes back. Reading inside the call's argument
            // list would not fix that order.
            LONG a = in.GetI32(), b = in.GetI32(), sum = 0;
            hr = calc->Add(a, b, &sum);
            out.PutI32(sum);
            break;
        }
        case 4: {
            BSTR text = in.GetBstr();
            BSTR copy = nullptr;
            hr = calc->Echo(text, &copy);
            out.PutBstr(copy);
            // Both strings belong to the stub once the reply is packed; SysFreeString accepts
            // null, so a failed Echo needs no special case.
            SysFreeString(text);
            SysFreeString(copy);
            break;
        }
        case 5: {
            LONG pid = 0, tid = 0;
            hr = calc->Where(&pid, &tid);
            out.PutI32(pid);
            out.PutI32(tid);
            break;
        }
        case 6: {
            IStream* stream = nullptr;
            hr = in.GetInterface(IID_IStream, reinterpret_cast<void**>(&stream));
            // A null stream can unpack successfully, so it is caught separately before ReadAll
            // could use it.
            if (FAILED(hr) || !stream)
                return FAILED(hr) ? hr : E_POINTER;
            LONG bytes = 0;
            hr = calc->ReadAll(stream, &bytes);
            // Gives back the reference obtained by unpacking the interface.
            stream->Release();
            out.PutI32(bytes);
            break;
        }
        case 7:
            hr = calc->Quit();
            break;
        case 8: {
            VARIANT value, copy;
            if (!in.GetVariant(&value))
                return RPC_X_BAD_STUB_DATA_HR;
            hr = calc->Round(&value, &copy);
            out.PutVariant(copy);
            VariantClear(&value);
            VariantClear(&copy);
            break;
        }
        case 9: {
            ULONG handle = in.GetU32(), first = 0;
            hr = calc->PeekMapping(handle, &first);
            out.PutU32(first);
            break;
        }
        }
        // Bad input noticed by the reader outranks the method's own result.
        return in.Ok() ? hr : RPC_X_BAD_STUB_DATA_HR;
    }
};

TestCalcFactory factory;
CalcProxyStub proxyStub;

std::string Text(REFGUID g) {
    // A GUID in braces takes 38 characters plus the terminator, so 40 is enough. It is all ASCII,
    // so the narrowing loses nothing.
    WCHAR text[40];
    StringFromGUID2(g, text, 40);
    std::string narrow;
    for (int i = 0; text[i]; ++i)
        narrow.push_back(static_cast<char>(text[i]));
    return narrow;
}

std::string OwnPath() {
    Dl_info info{};
    // Looking up the address of a function in this library yields the file it was loaded from,
    // whatever its name or place.
    dladdr(reinterpret_cast<void*>(&OwnPath), &info);
    return info.dli_fname ? info.dli_fname : "";
}

bool SetDefault(const std::string& key, const std::string& value) {
    HKEY k = nullptr;
    if (RegCreateKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr) !=
        ERROR_SUCCESS)
        return false;
    // A null value name addresses the key's default value; the size counts the terminator.
    LONG rc = RegSetValueExA(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>(value.size() + 1));
    RegCloseKey(k);
    return rc == ERROR_SUCCESS;
}

// Subkeys go first, because RegDeleteKeyW refuses a key that still has some. A key that cannot be
// opened is silently skipped.
void DeleteTree(const std::string& key) {
    HKEY k = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_ALL_ACCESS, &k) != ERROR_SUCCESS)
        return;
    for (;;) {
        WCHAR name[256];
        // The call overwrites length with the length of the name, so it is set again on each
        // round.
        DWORD length = 256;
        // The index stays 0 because each deletion moves the next subkey to the front.
        if (RegEnumKeyExW(k, 0, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        std::string sub;
        for (DWORD i = 0; i < length; ++i)
            sub.push_back(static_cast<char>(name[i]));
        DeleteTree(key + "\\" + sub);
    }
    RegCloseKey(k);
    // Splits the path at its last backslash: A\B\C gives parent A\B and leaf C. Without a
    // backslash, as in TestCom.Inproc, the parent is empty and the whole key is the leaf.
    size_t slash = key.rfind('\\');
    std::u16string parent, leaf;
    for (char c : key.substr(0, slash == std::string::npos ? 0 : slash))
        parent.push_back(static_cast<char16_t>(c));
    for (char c : key.substr(slash == std::string::npos ? 0 : slash + 1))
        leaf.push_back(static_cast<char16_t>(c));
    // A top-level key is deleted straight from the predefined root, which was not opened here and
    // so is not closed.
    HKEY p = HKEY_CLASSES_ROOT;
    if (!parent.empty() &&
        RegOpenKeyExW(HKEY_CLASSES_ROOT, parent.c_str(), 0, KEY_ALL_ACCESS, &p) != ERROR_SUCCESS)
        return;
    RegDeleteKeyW(p, leaf.c_str());
    if (p != HKEY_CLASSES_ROOT)
        RegCloseKey(p);
}

} // namespace

// One library serves two classes: the test object's factory and the factory for proxies and stubs.
extern "C" HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
    if (clsid == CLSID_TestInproc)
        return factory.QueryInterface(iid, object);
    if (clsid == CLSID_TestCalcPS)
        return proxyStub.QueryInterface(iid, object);
    *object = nullptr;
    return CLASS_E_CLASSNOTAVAILABLE;
}

extern "C" HRESULT DllRegisterServer() {
    std::string path = OwnPath();
    // The chain stops at the first failure and leaves the earlier entries in place. A proxy is
    // found from the interface id through ProxyStubClsid32 to a class id, whose InprocServer32
    // names this same library.
    bool ok = !path.empty() && SetDefault("CLSID\\" + Text(CLSID_TestInproc) + "\\InprocServer32", path) &&
              SetDefault("CLSID\\" + Text(CLSID_TestInproc) + "\\ProgID", "TestCom.Inproc") &&
              SetDefault("TestCom.Inproc\\CLSID", Text(CLSID_TestInproc)) &&
              SetDefault("CLSID\\" + Text(CLSID_TestCalcPS) + "\\InprocServer32", path) &&
              SetDefault("Interface\\" + Text(IID_ITestCalc), "ITestCalc") &&
              SetDefault("Interface\\" + Text(IID_ITestCalc) + "\\ProxyStubClsid32", Text(CLSID_TestCalcPS));
    return ok ? S_OK : E_FAIL;
}

// Keys that are already gone are skipped, so unregistering twice also succeeds.
extern "C" HRESULT DllUnregisterServer() {
    DeleteTree("CLSID\\" + Text(CLSID_TestInproc));
    DeleteTree("TestCom.Inproc");
    DeleteTree("CLSID\\" + Text(CLSID_TestCalcPS));
    DeleteTree("Interface\\" + Text(IID_ITestCalc));
    return S_OK;
}

// A custom action: notes the property DBINSTALLNAME in the debug output; fails without it.
extern "C" UINT TestAction(MSIHANDLE session) {
    char value[300];
    DWORD length = sizeof value;
    // On success length excludes the terminator, so 0 means an empty property. A value too long
    // for the buffer is reported as an error and fails the action too.
    if (MsiGetPropertyA(session, "DBINSTALLNAME", value, &length) != ERROR_SUCCESS || length == 0)
        return ERROR_INSTALL_FAILURE;
    OutputDebugStringA((std::string("DBINSTALLNAME=") + value).c_str());
    return ERROR_SUCCESS;
}
