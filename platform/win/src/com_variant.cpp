// VARIANT: clear, copy and the conversions the servers use.
#include "winrt/oleauto.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "file_text.h"

namespace {

// Manages the lifetime of VARIANT values and converts them between numbers, text and empty. A
// conversion first reads the source into a double, a 64-bit integer or both, then writes the
// requested type from whichever fits, with a range check for integers. VariantChangeType filters
// the type pairs and builds its result in a local, so the target changes only after success.
// Copying likewise finishes the duplicate before the target's old content is released. This
// predicate decides which types may be conversion targets besides text and empty.
bool IsNumber(VARTYPE vt) {
    switch (vt) {
    case VT_I1:
    case VT_I2:
    case VT_I4:
    case VT_I8:
    case VT_INT:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_UI8:
    case VT_UINT:
    case VT_R4:
    case VT_R8:
    case VT_DATE:
    case VT_BOOL:
    case VT_ERROR:
        return true;
    default:
        return false;
    }
}

// The value as a double (whole numbers up to 2^53 exactly) and as a 64-bit integer.
bool ReadNumber(const VARIANT& v, double* real, long long* whole, bool* isReal) {
    *isReal = false;
    switch (v.vt) {
    case VT_I1:
        *whole = v.cVal;
        break;
    case VT_I2:
        *whole = v.iVal;
        break;
    case VT_I4:
        *whole = v.lVal;
        break;
    case VT_ERROR:
        *whole = v.scode;
        break;
    case VT_INT:
        *whole = v.intVal;
        break;
    case VT_I8:
        *whole = v.llVal;
        break;
    case VT_UI1:
        *whole = v.bVal;
        break;
    case VT_UI2:
        *whole = v.uiVal;
        break;
    case VT_UI4:
        *whole = v.ulVal;
        break;
    case VT_UINT:
        *whole = v.uintVal;
        break;
    case VT_UI8:
        // The integer path is signed, so values above INT64_MAX have no place in it and the read
        // fails; Convert reports that as a type mismatch.
        if (v.ullVal > static_cast<ULONGLONG>(INT64_MAX))
            return false;
        *whole = static_cast<long long>(v.ullVal);
        break;
    // Any nonzero boolVal reads as -1, the numeric value of VARIANT_TRUE.
    case VT_BOOL:
        *whole = v.boolVal ? -1 : 0;
        break;
    case VT_R4:
        *real = v.fltVal;
        *isReal = true;
        break;
    case VT_R8:
        *real = v.dblVal;
        *isReal = true;
        break;
    case VT_DATE:
        *real = v.date;
        *isReal = true;
        break;
    default:
        return false;
    }
    // Fills the double for integer sources too, so floating-point targets can use it without
    // looking at isReal.
    if (!*isReal)
        *real = static_cast<double>(*whole);
    return true;
}

// Types without a case, such as VT_I8 and VT_BOOL, accept every value here. VT_UI8 needs only the
// sign test, since a long long cannot exceed its maximum.
bool InRange(long long value, VARTYPE vt) {
    switch (vt) {
    case VT_I1:
        return value >= INT8_MIN && value <= INT8_MAX;
    case VT_I2:
        return value >= INT16_MIN && value <= INT16_MAX;
    case VT_I4:
    case VT_INT:
    case VT_ERROR:
        return value >= INT32_MIN && value <= INT32_MAX;
    case VT_UI1:
        return value >= 0 && value <= UINT8_MAX;
    case VT_UI2:
        return value >= 0 && value <= UINT16_MAX;
    case VT_UI4:
    case VT_UINT:
        return value >= 0 && value <= static_cast<long long>(UINT32_MAX);
    case VT_UI8:
        return value >= 0;
    default:
        return true;
    }
}

// The range check comes before any store and vt is set last, so a failure leaves t as it was. For
// example, 300 for VT_UI1 exceeds 255 and returns DISP_E_OVERFLOW.
HRESULT WriteWhole(VARIANT* t, long long value, VARTYPE vt) {
    if (!InRange(value, vt))
        return DISP_E_OVERFLOW;
    switch (vt) {
    case VT_I1:
        t->cVal = static_cast<int8_t>(value);
        break;
    case VT_I2:
        t->iVal = static_cast<int16_t>(value);
        break;
    case VT_I4:
        t->lVal = static_cast<LONG>(value);
        break;
    case VT_ERROR:
        t->scode = static_cast<HRESULT>(value);
        break;
    case VT_INT:
        t->intVal = static_cast<int>(value);
        break;
    case VT_I8:
        t->llVal = value;
        break;
    case VT_UI1:
        t->bVal = static_cast<BYTE>(value);
        break;
    case VT_UI2:
        t->uiVal = static_cast<uint16_t>(value);
        break;
    case VT_UI4:
        t->ulVal = static_cast<ULONG>(value);
        break;
    case VT_UINT:
        t->uintVal = static_cast<UINT>(value);
        break;
    case VT_UI8:
        t->ullVal = static_cast<ULONGLONG>(value);
        break;
    case VT_BOOL:
        t->boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
        break;
    default:
        return DISP_E_TYPEMISMATCH;
    }
    t->vt = vt;
    return S_OK;
}

// Expects t to be initialised and to own nothing: apart from the same-type copy, the branches
// overwrite it without clearing.
HRESULT Convert(VARIANT* t, const VARIANT& s, VARTYPE vt) {
    if (vt == s.vt)
        return VariantCopy(t, &s);
    if (vt == VT_EMPTY) {
        t->vt = VT_EMPTY;
        return S_OK;
    }
    double real = 0;
    long long whole = 0;
    bool isReal = false;
    // An empty source counts as zero: it becomes 0 for numbers, False for VT_BOOL and "0" for
    // text.
    if (s.vt == VT_EMPTY) {
        isReal = false;
        whole = 0;
    } else if (s.vt == VT_BSTR) {
        std::string text =
            winrt::text::ToUtf8(std::u16string_view(s.bstrVal ? s.bstrVal : u"", SysStringLen(s.bstrVal)));
        if (vt == VT_BOOL && (text == "True" || text == "False" || text == "true" || text == "false"))
            return WriteWhole(t, text[0] == 'T' || text[0] == 't', VT_BOOL);
        char* end = nullptr;
        // strtod sets errno on a range error but does not reset it on success, so an old ERANGE
        // would otherwise reject good text.
        errno = 0;
        real = std::strtod(text.c_str(), &end);
        // Empty text needs its own test, because strtod consumes nothing and end then already
        // points at the terminator. Trailing characters fail too, so "12x" is a mismatch.
        if (text.empty() || *end != 0 || errno == ERANGE)
            return DISP_E_TYPEMISMATCH;
        isReal = true;
    } else if (!ReadNumber(s, &real, &whole, &isReal)) {
        return DISP_E_TYPEMISMATCH;
    }
    if (vt == VT_BSTR) {
        char text[64];
        // Booleans are tested first because ReadNumber has turned them into integers, and True
        // would otherwise print as "-1". Fifteen significant digits hide binary rounding noise:
        // 0.1 + 0.2 prints as "0.3".
        if (s.vt == VT_BOOL)
            std::snprintf(text, sizeof text, "%s", s.boolVal ? "True" : "False");
        else if (isReal)
            std::snprintf(text, sizeof text, "%.15g", real);
        else
            std::snprintf(text, sizeof text, "%lld", whole);
        std::u16string wide = winrt::text::ToUtf16(text);
        t->bstrVal = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
        if (!t->bstrVal)
            return E_OUTOFMEMORY;
        t->vt = VT_BSTR;
        return S_OK;
    }
    if (vt == VT_R4 || vt == VT_R8 || vt == VT_DATE) {
        if (vt == VT_R4)
            t->fltVal = static_cast<float>(real);
        else if (vt == VT_R8)
            t->dblVal = real;
        else
            t->date = real;
        t->vt = vt;
        return S_OK;
    }
    // Numeric text arrives here as a real as well, so "2.5" becomes 2 and "3.5" becomes 4 for
    // VT_I4.
    if (isReal) {
        // Rounds half to even, as the original conversions do.
        double rounded = std::nearbyint(real);
        // The negated form also catches NaN, for which both comparisons are false. The limits lie
        // just inside the long long range, which keeps the cast below defined.
        if (!(rounded >= -9.2e18 && rounded <= 9.2e18))
            return DISP_E_OVERFLOW;
        whole = static_cast<long long>(rounded);
    }
    return WriteWhole(t, whole, vt);
}

} // namespace

void VariantInit(VARIANT* value) {
    if (value) {
        value->vt = VT_EMPTY;
        value->wReserved1 = value->wReserved2 = value->wReserved3 = 0;
        value->llVal = 0;
    }
}

// Releases what the value owns and leaves it VT_EMPTY. By-reference data belongs to someone else
// and is merely forgotten. If the array cannot be destroyed, the value stays intact and the error
// is returned.
HRESULT VariantClear(VARIANT* value) {
    if (!value)
        return E_INVALIDARG;
    if (!(value->vt & VT_BYREF)) {
        if (value->vt & VT_ARRAY) {
            HRESULT hr = SafeArrayDestroy(value->parray);
            if (FAILED(hr))
                return hr;
        } else if (value->vt == VT_BSTR) {
            SysFreeString(value->bstrVal);
        } else if ((value->vt == VT_UNKNOWN || value->vt == VT_DISPATCH) && value->punkVal) {
            value->punkVal->Release();
        }
    }
    VariantInit(value);
    return S_OK;
}

HRESULT VariantCopy(VARIANT* target, const VARIANT* source) {
    if (!target || !source)
        return E_INVALIDARG;
    if (target == source)
        return S_OK;
    // Starts as a bitwise copy; the branches below then replace or add a reference to whatever the
    // source owns. A by-reference value stays shallow and points at the same storage.
    VARIANT copy = *source;
    if (!(source->vt & VT_BYREF)) {
        if (source->vt & VT_ARRAY) {
            if (source->parray) {
                HRESULT hr = SafeArrayCopy(source->parray, &copy.parray);
                if (FAILED(hr))
                    return hr;
            }
        } else if (source->vt == VT_BSTR) {
            if (source->bstrVal) {
                // Copying by byte length keeps embedded nulls and an odd final byte.
                copy.bstrVal = SysAllocStringByteLen(reinterpret_cast<const char*>(source->bstrVal),
                                                     SysStringByteLen(source->bstrVal));
                if (!copy.bstrVal)
                    return E_OUTOFMEMORY;
            }
        } else if ((source->vt == VT_UNKNOWN || source->vt == VT_DISPATCH) && source->punkVal) {
            source->punkVal->AddRef();
        }
    }
    // The target is cleared only now, so a failed allocation above leaves it untouched. If
    // clearing fails, the finished duplicate has to be released here.
    HRESULT hr = VariantClear(target);
    if (FAILED(hr)) {
        VariantClear(&copy);
        return hr;
    }
    *target = copy;
    return S_OK;
}

// The flags argument is ignored.
HRESULT VariantChangeType(VARIANT* target, const VARIANT* source, WORD, VARTYPE type) {
    if (!target || !source)
        return E_INVALIDARG;
    // Arrays and by-reference values are not converted; they pass only when the type is already
    // the requested one.
    if ((source->vt & (VT_ARRAY | VT_BYREF)) || (type & (VT_ARRAY | VT_BYREF)))
        return source->vt == type ? VariantCopy(target, source) : DISP_E_TYPEMISMATCH;
    // Other types, VT_DISPATCH for instance, are accepted only as a plain copy of the same type.
    if (!(IsNumber(type) || type == VT_BSTR || type == VT_EMPTY) && type != source->vt)
        return DISP_E_TYPEMISMATCH;
    VARIANT result;
    VariantInit(&result);
    HRESULT hr = Convert(&result, *source, type);
    if (FAILED(hr))
        return hr;
    VariantClear(target); // may be source itself: result is complete first
    *target = result;
    return S_OK;
}
