// The text coder class through IDispatch: names to dispatch ids once, then Invoke with the input and
// a by-reference output text.
#include "consoleagent/text_coder.h"

#include "winrt/oaidl.h"
#include "winrt/objbase.h"
#include "winrt/oleauto.h"

#include <cstdio>

namespace consoleagent {
namespace {

// Drives a COM object that encodes and decodes text, late bound through IDispatch. Encode and
// Decode both go through Call, which opens the object on first use, so callers need not call Open
// themselves. Open initialises COM, creates the object and stores both dispatch ids; a non-null
// object_ therefore means the ids are valid. Failures come back as false with the failing step and
// its HRESULT in *error.
std::string Failure(const char* what, HRESULT hr) {
    char text[96];
    std::snprintf(text, sizeof text, "%s failed (0x%08X)", what, static_cast<unsigned>(hr));
    return text;
}

// ANSI text byte by byte, as a script hands it over.
BSTR Widen(const std::string& text) {
    std::u16string wide;
    // Unsigned, so that byte 0xE9 becomes U+00E9 and is not sign-extended to U+FFE9.
    for (unsigned char c : text)
        wide += static_cast<char16_t>(c);
    // The explicit length keeps zero bytes inside the text.
    return SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

// Reverses Widen for units up to 255; anything above has no single byte and becomes '?'. A null
// BSTR has length 0 and gives an empty string.
std::string Narrow(BSTR text) {
    std::string narrow;
    for (UINT i = 0, n = SysStringLen(text); i < n; ++i)
        narrow += static_cast<char>(text[i] > 255 ? '?' : text[i]);
    return narrow;
}

} // namespace

// The object must go before COM is shut down, and CoUninitialize may only balance a CoInitialize
// that succeeded.
TextCoder::~TextCoder() {
    if (object_)
        object_->Release();
    if (initialised_)
        CoUninitialize();
}

bool TextCoder::Open(std::string* error) {
    if (object_)
        return true;
    // Remembered apart from object_: when a later step fails, the next Open retries without
    // initialising COM a second time.
    if (!initialised_) {
        const HRESULT hr = CoInitialize(nullptr);
        if (FAILED(hr)) {
            *error = Failure("CoInitialize", hr);
            return false;
        }
        initialised_ = true;
    }
    CLSID clsid{};
    HRESULT hr = CLSIDFromProgID(kTextCoderProgId, &clsid);
    if (FAILED(hr)) {
        *error = Failure("KVARCrypto.Crypto is not registered: CLSIDFromProgID", hr);
        return false;
    }
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                          reinterpret_cast<void**>(&object_));
    if (FAILED(hr) || !object_) {
        object_ = nullptr;
        *error = Failure("CoCreateInstance", hr);
        return false;
    }
    std::u16string names[] = {u"Encrypt", u"Decrypt"};
    long* ids[] = {&encrypt_, &decrypt_};
    for (int i = 0; i < 2; ++i) {
        LPOLESTR name = names[i].data();
        DISPID id = 0;
        hr = object_->GetIDsOfNames(IID_NULL, &name, 1, 0, &id);
        if (FAILED(hr)) {
            *error = Failure(i == 0 ? "GetIDsOfNames(Encrypt)" : "GetIDsOfNames(Decrypt)", hr);
            // With only one id resolved the object is dropped, or Call would take it as open and
            // use an id that was never looked up.
            object_->Release();
            object_ = nullptr;
            return false;
        }
        *ids[i] = id;
    }
    return true;
}

bool TextCoder::Call(bool encode, const std::string& input, std::string* output, std::string* error) {
    if (!object_ && !Open(error))
        return false;
    const DISPID id = encode ? encrypt_ : decrypt_; // known once open
    BSTR out = nullptr;
    VARIANT args[2];
    VariantInit(&args[0]);
    VariantInit(&args[1]);
    // Arguments go last first: the input, then the by-reference output.
    args[1].vt = VT_BSTR;
    args[1].bstrVal = Widen(input);
    args[0].vt = VT_BYREF | VT_BSTR;
    args[0].byref = &out;
    DISPPARAMS params{};
    params.rgvarg = args;
    params.cArgs = 2;
    const HRESULT hr = object_->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
    // The input string stays ours whether or not the call succeeded, so it is freed before the
    // result is checked.
    SysFreeString(args[1].bstrVal);
    if (FAILED(hr)) {
        // The callee may have set the output before failing; SysFreeString accepts null when it
        // did not.
        SysFreeString(out);
        *error = Failure("Invoke", hr);
        return false;
    }
    *output = Narrow(out);
    SysFreeString(out);
    return true;
}

bool TextCoder::Encode(const std::string& plain, std::string* coded, std::string* error) {
    return Call(true, plain, coded, error);
}

bool TextCoder::Decode(const std::string& coded, std::string* plain, std::string* error) {
    return Call(false, coded, plain, error);
}

} // namespace consoleagent
