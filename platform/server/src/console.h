// The server's console: every line, its own and the tasks', goes out in arrival order with a time
// stamp to standard output and the console log.
#pragma once
#include <mutex>
#include <string>
#include <string_view>

namespace nserver {

class Console {
  public:
    void Line(std::string_view nativeText);

  private:
    std::mutex mutex_;
};

// The lines one command produces: written to the console, and kept for a remote-console reply.
class CommandOutput {
  public:
    explicit CommandOutput(Console& console) : console_(console) {}
    void Line(const std::string& text);
    const std::string& Text() const { return text_; }

  private:
    Console& console_;
    std::string text_;
};

} // namespace nserver
