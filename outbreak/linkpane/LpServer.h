// What the link control's in-process servers share: a class factory per class and the registry
// keys of a class with its ProgIDs.
#pragma once
#include "LpComObject.h"

#include <string>

template <class T> class LpClassFactory : public IClassFactory {
  public:
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (!object)
            return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            *object = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // Static for the library's life.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        T* created = new T();
        HRESULT hr = created->QueryInterface(iid, object);
        created->Release();
        return hr;
    }
    HRESULT LockServer(BOOL) override { return S_OK; }
};

struct LpClassKeys {
    CLSID clsid;
    const char* name;        // "Implementor Class"
    const char* progId;      // versioned
    const char* progIdAlone; // version-independent
    const char* progIdClsid; // the class id the versioned ProgID names, as the script gives it
    const char* typeLib;
};

// The module path of the library that holds the given address.
std::string LpModulePath(const void* address);
HRESULT LpRegisterClass(const LpClassKeys& keys, const std::string& modulePath);
HRESULT LpUnregisterClass(const LpClassKeys& keys);
// A further value under HKEY_CLASSES_ROOT\CLSID\{class}\<subKey>; name null for the default.
HRESULT LpSetClassValue(const CLSID& clsid, const std::string& subKey, const char* name,
                        const std::string& value);
std::string LpGuidText(const GUID& guid);
// Removes a key under HKEY_CLASSES_ROOT with all its subkeys; nothing when it is not there.
void LpDeleteClassesTree(const std::string& key);

// The implementors' registration: both name the same two ProgIDs, the last registration wins.
LpClassKeys LpImplementorKeys(const CLSID& clsid);
