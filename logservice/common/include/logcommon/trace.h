// The service's own trace: while the registry value DebugOn (REG_DWORD, read at most once a
// minute) is not 0, each call appends one line, tagged with the calling source file and line, to
// a trace file of the program in the Windows-side root.
#pragma once
#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>

namespace logcommon {

inline constexpr uint32_t kTraceSwitchReadMs = 60000;
inline constexpr size_t kTraceLineChars = 8192;

// <root>/<program><d>.log: d from seconds % 10 upwards (wrapping), the first name that does not
// exist, else the last one tried; <root>/default.log without a program name.
std::string TraceFilePath(const std::string& root, const std::string& program, std::time_t seconds,
                          const std::function<bool(const std::string&)>& exists);

// "\"file\", line," then the text, cut to fit the line, and CR LF when it holds no line feed.
std::string TraceLine(const char* file, int line, const std::string& text);

// One trace file: created anew at the first line, kept open; a failed open drops the line and is
// tried again with the next.
class TraceFile {
  public:
    explicit TraceFile(std::string path) : path_(std::move(path)) {}
    ~TraceFile();
    TraceFile(const TraceFile&) = delete;
    TraceFile& operator=(const TraceFile&) = delete;
    void Write(const std::string& line);
    const std::string& Path() const { return path_; }

  private:
    std::mutex lock_;
    std::string path_;
    int fd_ = -1;
};

// The switch as last read (0 until a read succeeds with a REG_DWORD).
uint32_t IsTraceOn();
// printf-style; does nothing while the switch is 0.
int WriteTrace(const char* file, int line, const char* format, ...) __attribute__((format(printf, 3, 4)));

} // namespace logcommon

#define LOG_TRACE(...) ::logcommon::WriteTrace(__FILE__, __LINE__, __VA_ARGS__)
