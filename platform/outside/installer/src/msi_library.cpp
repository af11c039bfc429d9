// MSI.so: the installer library's version and what it knows of installed products.
#include "installer/msi_api.h"
#include "installer/product_records.h"

#include "plutf/utf.h"
#include "winrt/winerror.h"

#include <cstring>

// Answers two queries for programs that load the library. The version is fixed and given only when
// the caller has set cbSize to the exact size of DLLVERSIONINFO. Product details are read from the
// saved record at each call.
extern "C" HRESULT DllGetVersion(DLLVERSIONINFO* info) {
    if (info == nullptr || info->cbSize != sizeof(DLLVERSIONINFO))
        return static_cast<HRESULT>(0x80070057); // E_INVALIDARG
    info->dwMajorVersion = 3;
    info->dwMinorVersion = 1;
    info->dwBuildNumber = 4000;
    info->dwPlatformID = DLLVER_PLATFORM_NT;
    return 0;
}

extern "C" UINT MsiGetProductInfoW(LPCWSTR product, LPCWSTR property, LPWSTR value, DWORD* length) {
    if (product == nullptr || property == nullptr || (value != nullptr && length == nullptr))
        return ERROR_INVALID_PARAMETER;
    std::optional<installer::ProductRecord> record = installer::LoadRecord(plutf::Utf8FromUtf16(product));
    if (!record)
        return ERROR_UNKNOWN_PRODUCT;
    const std::string name = plutf::Utf8FromUtf16(property);
    std::string text;
    if (name == "LocalPackage")
        text = record->localPackage;
    else if (name == "ProductName")
        text = record->name;
    else
        return ERROR_UNKNOWN_PROPERTY;
    std::u16string wide = plutf::Utf16FromUtf8(text);
    if (length == nullptr)
        return ERROR_SUCCESS;
    // The length goes in as the buffer's capacity and comes out as the text's length without its
    // terminator, so a call with a null buffer asks for the size.
    DWORD capacity = *length;
    *length = static_cast<DWORD>(wide.size());
    if (value == nullptr)
        return ERROR_SUCCESS;
    // The terminator needs room too: a text of 5 units needs a capacity of at least 6.
    if (wide.size() >= capacity)
        return ERROR_MORE_DATA;
    std::memcpy(value, wide.c_str(), (wide.size() + 1) * sizeof(char16_t));
    return ERROR_SUCCESS;
}
