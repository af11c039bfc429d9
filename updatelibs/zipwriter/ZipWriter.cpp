// Zip records and deflate.
#include "ZipWriter.h"

#include <zlib.h>
#include "winrt/timeapi.h"

namespace zipwright {

namespace {

constexpr uint32_t kReadBlock = 4096;
constexpr uint32_t kCopyBlock = 2048;

// Zip fields are little-endian, so the low byte goes first whatever the host's own order; 0x74BD
// is stored as BD 74.
void Put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// MS-DOS date and time of the moment the entry is added, in local time.
void DosNow(uint16_t* date, uint16_t* time) {
    // The year is counted from 1980 in the top bits and seconds are halved to fit 5 bits.
    // 2004-03-05 14:37:58 gives date 24<<9 | 3<<5 | 5 = 0x3065 and time 14<<11 | 37<<5 | 29 =
    // 0x74BD.
    SYSTEMTIME now;
    GetLocalTime(&now);
    *date = static_cast<uint16_t>(((now.wYear - 1980) << 9) | (now.wMonth << 5) | now.wDay);
    *time = static_cast<uint16_t>((now.wHour << 11) | (now.wMinute << 5) | (now.wSecond / 2));
}

} // namespace

// The output is kept but not owned, so it must outlive the writer.
ZipWriter::ZipWriter(FileObject* output) : m_output(output) {
    m_output->Create();
}

// A short write counts as a failure, since each later offset relies on the full size having been
// written.
bool ZipWriter::Put(const void* data, uint32_t size) {
    return m_output->Write(data, size) == size;
}

bool ZipWriter::Deflate(FileObject* source, FileObject* temp, uint32_t* crc, uint32_t* size) {
    z_stream stream{};
    // Raw deflate: zip readers take method 8 data without zlib's header and checksum.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    uint8_t in[kReadBlock], out[kReadBlock];
    uLong sum = crc32(0, nullptr, 0);
    *size = 0;
    bool ok = true;
    int flush = Z_NO_FLUSH;
    // The end of the source shows only as a read of 0 bytes, and that extra pass finishes the
    // stream. With full reads, 5000 bytes take three passes: 4096, 904, then 0 with Z_FINISH. An
    // empty source goes straight to the finishing pass.
    while (ok && flush != Z_FINISH) {
        uint32_t read = source->Read(in, kReadBlock);
        *size += read;
        sum = crc32(sum, in, read);
        flush = read == 0 ? Z_FINISH : Z_NO_FLUSH;
        stream.next_in = in;
        stream.avail_in = read;
        // A full output buffer means deflate may hold more, so it is called again until it leaves
        // room; only then may the input buffer be refilled.
        do {
            stream.next_out = out;
            stream.avail_out = sizeof out;
            int rc = deflate(&stream, flush);
            if (rc == Z_STREAM_ERROR) {
                ok = false;
                break;
            }
            uint32_t produced = static_cast<uint32_t>(sizeof out - stream.avail_out);
            if (produced > 0 && temp->Write(out, produced) != produced)
                ok = false;
        } while (ok && stream.avail_out == 0);
    }
    deflateEnd(&stream);
    *crc = static_cast<uint32_t>(sum);
    return ok;
}

bool ZipWriter::Add(FileObject* source) {
    if (!source->Open() || !source->Seek(0))
        return false;
    std::string name = source->Name();
    // The local record comes before the data but holds its CRC and both sizes. Deflating to a
    // temporary file first makes them known, so the output is written strictly forward.
    TempFileObject temp;
    uint32_t crc = 0, size = 0;
    if (!temp.Valid() || !Deflate(source, &temp, &crc, &size))
        return false;
    uint32_t compressed = temp.Size();
    uint32_t offset = m_output->Tell();
    ++m_entriesOnDisk;
    ++m_totalEntries;
    // Running totals for the end record: 46 and 30 are the fixed parts of a central and a local
    // record. A 5-letter name with 11 compressed bytes adds 51 to the directory and 46 to its
    // offset. They move before the writes, so Finish may follow only Adds that returned true.
    m_directorySize += 46 + static_cast<uint32_t>(name.size());
    m_directoryOffset += 30 + static_cast<uint32_t>(name.size()) + compressed;
    uint16_t date = 0, time = 0;
    DosNow(&date, &time);

    uint8_t local[30] = {};
    Put32(local, 0x04034b50);
    Put16(local + 8, 8);
    Put16(local + 10, time);
    Put16(local + 12, date);
    Put32(local + 14, crc);
    Put32(local + 18, compressed);
    Put32(local + 22, size);
    Put16(local + 26, static_cast<uint16_t>(name.size()));
    if (!Put(local, sizeof local) || !Put(name.data(), static_cast<uint32_t>(name.size())))
        return false;
    // Deflate left the temporary file positioned at its end.
    if (!temp.Seek(0))
        return false;
    uint8_t block[kCopyBlock];
    for (uint32_t left = compressed; left > 0;) {
        uint32_t n = temp.Read(block, left < kCopyBlock ? left : kCopyBlock);
        // A read of 0 with bytes still due must end the loop, or it would never finish.
        if (n == 0 || !Put(block, n))
            return false;
        left -= n;
    }

    Entry entry{};
    uint8_t* c = entry.central.data(); // offsets of the central record less its 4-byte signature
    Put16(c + 6, 8);
    Put16(c + 8, time);
    Put16(c + 10, date);
    Put32(c + 12, crc);
    Put32(c + 16, compressed);
    Put32(c + 20, size);
    Put16(c + 24, static_cast<uint16_t>(name.size()));
    Put32(c + 38, offset);
    entry.name = name;
    m_entries.push_back(std::move(entry));
    return true;
}

// Call it once, after the last Add, with the output still positioned behind the last entry's data.
// Without entries it writes just the 22-byte end record.
bool ZipWriter::Finish() {
    for (const Entry& entry : m_entries) {
        uint8_t signature[4];
        Put32(signature, 0x02014b50);
        if (!Put(signature, 4) || !Put(entry.central.data(), 42) ||
            !Put(entry.name.data(), static_cast<uint32_t>(entry.name.size())))
            return false;
    }
    uint8_t end[22] = {};
    Put32(end, 0x06054b50);
    Put16(end + 8, m_entriesOnDisk);
    Put16(end + 10, m_totalEntries);
    Put32(end + 12, m_directorySize);
    Put32(end + 16, m_directoryOffset);
    return Put(end, sizeof end);
}

} // namespace zipwright
