// The decoders over zlib, libbz2 and liblzma.
#include "decoders.h"

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <vector>

namespace txscan {
namespace {

// Decodes gzip or bare deflate through zlib. The stream state is released only if Start succeeded,
// which m_started records.
class Inflater : public Decoder {
  public:
    explicit Inflater(bool gzip) : m_gzip(gzip) {}
    ~Inflater() override {
        if (m_started)
            inflateEnd(&m_zs);
    }
    bool Start() override {
        // Adding 16 to the window bits makes zlib expect the gzip head and check its trailer; a
        // negative value means deflate with no wrapper and so no checksum.
        return m_started = inflateInit2(&m_zs, m_gzip ? 16 + MAX_WBITS : -MAX_WBITS) == Z_OK;
    }
    Step Run(const uint8_t** in, size_t* inLeft, uint8_t* out, size_t* outLeft) override {
        m_zs.next_in = const_cast<Bytef*>(*in);
        // zlib counts in 32 bits, so longer input is offered in part. What was used is taken from
        // the moved pointer, so the rest stays with the caller.
        m_zs.avail_in = static_cast<uInt>(std::min<size_t>(*inLeft, UINT32_MAX));
        m_zs.next_out = out;
        m_zs.avail_out = static_cast<uInt>(*outLeft);
        int rc = inflate(&m_zs, Z_NO_FLUSH);
        size_t used = static_cast<size_t>(m_zs.next_in - *in);
        *in += used;
        *inLeft -= used;
        bool none = *outLeft == m_zs.avail_out;
        *outLeft = m_zs.avail_out;
        if (rc == Z_STREAM_END)
            return Step::End;
        // Z_BUF_ERROR only says that no progress was possible. It is harmless when input has run
        // out, but with input left and nothing written the data is taken as bad.
        if (rc == Z_OK || (rc == Z_BUF_ERROR && !(none && *inLeft != 0)))
            return Step::More;
        return rc == Z_MEM_ERROR ? Step::Memory : Step::Bad;
    }

  private:
    z_stream m_zs{};
    bool m_gzip;
    bool m_started = false;
};

// Decodes a single bzip2 stream; End comes at that stream's end even if another follows, which
// DecodeStream then starts afresh.
class Bunzipper : public Decoder {
  public:
    ~Bunzipper() override {
        if (m_started)
            BZ2_bzDecompressEnd(&m_bz);
    }
    bool Start() override { return m_started = BZ2_bzDecompressInit(&m_bz, 0, 0) == BZ_OK; }
    Step Run(const uint8_t** in, size_t* inLeft, uint8_t* out, size_t* outLeft) override {
        m_bz.next_in = reinterpret_cast<char*>(const_cast<uint8_t*>(*in));
        m_bz.avail_in = static_cast<unsigned>(std::min<size_t>(*inLeft, UINT32_MAX));
        m_bz.next_out = reinterpret_cast<char*>(out);
        m_bz.avail_out = static_cast<unsigned>(*outLeft);
        int rc = BZ2_bzDecompress(&m_bz);
        size_t used = static_cast<size_t>(reinterpret_cast<const uint8_t*>(m_bz.next_in) - *in);
        *in += used;
        *inLeft -= used;
        *outLeft = m_bz.avail_out;
        if (rc == BZ_STREAM_END)
            return Step::End;
        if (rc == BZ_MEM_ERROR)
            return Step::Memory;
        // BZ_OK also comes back when a call made no progress, so a stuck stream is left for
        // RunDecoder's idle count to catch.
        return rc == BZ_OK ? Step::More : Step::Bad;
    }

  private:
    bz_stream m_bz{};
    bool m_started = false;
};

// Decodes xz, or the LZMA member of a zip, whose head is first rewritten into the form liblzma's
// lzma_alone_decoder reads. LZMA_STREAM_INIT makes lzma_end valid even if Start was never called.
class Unlzma : public Decoder {
  public:
    // `zipSize`: the member's size for the LZMA member of a zip; ignored for xz.
    Unlzma(bool xz, uint64_t zipSize, uint64_t memoryLimit)
        : m_xz(xz), m_size(zipSize), m_limit(memoryLimit) {}
    ~Unlzma() override { lzma_end(&m_lz); }
    bool Start() override {
        return (m_xz ? lzma_stream_decoder(&m_lz, m_limit, 0) : lzma_alone_decoder(&m_lz, m_limit)) ==
               LZMA_OK;
    }
    Step Run(const uint8_t** in, size_t* inLeft, uint8_t* out, size_t* outLeft) override {
        // The 9 bytes of a zip member's head may arrive over several calls, so they gather in
        // m_head: 2 of version, 2 of properties length, which must be 5, and the 5 properties.
        if (!m_xz && m_head.size() < 13) {
            // Collect the member's head, then hand the decoder the one-file head it expects.
            while (*inLeft > 0 && m_head.size() < 9) {
                m_head.push_back(**in);
                ++*in;
                --*inLeft;
            }
            if (m_head.size() < 9)
                return Step::More;
            if ((m_head[2] | m_head[3] << 8) != 5)
                return Step::Bad;
            // The new head is the 5 properties and the unpacked size in 8 little-endian bytes, 13
            // in all: a size of 300 is written 2c 01 and six zeros.
            std::vector<uint8_t> alone(m_head.begin() + 4, m_head.end());
            for (int i = 0; i < 8; ++i)
                alone.push_back(static_cast<uint8_t>(m_size >> (8 * i)));
            // A length of 13 marks the head as done, so later calls go straight to Feed.
            m_head.assign(13, 0);
            // The head alone yields no output, but the decoder takes it only with room to write.
            const uint8_t* head = alone.data();
            size_t headLeft = alone.size();
            Step step = Feed(&head, &headLeft, out, outLeft);
            if (step != Step::More || headLeft != 0)
                return step == Step::Memory ? step : Step::Bad;
        }
        return Feed(in, inLeft, out, outLeft);
    }

  private:
    Step Feed(const uint8_t** in, size_t* inLeft, uint8_t* out, size_t* outLeft) {
        m_lz.next_in = *in;
        m_lz.avail_in = *inLeft;
        m_lz.next_out = out;
        m_lz.avail_out = *outLeft;
        lzma_ret rc = lzma_code(&m_lz, LZMA_RUN);
        *in = m_lz.next_in;
        *inLeft = m_lz.avail_in;
        *outLeft = m_lz.avail_out;
        switch (rc) {
        case LZMA_STREAM_END:
            return Step::End;
        case LZMA_OK:
        // No progress is not yet an error here; RunDecoder either brings more input or gives up
        // after repeated idle steps.
        case LZMA_BUF_ERROR:
            return Step::More;
        case LZMA_MEM_ERROR:
        // Going over the memory limit is kept apart from damage, so that DecodeStream can report
        // Unsupported instead of Corrupt.
        case LZMA_MEMLIMIT_ERROR:
            return Step::Memory;
        default:
            return Step::Bad;
        }
    }

    lzma_stream m_lz = LZMA_STREAM_INIT;
    bool m_xz;
    uint64_t m_size;
    uint64_t m_limit;
    std::vector<uint8_t> m_head;
};

} // namespace

// Feeds up to `length` bytes from `from` to a started decoder in 64 KiB chunks and hands on what
// comes out. *end is set only when End is returned.
RunEnd RunDecoder(Decoder& decoder, ByteSource& source, uint64_t from, uint64_t length, const ChunkSink& sink,
                  uint64_t* end) {
    constexpr size_t kChunk = 64 * 1024;
    std::vector<uint8_t> in(kChunk), out(kChunk);
    const uint8_t* next = in.data();
    size_t avail = 0;
    uint64_t read = 0;
    int idle = 0;
    for (Step step = Step::More; step != Step::End;) {
        if (avail == 0) {
            size_t n = static_cast<size_t>(std::min<uint64_t>(length - read, kChunk));
            // A failed read gives the same result as input that is used up, which DecodeStream
            // reports as Truncated.
            if (n == 0 || !source.ReadAt(from + read, in.data(), n))
                return RunEnd::InputEnded;
            read += n;
            next = in.data();
            avail = n;
        }
        size_t room = out.size(), before = avail;
        step = decoder.Run(&next, &avail, out.data(), &room);
        if (step == Step::Bad)
            return RunEnd::Bad;
        if (step == Step::Memory)
            return RunEnd::Memory;
        size_t got = out.size() - room;
        // A decoder that neither reads nor writes with input before it is stuck on damage.
        idle = got == 0 && avail == before ? idle + 1 : 0;
        // Single idle steps are tolerated; the third in a row ends the loop, which could otherwise
        // spin for ever on the same input.
        if (idle > 2)
            return RunEnd::Bad;
        // read - avail is the packed input consumed so far, without the part of the chunk still
        // waiting. Output of the final step also passes here before the loop ends.
        if (got > 0 && !sink(out.data(), got, read - avail))
            return RunEnd::Stopped;
    }
    *end = from + read - avail;
    return RunEnd::End;
}

std::unique_ptr<Decoder> MakeInflater(bool gzip) {
    return std::make_unique<Inflater>(gzip);
}
std::unique_ptr<Decoder> MakeBunzipper() {
    return std::make_unique<Bunzipper>();
}
std::unique_ptr<Decoder> MakeXzDecoder(uint64_t memoryLimit) {
    return std::make_unique<Unlzma>(true, 0, memoryLimit);
}
std::unique_ptr<Decoder> MakeZipLzmaDecoder(uint64_t size, uint64_t memoryLimit) {
    return std::make_unique<Unlzma>(false, size, memoryLimit);
}

} // namespace txscan
