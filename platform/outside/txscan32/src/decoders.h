// Stream decoders of the compression methods the engine undoes itself (deflate, bzip2, LZMA, xz),
// behind one interface, so that zip members and compressed streams are both decoded a chunk at a
// time into a bounded buffer.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include "bytesource.h"

namespace txscan {

// One step of a decoder: input consumed, output produced.  End: the stream's own end was met.
enum class Step { More, End, Bad, Memory };

// Receives decoded bytes in pieces with the count of encoded bytes read so far; false stops.
using ChunkSink = std::function<bool(const uint8_t* data, size_t size, uint64_t packedRead)>;

class Decoder {
  public:
    virtual ~Decoder() = default;
    virtual bool Start() = 0;
    // Feeds *in/*inLeft and fills out; *outLeft is what stays unfilled.
    virtual Step Run(const uint8_t** in, size_t* inLeft, uint8_t* out, size_t* outLeft) = 0;
};

// Raw deflate (zip members), or a gzip member with its header and trailer checked.
std::unique_ptr<Decoder> MakeInflater(bool gzip);
std::unique_ptr<Decoder> MakeBunzipper();
// xz streams (several in a row, padding between them) with their integrity checks; `memoryLimit`
// bounds the decoder's own memory (a dictionary above it gives Step::Memory).
std::unique_ptr<Decoder> MakeXzDecoder(uint64_t memoryLimit);
// The LZMA member of a zip archive: a 4-byte version and size head, 5 property bytes, the raw stream
// (read as the one-file format, whose head is made from those and `size`).
std::unique_ptr<Decoder> MakeZipLzmaDecoder(uint64_t size, uint64_t memoryLimit);

// How a decoder's run over a stretch of the source ended.
enum class RunEnd { End, InputEnded, Bad, Memory, Stopped };

// Decodes the source's bytes from `from` on, at most `length` of them, until the stream's own end,
// handing the output to the sink with the count of bytes read from `from`.  *end: the offset just
// past the stream's end (when it ended).
RunEnd RunDecoder(Decoder& decoder, ByteSource& source, uint64_t from, uint64_t length, const ChunkSink& sink,
                  uint64_t* end);

} // namespace txscan
