// Writes a zip archive of up to 50 deflated entries: a local record and the data per entry as it
// is added, the central directory and the end record at the end.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>
#include "FileObject.h"

namespace zipwright {

constexpr int kMaxEntries = 50;

class ZipWriter {
  public:
    // The writer creates the output file (again) and keeps it empty until the first entry.
    explicit ZipWriter(FileObject* output);

    // Deflates the source into a temporary file and appends its local record and data.
    bool Add(FileObject* source);
    // The central directory and the end record.
    bool Finish();

  private:
    struct Entry {
        std::array<uint8_t, 42> central; // the central record after its signature, name excluded
        std::string name;
    };

    bool Deflate(FileObject* source, FileObject* temp, uint32_t* crc, uint32_t* size);
    bool Put(const void* data, uint32_t size);

    FileObject* m_output;
    std::vector<Entry> m_entries;
    uint16_t m_entriesOnDisk = 0, m_totalEntries = 0;
    uint32_t m_directorySize = 0, m_directoryOffset = 0;
};

} // namespace zipwright
