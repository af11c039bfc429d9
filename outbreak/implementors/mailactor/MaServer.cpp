// MailActor.so's entry points as an in-process COM server.
#include "outbreak/linkpane/LpRegistryScript.h"
#include "outbreak/linkpane/LpServer.h"
#include "MaImplementor.h"

#define MA_EXPORT extern "C" __attribute__((visibility("default")))

MA_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
    static LpClassFactory<MaImplementor> factory;
    if (clsid == CLSID_MailActor)
        return factory.QueryInterface(iid, object);
    *object = nullptr;
    return CLASS_E_CLASSNOTAVAILABLE;
}

// Its dialogs live in the host's Qt: the library stays loaded.
MA_EXPORT HRESULT DllCanUnloadNow() {
    return S_FALSE;
}

MA_EXPORT HRESULT DllRegisterServer() {
    return LpRegisterFromResource(reinterpret_cast<void*>(&DllRegisterServer), 104);
}

MA_EXPORT HRESULT DllUnregisterServer() {
    return LpUnregisterClass(LpImplementorKeys(CLSID_MailActor));
}
