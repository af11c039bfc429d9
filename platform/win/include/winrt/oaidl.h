// Automation's late binding: IDispatch with its arguments block.
#pragma once
#include "winrt/oleauto.h"

typedef LONG DISPID;
typedef DWORD LCID;

// Single bits, so a caller may combine them in Invoke's flags: 0x1 | 0x2 = 0x3 asks for a method
// call or a property read.
#define DISPATCH_METHOD 0x1
#define DISPATCH_PROPERTYGET 0x2
#define DISPATCH_PROPERTYPUT 0x4
#define DISPATCH_PROPERTYPUTREF 0x8
#define DISPID_UNKNOWN (-1)
#define DISPID_PROPERTYPUT (-3)

#define DISP_E_UNKNOWNINTERFACE ((HRESULT)0x80020001)
#define DISP_E_MEMBERNOTFOUND ((HRESULT)0x80020003)
#define DISP_E_PARAMNOTFOUND ((HRESULT)0x80020004)
#define DISP_E_UNKNOWNNAME ((HRESULT)0x80020006)
#define DISP_E_BADPARAMCOUNT ((HRESULT)0x8002000E)

// rgvarg holds the arguments last first, as the caller pushes them.
struct DISPPARAMS {
    // With three positional arguments the first is rgvarg[2] and the last rgvarg[0]: argument i,
    // from 0, sits at cArgs - 1 - i.
    VARIANTARG* rgvarg;
    // Entry i names rgvarg[i], so named arguments come before positional ones; a property put
    // names its new value DISPID_PROPERTYPUT.
    DISPID* rgdispidNamedArgs;
    UINT cArgs;
    UINT cNamedArgs;
};

struct EXCEPINFO {
    WORD wCode;
    WORD wReserved;
    BSTR bstrSource;
    BSTR bstrDescription;
    BSTR bstrHelpFile;
    DWORD dwHelpContext;
    void* pvReserved;
    void* pfnDeferredFillIn;
    HRESULT scode;
};

struct ITypeInfo;

struct IDispatch : IUnknown {
    virtual HRESULT GetTypeInfoCount(UINT* count) = 0;
    virtual HRESULT GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) = 0;
    virtual HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID locale, DISPID* ids) = 0;
    virtual HRESULT Invoke(DISPID id, REFIID iid, LCID locale, WORD flags, DISPPARAMS* params,
                           VARIANT* result, EXCEPINFO* exception, UINT* argumentError) = 0;

  protected:
    // Protected and not virtual: delete through an IDispatch pointer does not compile, so holders
    // must let go with Release.
    ~IDispatch() = default;
};
