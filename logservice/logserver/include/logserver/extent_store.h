// The quarantine extent store: records appended to extent files "qExt%04x" in the extent
// directory, consumed-record lists "<file>.fin" beside them, and the sweep that deletes a file
// once its consumed records cover it.  Files are opened through the Windows-side file calls with
// the share modes that keep the writer, the reader and the sweep apart; an open that another
// holder refuses is retried every 100 ms for at most 30 s.
#pragma once
#include "logserver/extent_record.h"

#include <ctime>
#include <functional>
#include <mutex>
#include <string>

namespace logserver {

inline constexpr int kExtentNames = 20000;
inline constexpr uint32_t kExtentFileLimit = 1000000;
inline constexpr std::time_t kFullSweepSeconds = 300;
inline constexpr uint32_t kOpenRetryMs = 100, kOpenGiveUpMs = 30000;
inline constexpr size_t kCopyPiece = 16384;

// <root>/QtineExt of the Windows-side root.
std::string DefaultExtentDirectory();

class ExtentStore {
  public:
    // Reads up to size bytes of an item's data into buffer: the count, 0 at its end.
    using DataSource = std::function<size_t(uint8_t* buffer, size_t size)>;

    explicit ExtentStore(
        std::string directory, std::function<std::time_t()> now = [] { return std::time(nullptr); });

    const std::string& Directory() const { return directory_; }

    // Appends a record: dataLength bytes from source (zeros for what it does not give).  The file's
    // full name and the record's offset; false when no file could be written.
    bool Write(const ExtentStrings& strings, uint16_t action, uint32_t dataLength, const DataSource& source,
               std::string& file, uint32_t& offset);
    // The head of the record at offset; false for a missing file, a wrong tag or a short read.
    bool Read(const std::string& file, uint32_t offset, ExtentHead& head);
    // Appends {offset, length} to the file's consumed list; false when the list could not be written.
    bool MarkConsumed(const std::string& file, uint32_t offset, uint32_t length);
    // Deletes the file and its list when the consumed records, chained from 0, cover the file.
    void Sweep(const std::string& file);
    // Whether path names an extent file of this store: "qExt" and four hexadecimal digits in the
    // extent directory, a plain file (no link).  A client's name is checked with it before anything
    // is read or swept.
    bool IsExtentFile(const std::string& path) const;

  private:
    std::string CurrentFile();
    std::string ChooseFile();
    std::string NameOf(int number) const;

    const std::string directory_;
    std::function<std::time_t()> now_;
    std::mutex lock_;
    std::string current_;
    bool valid_ = false;
    uint32_t written_ = 0;
    std::time_t lastFullSweep_;
};

} // namespace logserver
