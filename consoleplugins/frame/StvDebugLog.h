// The debug log of the anti-virus console plug-in: a header when opened, plain or stamped entries,
// a closing block.  Entries are formatted into a buffer of 1224 bytes; a longer one is cut at a
// character boundary.
#pragma once
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

class StvDebugLog {
  public:
    // Null when the file cannot be opened for appending.
    static std::unique_ptr<StvDebugLog> Open(const std::string& path, const std::string& title);
    ~StvDebugLog();
    StvDebugLog(const StvDebugLog&) = delete;
    StvDebugLog& operator=(const StvDebugLog&) = delete;

    void Plain(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void Stamped(const char* format, ...) __attribute__((format(printf, 2, 3)));

    static constexpr size_t kEntryBuffer = 1224;
    static constexpr size_t kFormatLimit = 200;

  private:
    explicit StvDebugLog(FILE* file) : file_(file) {}
    void Write(bool stamped, const char* format, va_list values);

    std::mutex lock_; // the worker and the callers write at once
    FILE* file_;
};

// Cuts text to at most limit bytes without splitting a UTF-8 character.
std::string CutAtCharacter(const std::string& text, size_t limit);

struct HINSTANCE__;
// The log a plug-in opens as it is loaded: none unless its key's "Debug" is non-zero; the file is
// "DebugFileName", else the module's own path followed by ".log".
std::unique_ptr<StvDebugLog> OpenPluginDebugLog(const char* softwareId, HINSTANCE__* module,
                                                const std::string& title);
