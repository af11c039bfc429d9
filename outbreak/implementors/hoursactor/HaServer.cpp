// HoursActor.so's entry points as an in-process COM server.
#include "outbreak/linkpane/LpRegistryScript.h"
#include "outbreak/linkpane/LpServer.h"
#include "HaImplementor.h"

#define HA_EXPORT extern "C" __attribute__((visibility("default")))

HA_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
    static LpClassFactory<HaImplementor> factory;
    if (clsid == CLSID_HoursActor)
        return factory.QueryInterface(iid, object);
    *object = nullptr;
    return CLASS_E_CLASSNOTAVAILABLE;
}

// Its dialogs live in the host's Qt: the library stays loaded.
HA_EXPORT HRESULT DllCanUnloadNow() {
    return S_FALSE;
}

HA_EXPORT HRESULT DllRegisterServer() {
    return LpRegisterFromResource(reinterpret_cast<void*>(&DllRegisterServer), 104);
}

HA_EXPORT HRESULT DllUnregisterServer() {
    return LpUnregisterClass(LpImplementorKeys(CLSID_HoursActor));
}
