// Facts about automation value types that the arrays and the call form share.
#pragma once
#include "winrt/oleauto.h"

namespace winrt::com {

// The size of a number type's value (VT_BOOL, VT_DATE, VT_ERROR and VT_CY included); 0 for others.
inline ULONG ScalarSize(VARTYPE type) {
    switch (type) {
    case VT_I1:
    case VT_UI1:
        return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
        return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR:
        return 4;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_DATE:
    case VT_CY:
        return 8;
    default:
        return 0;
    }
}

} // namespace winrt::com
