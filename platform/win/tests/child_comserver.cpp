// Test code: a local server of TestCom.Local.  Started with -Embedding, it serves its class until
// its life count ends; "register <path-of-this-program>" writes its registration.
#include "comtest/test_calc.h"
#include "winrt/registry.h"
#include "winrt/winuser.h"

#include <cstdio>
#include <cstring>
#include <string>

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
        if (std::remove((std::string(WinRtGetRoot()) + "/refuse-once").c_str()) == 0) {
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
    CoInitialize(nullptr);
    static TestCalcFactory calcFactory;
    static RefusingOnce factory(calcFactory);
    DWORD cookie = 0;
    if (FAILED(CoRegisterClassObject(CLSID_TestLocal, &factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE,
                                     &cookie)))
        return 3;
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    }
    CoRevokeClassObject(cookie);
    CoUninitialize();
    return 0;
}
