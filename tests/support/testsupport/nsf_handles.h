// Scoped database and note handles and UNID texts for tests that read and write an instance's
// databases from the test process.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include "notesrt/nsfdb.h"
#include "notesrt/nsfnote.h"

namespace testsupport {

// Ties database and note handles to C++ scopes, closing a non-null handle on destruction, and
// converts UNIDs to text and back. A database holder can be neither copied nor moved, while a note
// holder can pass its handle on. Locals are destroyed in reverse order, so a note declared after
// its database closes first.
class ScopedDb {
  public:
    // A failed open is recorded without ending the test, so the code after it still runs.
    explicit ScopedDb(const char* path) { EXPECT_EQ(NSFDbOpen(path, &handle_), NOERROR) << path; }
    ~ScopedDb() {
        if (handle_ != NULLHANDLE)
            NSFDbClose(handle_);
    }
    ScopedDb(const ScopedDb&) = delete;
    ScopedDb& operator=(const ScopedDb&) = delete;
    DBHANDLE get() const { return handle_; }

  private:
    DBHANDLE handle_ = NULLHANDLE;
};

class ScopedNote {
  public:
    ScopedNote() = default;
    explicit ScopedNote(NOTEHANDLE handle) : handle_(handle) {}
    ~ScopedNote() { Close(); }
    ScopedNote(ScopedNote&& other) noexcept : handle_(std::exchange(other.handle_, NULLHANDLE)) {}
    ScopedNote& operator=(ScopedNote&& other) noexcept {
        // Without this check, a self-move would close the note and lose its handle.
        if (this != &other) {
            Close();
            handle_ = std::exchange(other.handle_, NULLHANDLE);
        }
        return *this;
    }
    ScopedNote(const ScopedNote&) = delete;
    ScopedNote& operator=(const ScopedNote&) = delete;
    // For calls that return a note through a pointer; a handle already held is overwritten without
    // being closed.
    NOTEHANDLE* out() { return &handle_; }
    NOTEHANDLE get() const { return handle_; }

  private:
    void Close() {
        if (handle_ != NULLHANDLE)
            NSFNoteClose(handle_);
        handle_ = NULLHANDLE;
    }
    NOTEHANDLE handle_ = NULLHANDLE;
};

// 32 hexadecimal digits, as UNIDs are written in texts.
inline std::string UnidText(const UNID& unid) {
    // Four words of eight digits, plus the terminating null.
    char text[33];
    std::snprintf(text, sizeof text, "%08X%08X%08X%08X", unid.File.Innards[1], unid.File.Innards[0],
                  unid.Note.Innards[1], unid.Note.Innards[0]);
    return text;
}

inline UNID UnidOf(const std::string& text) {
    // Zeroed first, so words missing from a short text stay 0.
    UNID unid{};
    std::sscanf(text.c_str(), "%8X%8X%8X%8X", &unid.File.Innards[1], &unid.File.Innards[0],
                &unid.Note.Innards[1], &unid.Note.Innards[0]);
    return unid;
}

} // namespace testsupport
