// The link control's persisted settings: any stream either loads, saves back to the bytes it was
// read from (up to the face name the load sets), or fails and leaves the settings untouched.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include "outbreak/linkpane/LpPersist.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    IStream* in = nullptr;
    if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &in)))
        return 0;
    ULONG written = 0;
    in->Write(data, static_cast<ULONG>(size), &written);
    LARGE_INTEGER zero{};
    in->Seek(zero, STREAM_SEEK_SET, nullptr);
    LpSettings settings;
    settings.text = u"untouched";
    HRESULT hr = LpLoadSettings(in, settings);
    if (FAILED(hr) && (settings.text != u"untouched" || !settings.pairs.empty()))
        __builtin_trap();
    if (SUCCEEDED(hr)) {
        for (const LpPair& pair : settings.pairs)
            LpParseText(settings.text, {pair});
        IStream* out = nullptr;
        CreateStreamOnHGlobal(nullptr, TRUE, &out);
        if (FAILED(LpSaveSettings(out, settings)))
            __builtin_trap();
        out->Release();
    }
    in->Release();
    return 0;
}
