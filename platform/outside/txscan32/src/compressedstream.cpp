/*
 * Recognises gzip, bzip2 and xz by their first bytes and decodes an object made of one or more
 * such streams. DecodeStream gives each stream a fresh decoder, lets RunDecoder pass the output to
 * the caller's sink, then asks WhatFollows what lies behind the stream's end. Ok needs a stream
 * that reached its end with nothing or only padding after it. The sink receives bytes before that
 * is known, so they count as whole only once Ok comes back.
 */
#include "compressedstream.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace txscan {
namespace {

constexpr size_t kChunk = 64 * 1024;
constexpr uint64_t kDecoderMemory = uint64_t{128} << 20;

const uint8_t kGzipMagic[] = {0x1f, 0x8b, 0x08}; // deflate, the one method gzip has
const uint8_t kBzip2Magic[] = {'B', 'Z', 'h'};
const uint8_t kXzMagic[] = {0xfd, '7', 'z', 'X', 'Z', 0x00};

bool Starts(const uint8_t* head, size_t n, const uint8_t* magic, size_t len) {
    return n >= len && std::memcmp(head, magic, len) == 0;
}

// The bzip2 magic alone is three letters, so the block size digit after it must also be '1' to
// '9'; n >= 4 guards that read.
StreamKind KindOf(const uint8_t* head, size_t n) {
    if (Starts(head, n, kGzipMagic, sizeof kGzipMagic))
        return StreamKind::Gzip;
    if (Starts(head, n, kBzip2Magic, sizeof kBzip2Magic) && n >= 4 && head[3] >= '1' && head[3] <= '9')
        return StreamKind::Bzip2;
    if (Starts(head, n, kXzMagic, sizeof kXzMagic))
        return StreamKind::Xz;
    return StreamKind::None;
}

std::unique_ptr<Decoder> DecoderOf(StreamKind kind) {
    switch (kind) {
    case StreamKind::Gzip:
        return MakeInflater(true);
    case StreamKind::Bzip2:
        return MakeBunzipper();
    case StreamKind::Xz:
        return MakeXzDecoder(kDecoderMemory);
    case StreamKind::None:
        break;
    }
    return nullptr;
}

// What follows a stream that ended before the object: another of the same kind, zero padding (the
// tape blocks gzip and bzip2 streams are often padded to, xz's own padding), or damage.
enum class After { Stream, Padding, Damage };
// Needs at < source.Size(), which DecodeStream ensures by returning first when they are equal. A
// failed read counts as Damage, so unread bytes never pass for padding.
After WhatFollows(ByteSource& source, uint64_t at, StreamKind kind) {
    uint8_t buf[kChunk];
    size_t n = static_cast<size_t>(std::min<uint64_t>(sizeof buf, source.Size() - at));
    if (!source.ReadAt(at, buf, n))
        return After::Damage;
    if (KindOf(buf, n) == kind)
        return After::Stream;
    // Xz padding comes in multiples of four bytes: 8 bytes left go on to the zero test, 6 are
    // damage at once.
    if (kind == StreamKind::Xz && (source.Size() - at) % 4 != 0)
        return After::Damage;
    for (uint64_t pos = at; pos < source.Size();) {
        if (std::any_of(buf, buf + n, [](uint8_t b) { return b != 0; }))
            return After::Damage;
        pos += n;
        n = static_cast<size_t>(std::min<uint64_t>(sizeof buf, source.Size() - pos));
        if (n > 0 && !source.ReadAt(pos, buf, n))
            return After::Damage;
    }
    return After::Padding;
}

} // namespace

StreamKind StreamKindOf(ByteSource& source) {
    uint8_t head[8] = {};
    size_t n = static_cast<size_t>(std::min<uint64_t>(source.Size(), sizeof head));
    if (!source.ReadAt(0, head, n))
        return StreamKind::None;
    return KindOf(head, n);
}

std::string GzipStoredName(ByteSource& source) {
    constexpr uint8_t kExtra = 4, kName = 8;
    constexpr size_t kMaxName = 1024;
    // Room for the longest case: 10 fixed bytes, a 2-byte length with up to 65535 extra bytes, and
    // a name of 1024 with its NUL.
    uint8_t head[10 + 2 + 65535 + kMaxName + 1];
    size_t n = static_cast<size_t>(std::min<uint64_t>(source.Size(), sizeof head));
    if (n < 10 || !source.ReadAt(0, head, n) || !Starts(head, n, kGzipMagic, sizeof kGzipMagic) ||
        (head[3] & kName) == 0)
        return {};
    size_t at = 10;
    if ((head[3] & kExtra) != 0) {
        if (at + 2 > n)
            return {};
        // An extra field of 6 bytes moves the name from 10 to 18. The sum may pass n, hence the at
        // < n test below.
        at += 2 + (head[at] | head[at + 1] << 8);
    }
    // A name without its end within the bound is none.
    const uint8_t* end =
        at < n ? static_cast<const uint8_t*>(std::memchr(head + at, 0, std::min(n - at, kMaxName + 1)))
               : nullptr;
    if (end == nullptr)
        return {};
    return std::string(reinterpret_cast<const char*>(head + at), reinterpret_cast<const char*>(end));
}

StreamResult DecodeStream(ByteSource& source, StreamKind kind, const ChunkSink& sink) {
    for (uint64_t at = 0;;) {
        std::unique_ptr<Decoder> decoder = DecoderOf(kind);
        if (!decoder || !decoder->Start())
            return StreamResult::Unsupported;
        uint64_t end = 0;
        // RunDecoder counts packed bytes from the stream's start; adding `at` gives the sink
        // offsets in the whole source. If a second stream starts at 5000, 300 bytes consumed are
        // reported as 5300.
        switch (RunDecoder(
            *decoder, source, at, source.Size() - at,
            [&](const uint8_t* d, size_t n, uint64_t packed) { return sink(d, n, at + packed); }, &end)) {
        case RunEnd::End:
            break;
        case RunEnd::InputEnded:
            return StreamResult::Truncated;
        case RunEnd::Bad:
            return StreamResult::Corrupt;
        case RunEnd::Memory:
            return StreamResult::Unsupported;
        case RunEnd::Stopped:
            return StreamResult::Stopped;
        }
        at = end;
        if (at == source.Size())
            return StreamResult::Ok;
        switch (WhatFollows(source, at, kind)) {
        case After::Padding:
            return StreamResult::Ok;
        case After::Damage:
            return StreamResult::Corrupt;
        case After::Stream:
            break;
        }
    }
}

} // namespace txscan
