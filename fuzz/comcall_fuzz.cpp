// COM call frames as a peer process sends them: the frame reader, then the call form's values and
// the runtime's stream stub on the decoded arguments.
#include "platform/win/src/com_proxy.h"
#include "platform/win/src/com_wire.h"
#include "winrt/comrpc.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    winrt::com::Frame frame;
    if (!winrt::com::DecodeFrame(data, size, &frame))
        return 0;
    // What decodes encodes back to the same bytes.
    std::vector<uint8_t> again = winrt::com::EncodeFrame(frame);
    if (again.size() != size + 4 || std::memcmp(again.data() + 4, data, size) != 0)
        std::abort();
    if (frame.kind != winrt::com::FrameKind::Call)
        return 0;
    {
        // References would reach other processes: the fuzzed call carries none.
        ComReader values(frame.body.data(), frame.body.size(), {});
        VARIANT v;
        values.GetVariant(&v);
        VariantClear(&v);
        values.GetWString();
        values.GetBytes();
    }
    static const uint32_t methods[] = {3, 4, 8, 9, 12, 13};
    IStream* stream = nullptr;
    CreateStreamOnHGlobal(nullptr, TRUE, &stream);
    stream->Write("0123456789", 10, nullptr);
    ComReader args(frame.body.data(), frame.body.size(), {});
    ComWriter reply;
    winrt::com::InvokeStub(IID_IStream, stream, methods[frame.method % 6], args, reply);
    stream->Release();
    return 0;
}
