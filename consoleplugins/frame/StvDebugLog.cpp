// Writing the plug-in's debug log.
#include "consoleplugins/frame/StvDebugLog.h"

#include "consoleplugins/frame/StvPluginKey.h"
#include "winrt/libloader.h"

#include <cstdarg>
#include <ctime>
#include <vector>

namespace {

// Writes a text log that is flushed after each entry. OpenPluginDebugLog decides from the
// plug-in's key whether and where to log, and StvDebugLog::Open then appends a dated header to
// that file. Plain and Stamped only gather their arguments; Write formats, cuts and prints the
// entry under the lock, so entries from different threads don't mix within a line.
const std::string kDashes(48, '-');

std::string Stamp() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof(text), "%m/%d/%y %H:%M:%S", &local);
    return text;
}

} // namespace

std::string CutAtCharacter(const std::string& text, size_t limit) {
    if (text.size() <= limit)
        return text;
    // Steps back over UTF-8 continuation bytes (10xxxxxx) until the cut falls before a lead byte.
    // With "abcé", five bytes, and a limit of 4, text[4] is a continuation byte, so end drops to 3
    // and "abc" is returned.
    size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

std::unique_ptr<StvDebugLog> StvDebugLog::Open(const std::string& path, const std::string& title) {
    FILE* file = std::fopen(path.c_str(), "a+");
    if (!file)
        return nullptr;
    std::unique_ptr<StvDebugLog> log(new StvDebugLog(file));
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char date[32];
    std::strftime(date, sizeof(date), "%a %b %d %H:%M:%S %Y", &local);
    log->Plain("%s", kDashes.c_str());
    log->Plain("%s", title.c_str());
    log->Plain("%s", kDashes.c_str());
    log->Plain("Date : \t%s", date);
    log->Plain("%s", kDashes.c_str());
    return log;
}

StvDebugLog::~StvDebugLog() {
    Plain("%s", kDashes.c_str());
    Stamped("Closed...");
    Plain("%s", kDashes.c_str());
    Plain("%s", "");
    Plain("%s", "");
    std::fclose(file_);
}

void StvDebugLog::Plain(const char* format, ...) {
    va_list values;
    va_start(values, format);
    Write(false, format, values);
    va_end(values);
}

void StvDebugLog::Stamped(const char* format, ...) {
    va_list values;
    va_start(values, format);
    Write(true, format, values);
    va_end(values);
}

void StvDebugLog::Write(bool stamped, const char* format, va_list values) {
    std::lock_guard guard(lock_);
    // Only the unexpanded format is measured here: 200 characters pass, 201 are replaced by the
    // warning. Long text therefore belongs in an argument.
    if (std::string(format).size() > kFormatLimit) {
        std::fputs("WARNING : LogIt () - text length exceeds buffer size - could not output text.\n", file_);
        std::fflush(file_);
        return;
    }
    // The measuring pass uses up its list, so it gets a copy and values stays fresh for the second
    // vsnprintf.
    va_list copy;
    va_copy(copy, values);
    int needed = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (needed < 0)
        return;
    std::vector<char> text(static_cast<size_t>(needed) + 1);
    std::vsnprintf(text.data(), text.size(), format, values);
    std::string entry =
        CutAtCharacter(std::string(text.data(), static_cast<size_t>(needed)), kEntryBuffer - 1);
    if (stamped)
        std::fprintf(file_, "[%s] %s\n", Stamp().c_str(), entry.c_str());
    else
        std::fprintf(file_, "%s\n", entry.c_str());
    std::fflush(file_);
}

std::unique_ptr<StvDebugLog> OpenPluginDebugLog(const char* softwareId, HINSTANCE__* module,
                                                const std::string& title) {
    StvPluginKey key = ReadStvPluginKey(softwareId);
    if (!key.debug)
        return nullptr;
    std::string path = key.debugFileName;
    if (path.empty()) {
        char own[1024] = {0};
        DWORD length = GetModuleFileNameA(module, own, sizeof(own));
        // A result equal to the buffer size means the path was cut, and a log named after it would
        // land in the wrong place.
        if (length == 0 || length >= sizeof(own))
            return nullptr;
        path = std::string(own, length) + ".log";
    }
    return StvDebugLog::Open(path, title);
}
