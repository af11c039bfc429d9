// KVARCrypto.Crypto as an outside script uses it: registered with regserver, made by its ProgID,
// called late-bound through Invoke, and gone again once unregistered.
#include "consoleplugins/txcrypto/TxCryptoClass.h"
#include "testsupport/win_instance.h"
#include "winrt/libloader.h"
#include "winrt/registry.h"

#include <gtest/gtest.h>
#include <string>

namespace {

// The test both registers this path and loads it directly, so DllCanUnloadNow is asked of the same
// library that served the object.
const std::string kLibrary = std::string(TALVEX_BIN_DIR) + "/TxCrypto.so";

// Widens each char on its own with no code page, so only ASCII text comes out right.
std::u16string Wide(const char* text) {
    std::u16string wide;
    for (; *text; ++text)
        wide += static_cast<char16_t>(*text);
    return wide;
}

// Takes the length from SysStringLen, not from a terminator, and gives an empty string for a null
// BSTR. The cast keeps just the low byte of each character, which is enough for ASCII.
std::string Narrow(BSTR text) {
    std::string narrow;
    for (UINT i = 0; text && i < SysStringLen(text); ++i)
        narrow += static_cast<char>(text[i]);
    return narrow;
}

// A late-bound call with the input and a by-reference output, as scripts make it.
HRESULT Call(IDispatch* object, DISPID id, const char* input, std::string* output) {
    std::u16string wide = Wide(input);
    // Starts as null so that a call that writes no output still reads back as empty text and can
    // be passed to SysFreeString.
    BSTR out = nullptr;
    VARIANT args[2];
    VariantInit(&args[0]);
    VariantInit(&args[1]);
    // Automation passes arguments last first, so the input, the first parameter, sits in args[1]
    // and the output in args[0].
    args[1].vt = VT_BSTR;
    args[1].bstrVal = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    args[0].vt = VT_BYREF | VT_BSTR;
    args[0].byref = &out;
    DISPPARAMS params{};
    params.rgvarg = args;
    params.cArgs = 2;
    HRESULT hr = object->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
    *output = Narrow(out);
    SysFreeString(out);
    SysFreeString(args[1].bstrVal);
    return hr;
}

TEST(TxCryptoClass, ScriptsMakeItByProgIdAndCallItByDispatchId) {
    testsupport::WinInstance win;
    CoInitialize(nullptr);
    ASSERT_TRUE(win.RegisterServer(kLibrary));
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(u"KVARCrypto.Crypto", &clsid), S_OK);
    EXPECT_TRUE(clsid == CLSID_TxCrypto);
    IDispatch* object = nullptr;
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                               reinterpret_cast<void**>(&object)),
              S_OK);
    // Starts at a value other than the expected zero, so the check shows that the call wrote the
    // count.
    UINT infos = 9;
    EXPECT_EQ(object->GetTypeInfoCount(&infos), S_OK);
    EXPECT_EQ(infos, 0u);
    std::u16string name = u"decrypt";
    LPOLESTR names[] = {name.data()};
    DISPID id = 0;
    EXPECT_EQ(object->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
    EXPECT_EQ(id, kTxDecryptId);

    std::string coded, plain;
    // Six bytes are 48 bits, which need ten letters of five bits, with one dash after the fifth.
    ASSERT_EQ(Call(object, kTxEncryptId, "Talvex", &coded), S_OK);
    EXPECT_EQ(coded, "WL22G-5XN2D");
    ASSERT_EQ(Call(object, kTxDecryptId, coded.c_str(), &plain), S_OK);
    EXPECT_EQ(plain, "Talvex");
    EXPECT_EQ(Call(object, 3, "x", &plain), DISP_E_MEMBERNOTFOUND);

    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "CLSID\\{AE11E2A2-919F-11D3-A2EC-00C04F23DCE0}\\Programmable",
                            0, KEY_READ, &key),
              ERROR_SUCCESS);
    RegCloseKey(key);

    // This load holds its own reference, so the export can still be called after the object is
    // released.
    HMODULE module = LoadLibraryA(kLibrary.c_str());
    auto canUnload = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, "DllCanUnloadNow"));
    ASSERT_NE(canUnload, nullptr);
    EXPECT_EQ(canUnload(), S_FALSE) << "an object is alive";
    object->Release();
    EXPECT_EQ(canUnload(), S_OK);
    FreeLibrary(module);

    char help[256] = {0};
    DWORD size = sizeof(help);
    ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "TypeLib\\{AE11E291-919F-11D3-A2EC-00C04F23DCE0}\\1.0", 0,
                            KEY_READ, &key),
              ERROR_SUCCESS);
    // A null value name reads the key's default value. The status is not checked, but a failed
    // read leaves the zeroed buffer empty and the comparison below fails.
    RegQueryValueExA(key, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(help), &size);
    RegCloseKey(key);
    EXPECT_STREQ(help, "KVARCrypto 1.0 Type Library");

    ASSERT_TRUE(win.RegisterServer(kLibrary, true));
    EXPECT_EQ(CLSIDFromProgID(u"KVARCrypto.Crypto", &clsid), CO_E_CLASSSTRING);
    EXPECT_NE(RegOpenKeyExA(HKEY_CLASSES_ROOT, "TypeLib\\{AE11E291-919F-11D3-A2EC-00C04F23DCE0}", 0, KEY_READ,
                            &key),
              ERROR_SUCCESS);
    CoUninitialize();
}

} // namespace
