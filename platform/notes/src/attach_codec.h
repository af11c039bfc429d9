// Compression of attachment objects: the Huffman stream (a checksum, the code table in reading order,
// the code bits most significant first, the end symbol 256), the runtime's own LZ1 form, and the two
// in sequence.  Decoding checks everything it reads: a stream that does not decode into exactly the
// file's bytes is an error, never wrong bytes.
#pragma once
#include "notesrt/nsfdata.h"
#include <string>
#include <string_view>

namespace notesrt::attach {

std::string HuffEncode(std::string_view bytes);
// out receives exactly size bytes; false when the stream is damaged or decodes to another length.
bool HuffDecode(std::string_view stream, size_t size, std::string* out);

std::string Lz1Encode(std::string_view bytes);
// Decodes at most limit bytes; false on a damaged stream or one that would give more.
bool Lz1Decode(std::string_view stream, size_t limit, std::string* out);

// The stored form of bytes under a compression kind (COMPRESS_NONE to COMPRESS_HUFF_LZ1).
STATUS Compress(WORD kind, std::string_view bytes, std::string* stored);
// The file's bytes from the stored form; ERR_OBJECT_ENCODING for an unknown kind or a damaged stream.
STATUS Decompress(WORD kind, std::string_view stored, size_t fileSize, std::string* bytes);

} // namespace notesrt::attach
