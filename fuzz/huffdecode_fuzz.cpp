// Fuzzes the decoder of Huffman-compressed attachments over arbitrary streams (it never reads past the
// source, and what it accepts sums to its checksum), and checks that it gives back exactly what the
// runtime's encoder compressed.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include "docscan/CVH_NS_HuffDecoder.h"
#include "platform/notes/src/attach_codec.h"
#include "notesrt/osmem.h"

// The fuzzed decoder has no dump directory: the dump is never written.
void WriteMemoryDump(const CVH_UT_String*, const CVH_UT_String&, const BYTE*, DWORD) {}

namespace {

// The decoded bytes, or false.
bool Decode(const std::string& stream, DWORD declared, std::string* out) {
    MEMHANDLE source = NULLHANDLE;
    // The block is exactly the stream's size, so that the sanitizer sees a read past it.
    if (stream.empty() || OSMemAlloc(0, static_cast<DWORD>(stream.size()), &source) != NOERROR)
        return false;
    std::memcpy(OSLock(char, source), stream.data(), stream.size());
    OSUnlock(source);
    CVH_NS_HuffDecoder decoder;
    MEMHANDLE result = decoder.Decode(source, declared, CVH_UT_String("fuzz"));
    OSMemFree(source);
    if (result == NULLHANDLE)
        return false;
    DWORD size = 0;
    OSMemGetSize(result, &size);
    if (size != declared)
        abort();
    out->assign(OSLock(char, result), size);
    OSUnlock(result);
    OSMemFree(result);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3 || size > 1 << 16)
        return 0;
    std::string input(reinterpret_cast<const char*>(data) + 2, size - 2);
    DWORD declared = (data[0] | data[1] << 8) + 1u;
    std::string out;
    if (Decode(input, declared, &out)) {
        uint32_t checksum = 0;
        std::memcpy(&checksum, input.data(), sizeof(checksum));
        uint32_t sum = 0;
        for (unsigned char c : out)
            sum += c;
        if (sum != checksum)
            abort();
    }
    // What the runtime stores decodes to the file, zero-filled up to a larger declared size.
    std::string stream = notesrt::attach::HuffEncode(input);
    size_t table = static_cast<unsigned char>(stream[4]) | static_cast<unsigned char>(stream[5]) << 8;
    if (table < input.size()) {
        if (!Decode(stream, static_cast<DWORD>(input.size()), &out) || out != input)
            abort();
        if (!Decode(stream, static_cast<DWORD>(input.size() + 3), &out) ||
            out != input + std::string(3, '\0'))
            abort();
    }
    return 0;
}
