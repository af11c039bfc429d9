// SAFEARRAY: one block of elements, the first index varying fastest; the type sits before the
// descriptor (FADF_HAVEVARTYPE).
#include "com_types.h"
#include "winrt/oleauto.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Builds and handles SAFEARRAYs made of two allocations: a header with the element type directly
// before the descriptor, and the zeroed element data that pvData points to. SafeArrayCreate sets
// up this layout through Describe, and functions that need the type step back from the descriptor
// to find it, so they work only on arrays made here. The type decides how elements are owned:
// strings are duplicated, interface pointers are counted, variants go through VariantCopy and
// other values are copied as bytes. SafeArrayAccessData raises a lock count that keeps
// SafeArrayDestroy from freeing data in use.
struct Block {
    VARTYPE type;
    uint16_t pad[3];
    // the SAFEARRAY descriptor follows, with room for its bounds
};

// 0 means that the type cannot be an element, and SafeArrayCreate refuses it on that ground.
ULONG ElementSize(VARTYPE type) {
    if (ULONG size = winrt::com::ScalarSize(type))
        return size;
    switch (type) {
    case VT_BSTR:
    case VT_UNKNOWN:
    case VT_DISPATCH:
        return sizeof(void*);
    case VT_VARIANT:
        return sizeof(VARIANT);
    default:
        return 0;
    }
}

VARTYPE TypeOf(const SAFEARRAY* a) {
    return reinterpret_cast<const Block*>(a)[-1].type;
}

// Elements of all dimensions; false on overflow.
bool Count(const SAFEARRAY* a, size_t* count) {
    size_t n = 1;
    for (UINT i = 0; i < a->cDims; ++i) {
        size_t e = a->rgsabound[i].cElements;
        // Dividing first detects the overflow without causing it. A dimension of 0 elements skips
        // the division and makes the product 0.
        if (e != 0 && n > SIZE_MAX / e)
            return false;
        n *= e;
    }
    *count = n;
    return true;
}

// Gives up what the elements own but leaves the old string and interface pointers in place, so the
// data has to be freed next, as SafeArrayDestroy does.
void ClearElements(SAFEARRAY* a) {
    size_t n = 0;
    if (!a->pvData || !Count(a, &n))
        return;
    VARTYPE t = TypeOf(a);
    for (size_t i = 0; i < n; ++i) {
        char* e = static_cast<char*>(a->pvData) + i * a->cbElements;
        if (t == VT_BSTR) {
            SysFreeString(*reinterpret_cast<BSTR*>(e));
        } else if (t == VT_UNKNOWN || t == VT_DISPATCH) {
            if (auto* u = *reinterpret_cast<IUnknown**>(e))
                u->Release();
        } else if (t == VT_VARIANT) {
            VariantClear(reinterpret_cast<VARIANT*>(e));
        }
    }
}

SAFEARRAY* Describe(VARTYPE type, UINT dims) {
    // SAFEARRAY already contains one bound, so 3 dimensions need room for two more.
    size_t bytes = sizeof(Block) + sizeof(SAFEARRAY) + (dims > 1 ? dims - 1 : 0) * sizeof(SAFEARRAYBOUND);
    // Zeroed memory leaves pvData null and cLocks 0, which lets Free run on a descriptor whose
    // data could not be allocated.
    auto* block = static_cast<Block*>(std::calloc(1, bytes));
    if (!block)
        return nullptr;
    block->type = type;
    auto* a = reinterpret_cast<SAFEARRAY*>(block + 1);
    a->cDims = static_cast<uint16_t>(dims);
    a->cbElements = ElementSize(type);
    a->fFeatures = FADF_HAVEVARTYPE | (type == VT_BSTR ? FADF_BSTR : 0) |
                   (type == VT_VARIANT ? FADF_VARIANT : 0) |
                   (type == VT_UNKNOWN || type == VT_DISPATCH ? FADF_UNKNOWN : 0);
    return a;
}

void Free(SAFEARRAY* a) {
    std::free(a->pvData);
    // The allocation begins at the Block, not at the descriptor that callers hold.
    std::free(reinterpret_cast<Block*>(a) - 1);
}

// The element at indices (first dimension first), or nullptr when out of bounds.
char* Element(SAFEARRAY* a, const LONG* indices) {
    // With 3 elements in the first dimension and 4 in the second, both counted from 0, indices {2,
    // 1} give the offset 2 + 1 * 3 = 5.
    size_t offset = 0;
    size_t stride = 1;
    // rgsabound holds the last dimension first.
    for (UINT d = 0; d < a->cDims; ++d) {
        const SAFEARRAYBOUND& b = a->rgsabound[a->cDims - 1 - d];
        // Widened before subtracting, because a LONG difference could overflow with a lower bound
        // far below zero.
        long long i = static_cast<long long>(indices[d]) - b.lLbound;
        if (i < 0 || i >= static_cast<long long>(b.cElements))
            return nullptr;
        offset += static_cast<size_t>(i) * stride;
        stride *= b.cElements;
    }
    return static_cast<char*>(a->pvData) + offset * a->cbElements;
}

} // namespace

SAFEARRAY* SafeArrayCreate(VARTYPE type, UINT dims, SAFEARRAYBOUND* bounds) {
    if (dims == 0 || dims > 64 || !bounds || ElementSize(type) == 0)
        return nullptr;
    SAFEARRAY* a = Describe(type, dims);
    if (!a)
        return nullptr;
    // The caller's bounds are in the descriptor's order already (last dimension first).
    std::memcpy(a->rgsabound, bounds, dims * sizeof(SAFEARRAYBOUND));
    size_t n = 0;
    // cbElements is not 0 here, so the division is defined. An empty array still gets room for one
    // element, which keeps pvData non-null. Zeroed data also means null strings, null pointers and
    // VT_EMPTY variants from the start.
    if (!Count(a, &n) || n > SIZE_MAX / a->cbElements ||
        !(a->pvData = std::calloc(n ? n : 1, a->cbElements))) {
        Free(a);
        return nullptr;
    }
    return a;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE type, LONG lowerBound, ULONG elements) {
    SAFEARRAYBOUND bound{elements, lowerBound};
    return SafeArrayCreate(type, 1, &bound);
}

HRESULT SafeArrayDestroy(SAFEARRAY* a) {
    if (!a)
        return S_OK;
    // A locked array is refused before anything is touched, so the call can be repeated after
    // SafeArrayUnaccessData.
    if (a->cLocks)
        return DISP_E_ARRAYISLOCKED;
    ClearElements(a);
    Free(a);
    return S_OK;
}

HRESULT SafeArrayCopy(SAFEARRAY* source, SAFEARRAY** copy) {
    if (!source || !copy)
        return E_INVALIDARG;
    VARTYPE t = TypeOf(source);
    // The copy has a descriptor of its own, so locks on the source do not carry over.
    SAFEARRAY* a = SafeArrayCreate(t, source->cDims, source->rgsabound);
    if (!a)
        return E_OUTOFMEMORY;
    size_t n = 0;
    Count(source, &n);
    for (size_t i = 0; i < n; ++i) {
        const char* from = static_cast<const char*>(source->pvData) + i * source->cbElements;
        char* to = static_cast<char*>(a->pvData) + i * a->cbElements;
        if (t == VT_BSTR) {
            // Copied by byte length, so that embedded nulls and odd lengths survive.
            BSTR s = *reinterpret_cast<const BSTR*>(from);
            *reinterpret_cast<BSTR*>(to) =
                s ? SysAllocStringByteLen(reinterpret_cast<const char*>(s), SysStringByteLen(s)) : nullptr;
        } else if (t == VT_VARIANT) {
            VariantCopy(reinterpret_cast<VARIANT*>(to), reinterpret_cast<const VARIANT*>(from));
        } else {
            std::memcpy(to, from, a->cbElements);
            if ((t == VT_UNKNOWN || t == VT_DISPATCH) && *reinterpret_cast<IUnknown* const*>(from))
                (*reinterpret_cast<IUnknown* const*>(from))->AddRef();
        }
    }
    *copy = a;
    return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* a) {
    return a ? a->cDims : 0;
}

UINT SafeArrayGetElemsize(SAFEARRAY* a) {
    return a ? a->cbElements : 0;
}

HRESULT SafeArrayGetVartype(SAFEARRAY* a, VARTYPE* type) {
    if (!a || !type)
        return E_INVALIDARG;
    *type = TypeOf(a);
    return S_OK;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* a, UINT dim, LONG* bound) {
    if (!a || !bound)
        return E_INVALIDARG;
    // Dimensions count from 1 but are stored in reverse: of 3 dimensions, number 1 is
    // rgsabound[2].
    if (dim < 1 || dim > a->cDims)
        return DISP_E_BADINDEX;
    *bound = a->rgsabound[a->cDims - dim].lLbound;
    return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* a, UINT dim, LONG* bound) {
    if (!a || !bound)
        return E_INVALIDARG;
    if (dim < 1 || dim > a->cDims)
        return DISP_E_BADINDEX;
    // A lower bound of 1 with 5 elements gives 5, and an empty dimension counted from 0 gives -1.
    const SAFEARRAYBOUND& b = a->rgsabound[a->cDims - dim];
    *bound = static_cast<LONG>(static_cast<long long>(b.lLbound) + b.cElements - 1);
    return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* a, void** data) {
    if (!a || !data)
        return E_INVALIDARG;
    // Each successful call needs its own SafeArrayUnaccessData, or the array can no longer be
    // destroyed.
    ++a->cLocks;
    *data = a->pvData;
    return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* a) {
    if (!a)
        return E_INVALIDARG;
    if (a->cLocks == 0)
        return E_UNEXPECTED;
    --a->cLocks;
    return S_OK;
}

// For strings and interfaces value is the BSTR or the pointer itself; for variants and plain types
// it is the address of the value.
HRESULT SafeArrayPutElement(SAFEARRAY* a, LONG* indices, void* value) {
    if (!a || !indices || !value)
        return E_INVALIDARG;
    char* e = Element(a, indices);
    if (!e)
        return DISP_E_BADINDEX;
    VARTYPE t = TypeOf(a);
    if (t == VT_BSTR) {
        BSTR s = static_cast<BSTR>(value);
        // Copied before the old string is freed, so a failed allocation leaves the element as it
        // was, and an element's own string can be stored back into it.
        BSTR copy = SysAllocStringByteLen(reinterpret_cast<const char*>(s), SysStringByteLen(s));
        if (!copy)
            return E_OUTOFMEMORY;
        SysFreeString(*reinterpret_cast<BSTR*>(e));
        *reinterpret_cast<BSTR*>(e) = copy;
    } else if (t == VT_VARIANT) {
        return VariantCopy(reinterpret_cast<VARIANT*>(e), static_cast<VARIANT*>(value));
    } else if (t == VT_UNKNOWN || t == VT_DISPATCH) {
        auto* u = static_cast<IUnknown*>(value);
        // Counted before the old pointer is released: if both are the same object, its count
        // cannot reach 0 in between.
        u->AddRef();
        if (auto* old = *reinterpret_cast<IUnknown**>(e))
            old->Release();
        *reinterpret_cast<IUnknown**>(e) = u;
    } else {
        std::memcpy(e, value, a->cbElements);
    }
    return S_OK;
}

HRESULT SafeArrayGetElement(SAFEARRAY* a, LONG* indices, void* value) {
    if (!a || !indices || !value)
        return E_INVALIDARG;
    char* e = Element(a, indices);
    if (!e)
        return DISP_E_BADINDEX;
    VARTYPE t = TypeOf(a);
    if (t == VT_BSTR) {
        BSTR s = *reinterpret_cast<BSTR*>(e);
        BSTR copy =
            s ? SysAllocStringByteLen(reinterpret_cast<const char*>(s), SysStringByteLen(s)) : nullptr;
        if (s && !copy)
            return E_OUTOFMEMORY;
        *static_cast<BSTR*>(value) = copy;
    } else if (t == VT_VARIANT) {
        // The caller's VARIANT may be uninitialised memory, which VariantCopy would otherwise try
        // to clear. Anything it did hold is not freed.
        VariantInit(static_cast<VARIANT*>(value));
        return VariantCopy(static_cast<VARIANT*>(value), reinterpret_cast<VARIANT*>(e));
    } else {
        std::memcpy(value, e, a->cbElements);
        // The caller gets a reference of its own and has to release it.
        if ((t == VT_UNKNOWN || t == VT_DISPATCH) && *static_cast<IUnknown**>(value))
            (*static_cast<IUnknown**>(value))->AddRef();
    }
    return S_OK;
}
