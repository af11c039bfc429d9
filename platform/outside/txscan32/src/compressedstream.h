// Compressed streams the engine decodes itself (gzip, bzip2, xz): one after the other in one object
// is one stream, padding after it is allowed, and the end, the checksums and the sizes each format
// carries are checked, so that a cut or damaged stream is never taken for a whole one.
#pragma once
#include <cstdint>
#include <string>
#include "bytesource.h"
#include "decoders.h"

namespace txscan {

enum class StreamKind { None, Gzip, Bzip2, Xz };
enum class StreamResult { Ok, Truncated, Corrupt, Unsupported, Stopped };

// By the first bytes of the source.
StreamKind StreamKindOf(ByteSource& source);

// The file name a gzip stream's header stores, empty when it stores none or its header is cut.
std::string GzipStoredName(ByteSource& source);

// Hands the decoded bytes to the sink.  Unsupported: the stream needs more decoder memory than the
// engine allows (an xz dictionary above 128 MiB) or a method it lacks.
StreamResult DecodeStream(ByteSource& source, StreamKind kind, const ChunkSink& sink);

} // namespace txscan
