// Test code: a local server of TestCom.Local.  Started with -Embedding, it serves its class until
// its life count ends; "register <path-of-this-program>" writes its registration.  Files in the
// root ("refuse-once", "linger-once") make it act as a stopping server.
#include "comtest/test_calc.h"
#include "winrt/registry.h"
#include "winrt/winuser.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace {

std::string Text(REFGUID g) {
    WCHAR text[40];
    StringFromGUID2(g, text, 40);
    std::string narrow;
    for (int i = 0; text[i]; ++i)
        narrow.push_back(static_cast<char>(text[i]));
    return narrow;
}

bool SetDefault(const std::string& key, const std::string& value) {
    HKEY k = nullptr;
    if (RegCreateKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr) !=
        ERROR_SUCCESS)
        return false;
    LONG rc = RegSetValueExA(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>(value.size() + 1));
    RegCloseKey(k);
    return rc == ERROR_SUCCESS;
}

bool TakeRootFile(const char* name) {
    return std::remove((std::string(WinRtGetRoot()) + "/" + name).c_str()) == 0;
}

// Refuses its first creation as a server whose life count just ended does, when the root holds a
// file "refuse-once" (which it takes away).
class RefusingOnce final : public IClassFactory {
  public:
    explicit RefusingOnce(IClassFactory& inner) : inner_(inner) {}
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            *object = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
        if (TakeRootFile("refuse-once")) {
            CoSuspendClassObjects();
            PostQuitMessage(0);
            *object = nullptr;
            return CO_E_SERVER_STOPPING;
        }
        return inner_.CreateInstance(outer, iid, object);
    }
    HRESULT LockServer(BOOL lock) override { return inner_.LockServer(lock); }

  private:
    IClassFactory& inner_;
};

// Registers the class on this thread and serves it until the life count ends; false when the
// class cannot be registered.
bool Serve(IClassFactory& factory, bool revoke) {
    CoInitialize(nullptr);
    DWORD cookie = 0;
    if (FAILED(CoRegisterClassObject(CLSID_TestLocal, &factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE,
                                     &cookie)))
        return false;
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    }
    if (revoke)
        CoRevokeClassObject(cookie);
    CoUninitialize();
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "register") == 0) {
        std::string key = "CLSID\\" + Text(CLSID_TestLocal);
        bool ok = SetDefault(key + "\\LocalServer32", std::string("\"") + argv[2] + "\" -server") &&
                  SetDefault(key + "\\ProgID", "TestCom.Local") &&
                  SetDefault("TestCom.Local\\CLSID", Text(CLSID_TestLocal));
        return ok ? 0 : 1;
    }
    if (argc < 2 || std::strcmp(argv[argc - 1], "-Embedding") != 0)
        return 2;
    static TestCalcFactory calcFactory;
    static RefusingOnce factory(calcFactory);
    if (!TakeRootFile("linger-once"))
        return Serve(factory, true) ? 0 : 3;
    // A stopping server caught at the moment a caller has read its class file: the thread that
    // registered the class has ended, its class file names this process again, and it lives on
    // until the instance ends it (a file "lingering" says so).
    bool served = false;
    std::thread([&] { served = Serve(factory, false); }).join();
    if (!served)
        return 3;
    CoResumeClassObjects();
    std::FILE* lingering = std::fopen((std::string(WinRtGetRoot()) + "/lingering").c_str(), "w");
    if (lingering)
        std::fclose(lingering);
    std::this_thread::sleep_for(std::chrono::minutes(1));
    return 0;
}
