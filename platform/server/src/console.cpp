// The server's console and the output of one command.
#include "console.h"

#include "notesrt/serverlink.h"

namespace nserver {

void Console::Line(std::string_view nativeText) {
    std::lock_guard lock(mutex_);
    notesrt::serverlink::WriteConsoleLines(nativeText);
}

void CommandOutput::Line(const std::string& text) {
    console_.Line(text);
    if (!text_.empty())
        text_ += '\n';
    text_ += text;
}

} // namespace nserver
