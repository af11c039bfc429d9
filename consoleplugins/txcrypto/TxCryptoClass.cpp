// The KVARCrypto.Crypto class.
#include "consoleplugins/txcrypto/TxCryptoClass.h"

#include "outbreak/linkpane/LpComObject.h"
#include "outbreak/linkpane/LpServer.h"
#include "consoleplugins/txcrypto/TxCoder.h"
#include "winrt/registry.h"
#include "winrt/stringapiset.h"
#include "winrt/typelib.h"

#include <new>
#include <string>
#include <vector>

// Raised and lowered by Crypto's constructor and destructor, and read by DllCanUnloadNow. The
// function-local static is initialised on first use, whichever caller comes first.
std::atomic<long>& TxLiveObjects() {
    static std::atomic<long> live{0};
    return live;
}

namespace {

// The string's ANSI form: one byte a character.
std::string Narrow(BSTR text) {
    std::string narrow;
    // A null BSTR counts as empty. The length comes from the BSTR itself, so embedded zeros are
    // kept. Characters above 255 become '?' and cannot be recovered by decoding.
    for (UINT i = 0, n = text ? SysStringLen(text) : 0; i < n; ++i)
        narrow += static_cast<char>(text[i] > 255 ? '?' : text[i]);
    return narrow;
}

// Each byte becomes the character of the same value; the cast through unsigned char keeps 0xE9 as
// U+00E9 instead of sign-extending it to 0xFFE9. Length 0 still allocates an empty string, and the
// caller owns the result.
HRESULT MakeString(const char* text, size_t length, BSTR* output) {
    std::vector<OLECHAR> wide;
    for (size_t i = 0; i < length; ++i)
        wide.push_back(static_cast<OLECHAR>(static_cast<unsigned char>(text[i])));
    *output = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    return *output ? S_OK : E_OUTOFMEMORY;
}

// Folds ASCII letters only. A shorter name fails in the loop when its terminator meets a letter,
// so nothing is read past it; a longer one such as "Encrypts" fails at the final check.
bool SameName(const OLECHAR* name, const char* expected) {
    for (; *expected; ++name, ++expected) {
        OLECHAR c = *name >= u'a' && *name <= u'z' ? static_cast<OLECHAR>(*name - u'a' + u'A') : *name;
        char e = *expected >= 'a' && *expected <= 'z' ? static_cast<char>(*expected - 'a' + 'A') : *expected;
        if (c != static_cast<OLECHAR>(e))
            return false;
    }
    return *name == 0;
}

class Crypto final : public LpComObject<ICrypto, IID_IDispatch, IID_ICrypto> {
  public:
    Crypto() { ++TxLiveObjects(); }
    ~Crypto() override { --TxLiveObjects(); }

    HRESULT Encrypt(BSTR input, BSTR* output) override {
        if (!output)
            return E_POINTER;
        *output = nullptr;
        const std::string bytes = Narrow(input);
        // Five bytes need 8 + 1 + 4 = 13 characters by this formula. An empty input gives 4,
        // enough for the empty text the encoder then writes.
        const int needed = TxEncodedSize(static_cast<int>(bytes.size()));
        std::vector<char> buffer(static_cast<size_t>(needed) + 1, 0);
        KvarCrypto_Encrypt(reinterpret_cast<const unsigned char*>(bytes.data()),
                           static_cast<int>(bytes.size()), buffer.data(), needed);
        // The length is measured on the text because the encoder's return value leaves out the
        // dashes: five bytes return 8 but make 9 characters.
        return MakeString(buffer.data(), std::char_traits<char>::length(buffer.data()), output);
    }
    HRESULT Decrypt(BSTR input, BSTR* output) override {
        if (!output)
            return E_POINTER;
        *output = nullptr;
        const std::string text = Narrow(input);
        // A letter carries five bits, so the decoded bytes never outnumber the characters; the
        // extra place is for the terminator.
        std::vector<unsigned char> buffer(text.size() + 1, 0);
        int got = KvarCrypto_Decrypt(text.c_str(), static_cast<int>(text.size()), buffer.data(),
                                     static_cast<int>(buffer.size()));
        // Uses the returned count, not the first zero, since decoded data may contain zero bytes.
        // Text that cannot be decoded gives 0 and so an empty string with S_OK, the same as empty
        // input.
        return MakeString(reinterpret_cast<const char*>(buffer.data()),
                          got > 0 ? static_cast<size_t>(got) : 0, output);
    }

    // No type library: the class answers names and calls itself.
    HRESULT GetTypeInfoCount(UINT* count) override {
        if (!count)
            return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
        if (info)
            *info = nullptr;
        return E_NOTIMPL;
    }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
        if (!names || !ids || count == 0)
            return E_INVALIDARG;
        HRESULT hr = S_OK;
        for (UINT i = 0; i < count; ++i) {
            // Names after the first would be parameter names, and none are known. Asking for
            // "Encrypt" plus one parameter gives ids 1 and DISPID_UNKNOWN, and the call returns
            // DISP_E_UNKNOWNNAME although the method was found.
            ids[i] = i > 0                           ? DISPID_UNKNOWN
                     : SameName(names[0], "Encrypt") ? kTxEncryptId
                     : SameName(names[0], "Decrypt") ? kTxDecryptId
                                                     : DISPID_UNKNOWN;
            if (ids[i] == DISPID_UNKNOWN)
                hr = DISP_E_UNKNOWNNAME;
        }
        return hr;
    }
    // The input is the first argument (the last in the array); the text comes back through a second,
    // by-reference argument or as the result.
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                   UINT* argumentError) override {
        if (id != kTxEncryptId && id != kTxDecryptId)
            return DISP_E_MEMBERNOTFOUND;
        // Tests one bit, so a caller that combines method and property-get flags is accepted,
        // while a pure property access is refused.
        if (!(flags & DISPATCH_METHOD))
            return DISP_E_MEMBERNOTFOUND;
        if (!params || params->cArgs < 1 || params->cArgs > 2)
            return DISP_E_BADPARAMCOUNT;
        // IDispatch passes arguments in reverse: with two, rgvarg[1] is the input and rgvarg[0]
        // the output.
        VARIANT& in = params->rgvarg[params->cArgs - 1];
        // Only a plain BSTR is taken, with no conversion from other types. argumentError receives
        // the index within rgvarg, not the position in the script's call.
        if (in.vt != VT_BSTR) {
            if (argumentError)
                *argumentError = params->cArgs - 1;
            return DISP_E_TYPEMISMATCH;
        }
        VARIANT* out = params->cArgs == 2 ? &params->rgvarg[0] : nullptr;
        if (out && out->vt != (VT_BYREF | VT_BSTR)) {
            if (argumentError)
                *argumentError = 0;
            return DISP_E_TYPEMISMATCH;
        }
        BSTR text = nullptr;
        HRESULT hr = id == kTxEncryptId ? Encrypt(in.bstrVal, &text) : Decrypt(in.bstrVal, &text);
        if (FAILED(hr))
            return hr;
        // The new string gets exactly one owner: the by-reference argument if there is one, else
        // the result, else it is freed here. The caller's old string is released before its slot
        // is overwritten, and with two arguments result is left untouched.
        if (out) {
            SysFreeString(*static_cast<BSTR*>(out->byref));
            *static_cast<BSTR*>(out->byref) = text;
        } else if (result) {
            VariantInit(result);
            result->vt = VT_BSTR;
            result->bstrVal = text;
        } else
            SysFreeString(text);
        return S_OK;
    }
};

// Registration and removal both use these keys, so they address the same entries. The CLSID in
// text form must stay equal to CLSID_TxCrypto.
LpClassKeys Keys() {
    return {CLSID_TxCrypto,
            "Crypto Class",
            "KVARCrypto.Crypto.1",
            "KVARCrypto.Crypto",
            "{AE11E2A2-919F-11D3-A2EC-00C04F23DCE0}",
            kTxCryptoLibId};
}

// The type library's attributes: version 1.0, neutral locale.
constexpr TLIBATTR kTypeLib = {LIBID_TxCrypto, 0, SYS_WIN32, 1, 0, 0};

HRESULT RegisterTypeLibrary(const std::string& modulePath) {
    // UTF-16 never needs more units than UTF-8 has bytes, so this size suffices. The resize below
    // trims the rest, or leaves an empty path when the conversion fails.
    std::u16string path(modulePath.size() + 1, u'\0');
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, modulePath.c_str(), static_cast<int>(modulePath.size()), path.data(),
                            static_cast<int>(path.size()));
    path.resize(length > 0 ? static_cast<size_t>(length) : 0);
    return RegisterTypeLib(&kTypeLib, u"KVARCrypto 1.0 Type Library", path.c_str(), nullptr);
}

} // namespace

#define TX_EXPORT extern "C" __attribute__((visibility("default")))

TX_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
    // One static factory serves all requests and is not created per call.
    static LpClassFactory<Crypto> factory;
    if (!object)
        return E_POINTER;
    if (clsid == CLSID_TxCrypto)
        return factory.QueryInterface(iid, object);
    *object = nullptr;
    return CLASS_E_CLASSNOTAVAILABLE;
}

TX_EXPORT HRESULT DllCanUnloadNow() {
    // Counts Crypto objects only; a reference to the class factory does not hold the module.
    return TxLiveObjects().load() == 0 ? S_OK : S_FALSE;
}

TX_EXPORT HRESULT DllRegisterServer() {
    // The function's own address identifies the module it lies in, so the path registered is this
    // library's and not the host program's.
    const std::string path = LpModulePath(reinterpret_cast<void*>(&DllRegisterServer));
    HRESULT hr = LpRegisterClass(Keys(), path);
    if (SUCCEEDED(hr))
        hr = LpSetClassValue(CLSID_TxCrypto, "Programmable", nullptr, "");
    // The steps stop at the first failure, and entries already written are not rolled back.
    return SUCCEEDED(hr) ? RegisterTypeLibrary(path) : hr;
}

TX_EXPORT HRESULT DllUnregisterServer() {
    // Version 1.0, neutral locale and SYS_WIN32 must match kTypeLib. The result is ignored so that
    // the class keys are removed even when the type library was not registered.
    UnRegisterTypeLib(LIBID_TxCrypto, 1, 0, 0, SYS_WIN32);
    return LpUnregisterClass(Keys());
}
