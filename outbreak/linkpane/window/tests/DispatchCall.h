// Calls through IDispatch by DISPID with the arguments in call order, as automation passes them.
#pragma once
#include "winrt/oaidl.h"

#include <vector>

// Lets tests list arguments in call order and turns them round for Invoke, which expects the last
// one first: {a, b} is passed as {b, a}. A property put must also name its value
// DISPID_PROPERTYPUT, hence the one named argument for that flag.
inline HRESULT DispatchCall(IDispatch* dispatch, DISPID id, WORD flags, std::vector<VARIANT> args,
                            VARIANT* result = nullptr) {
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{reversed.data(), flags == DISPATCH_PROPERTYPUT ? &named : nullptr,
                      static_cast<UINT>(reversed.size()), flags == DISPATCH_PROPERTYPUT ? 1u : 0u};
    return dispatch->Invoke(id, IID_NULL, 0, flags, &params, result, nullptr, nullptr);
}

// Borrows the string without copying it; the caller still frees it.
inline VARIANT BstrArg(BSTR text) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = text;
    return v;
}

inline VARIANT LongArg(LONG n) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = n;
    return v;
}
