// GUID texts and the interface ids the runtime knows.
#include "winrt/comrpc.h"
#include "winrt/objbase.h"
#include "winrt/ocidl.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
// Defines the interface ids, converts GUIDs to and from their braced text, and supplies the task
// allocator. Reading goes through Parse, which walks the text once with a shared position; writing
// goes through StringFromGUID2, which StringFromCLSID wraps with an allocation. Text handed out
// that way belongs to the caller, who frees it with CoTaskMemFree.
const GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_ISequentialStream = {
    0x0C733A30, 0x2A1C, 0x11CE, {0xAD, 0xE5, 0x00, 0xAA, 0x00, 0x44, 0x77, 0x3D}};
const IID IID_IStream = {0x0000000C, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IRunnableObject = {0x00000126, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IPersist = {0x0000010C, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IPersistStreamInit = {
    0x7FD52380, 0x4E07, 0x101B, {0xAE, 0x2D, 0x08, 0x00, 0x2B, 0x2F, 0x49, 0xFB}};
const IID IID_ISpecifyPropertyPages = {
    0xB196B28B, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
const IID IID_IPropertyPage = {0xB196B28D, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
const IID IID_IPropertyPageSite = {
    0xB196B28C, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
// Ours: the proxy-and-stub factory of a proxy library.
const IID IID_IComProxyStubFactory = {
    0x6A1F3C20, 0x51B4, 0x4E0B, {0x9C, 0x2D, 0x7E, 0x41, 0x0B, 0x5A, 0x93, 0x11}};
}

namespace {

// The terminating zero also gives -1, which is what stops Hex at the end of a short text.
int HexDigit(WCHAR c) {
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

// Reads `digits` hex digits at text[*at].
bool Hex(LPCOLESTR text, size_t* at, int digits, uint64_t* value) {
    *value = 0;
    // Each digit shifts the earlier ones up by four bits: "1F" gives 1, then 16 + 15 = 31. On
    // failure the position stays at the bad character.
    for (int i = 0; i < digits; ++i) {
        int d = HexDigit(text[*at]);
        if (d < 0)
            return false;
        *value = (*value << 4) | static_cast<uint64_t>(d);
        ++*at;
    }
    return true;
}

// Accepts exactly the braced form with 8, 4, 4, 4 and 12 digits, in either case. The result is
// built in a local and copied out only at the end, so a failure leaves *guid untouched.
bool Parse(LPCOLESTR text, GUID* guid) {
    if (!text || text[0] != u'{')
        return false;
    size_t at = 1;
    uint64_t v = 0;
    GUID g{};
    // The dash is looked at only when the digits were good, so the position never moves past the
    // end of the text.
    if (!Hex(text, &at, 8, &v) || text[at++] != u'-')
        return false;
    g.Data1 = static_cast<uint32_t>(v);
    if (!Hex(text, &at, 4, &v) || text[at++] != u'-')
        return false;
    g.Data2 = static_cast<uint16_t>(v);
    if (!Hex(text, &at, 4, &v) || text[at++] != u'-')
        return false;
    g.Data3 = static_cast<uint16_t>(v);
    for (int i = 0; i < 8; ++i) {
        // The last eight bytes are written as two, a dash, then six.
        if (i == 2 && text[at++] != u'-')
            return false;
        if (!Hex(text, &at, 2, &v))
            return false;
        g.Data4[i] = static_cast<uint8_t>(v);
    }
    // Anything after the closing brace makes the text invalid.
    if (text[at] != u'}' || text[at + 1] != 0)
        return false;
    *guid = g;
    return true;
}

} // namespace

HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid) {
    if (!clsid)
        return E_INVALIDARG;
    if (!Parse(text, clsid)) {
        *clsid = GUID_NULL;
        return CO_E_CLASSSTRING;
    }
    return S_OK;
}

// Unlike CLSIDFromString, bad text leaves *iid as it was and gives E_INVALIDARG.
HRESULT IIDFromString(LPCOLESTR text, IID* iid) {
    if (!iid)
        return E_INVALIDARG;
    return Parse(text, iid) ? S_OK : E_INVALIDARG;
}

int StringFromGUID2(REFGUID g, LPOLESTR buffer, int size) {
    // The text is 38 characters: 32 digits, 4 dashes and 2 braces. With the terminating zero that
    // makes 39, which is also the count returned.
    if (!buffer || size < 39)
        return 0;
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2,
                  g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                  g.Data4[7]);
    for (int i = 0; i < 39; ++i)
        buffer[i] = static_cast<WCHAR>(text[i]);
    return 39;
}

HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* text) {
    if (!text)
        return E_INVALIDARG;
    *text = static_cast<LPOLESTR>(CoTaskMemAlloc(39 * sizeof(OLECHAR)));
    if (!*text)
        return E_OUTOFMEMORY;
    StringFromGUID2(clsid, *text, 39);
    return S_OK;
}

void* CoTaskMemAlloc(size_t bytes) {
    // malloc(0) may return null, which callers such as StringFromCLSID would take for lack of
    // memory.
    return std::malloc(bytes ? bytes : 1);
}

void* CoTaskMemRealloc(void* block, size_t bytes) {
    // A size of zero could make realloc free the block; one byte keeps it valid for the caller to
    // free.
    return std::realloc(block, bytes ? bytes : 1);
}

void CoTaskMemFree(void* block) {
    std::free(block);
}
