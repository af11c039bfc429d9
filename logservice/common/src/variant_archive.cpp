/*
 * Writes a VARIANT to an archive and reads it back. StoreVariant and LoadVariant branch the same
 * way, on arrays, texts and plain values, and have to agree on the byte layout; both rely on
 * RawElementSize to say which types can pass as raw bytes. Storing throws on a value it cannot
 * express, while loading marks the reader as failed, so a caller has to check the reader
 * afterwards.
 */
#include "variant_archive.h"

#include "logcommon/text.h"
#include "plutf/utf.h"

#include <cstring>
#include <stdexcept>

namespace logcommon {

namespace {

void StoreArray(ArchiveWriter& out, SAFEARRAY* array, VARTYPE elementType) {
    size_t size = RawElementSize(elementType);
    // The order matters: a null array or a type without a raw size is refused before cbElements is
    // read.
    if (array == nullptr || size == 0 || array->cbElements != size) {
        throw std::invalid_argument("an array without a raw form");
    }
    out.PutWord(elementType);
    out.PutDword(array->cDims);
    out.PutDword(array->cbElements);
    size_t total = 1;
    for (unsigned i = 0; i < array->cDims; ++i) {
        out.PutLong(array->rgsabound[i].lLbound);
        out.PutDword(array->rgsabound[i].cElements);
        total *= array->rgsabound[i].cElements;
    }
    out.PutBytes(static_cast<const uint8_t*>(array->pvData), total * size);
}

SAFEARRAY* LoadArray(ArchiveReader& in, VARTYPE arrayType) {
    VARTYPE elementType = in.GetWord();
    uint32_t dims = in.GetDword();
    uint32_t size = in.GetDword();
    // Each bound takes 8 bytes, so the last test refuses a dimension count the input cannot hold
    // before the vector is sized from it.
    if (!in.Ok() || elementType != (arrayType & ~VT_ARRAY) || size != RawElementSize(elementType) ||
        dims == 0 || dims > 60 || dims * 8ull > in.Remaining()) {
        in.Fail();
        return nullptr;
    }
    std::vector<SAFEARRAYBOUND> bounds(dims);
    uint64_t total = 1;
    // Created with the first dimension first, which the array keeps last: the order read returns.
    for (uint32_t i = 0; i < dims; ++i) {
        // SafeArrayCreate stores bounds in reverse, so they are filled from the back: with two
        // dimensions, the first bound read goes to bounds[1] and ends up in rgsabound[0] again.
        SAFEARRAYBOUND& b = bounds[dims - 1 - i];
        b.lLbound = in.GetLong();
        b.cElements = in.GetDword();
        total *= b.cElements;
        // Tested after each bound, so total stays within what the input can fill before the next
        // multiplication and before anything is allocated for the data.
        if (total * size > in.Remaining()) {
            in.Fail();
            return nullptr;
        }
    }
    std::vector<uint8_t> data = in.GetBytes(static_cast<size_t>(total * size));
    if (!in.Ok()) {
        return nullptr;
    }
    SAFEARRAY* array = SafeArrayCreate(elementType, dims, bounds.data());
    if (array == nullptr) {
        in.Fail();
        return nullptr;
    }
    if (!data.empty()) {
        std::memcpy(array->pvData, data.data(), data.size());
    }
    return array;
}

// Copies the first sizeof(T) bytes of bits, so T must be trivially copyable and no larger than 8
// bytes.
template <typename T> T FromBits(uint64_t bits) {
    T v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

} // namespace

size_t RawElementSize(VARTYPE type) {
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
    case VT_R4:
    case VT_ERROR:
    case VT_INT:
    case VT_UINT:
        return 4;
    case VT_R8:
    case VT_DATE:
    case VT_CY:
    case VT_I8:
    case VT_UI8:
        return 8;
    // VT_EMPTY and VT_NULL land here too; callers that accept them must test for them apart from
    // the size.
    default:
        return 0;
    }
}

void StoreVariant(ArchiveWriter& out, const VARIANT& value) {
    if (value.vt & VT_ARRAY) {
        out.PutWord(value.vt);
        StoreArray(out, value.parray, value.vt & ~VT_ARRAY);
        return;
    }
    if (value.vt == VT_BSTR) {
        out.PutWord(value.vt);
        // A null BSTR is stored as an empty text and therefore loads as an empty string, not as
        // null.
        UINT length = value.bstrVal ? SysStringLen(value.bstrVal) : 0;
        out.PutWideText(
            plutf::Utf8FromUtf16(std::u16string_view(value.bstrVal ? value.bstrVal : u"", length)));
        return;
    }
    size_t size = RawElementSize(value.vt);
    if (size == 0 && value.vt != VT_EMPTY && value.vt != VT_NULL) {
        throw std::invalid_argument("a value without an archive form");
    }
    out.PutWord(value.vt);
    // The union members share one address, so the first size bytes are the value: a VT_I2 of 5
    // gives the type word and then 05 00.
    out.PutBytes(reinterpret_cast<const uint8_t*>(&value.llVal), size); // little-endian, as the build is
}

void LoadVariant(ArchiveReader& in, VARIANT& value) {
    // Frees what value held, so it must be initialised on entry; each failure below then leaves it
    // empty.
    VariantClear(&value);
    VARTYPE type = in.GetWord();
    if (!in.Ok()) {
        return;
    }
    if (type & VT_ARRAY) {
        SAFEARRAY* array = LoadArray(in, type);
        if (array != nullptr) {
            value.vt = type;
            value.parray = array;
        }
        return;
    }
    if (type == VT_BSTR) {
        std::string text = in.GetText();
        if (in.Ok()) {
            std::u16string wide = WideFromUtf8(text);
            value.bstrVal = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
            value.vt = VT_BSTR;
        }
        return;
    }
    size_t size = RawElementSize(type);
    if (size == 0 && type != VT_EMPTY && type != VT_NULL) {
        in.Fail();
        return;
    }
    std::vector<uint8_t> bytes = in.GetBytes(size);
    if (!in.Ok()) {
        return;
    }
    // Starting from zero clears the upper bytes of the union for types shorter than 8 bytes.
    uint64_t bits = 0;
    if (size != 0) {
        std::memcpy(&bits, bytes.data(), size);
    }
    value.llVal = FromBits<LONGLONG>(bits);
    value.vt = type;
}

} // namespace logcommon
