// The last-error box.
#include "error_box.h"

#include <cstdio>
#include "sender.h"
#include "winrt/formatmessage.h"
#include "winrt/kernel.h"
#include "winrt/winuser.h"

namespace kveventu {

// Turns an error number into the text and caption of a warning box and shows it. LastErrorBoxTexts
// prefers the system's message and otherwise fills a format from the resources, taking the
// arguments in order whichever of the two placeholders stands there: "%s %d" with "Error" and 5
// gives "Error 5". A third placeholder stays as written.
bool LastErrorBoxTexts(HMODULE resources, DWORD error, std::u16string* text, std::u16string* caption) {
    if (error == 21)
        return false;
    WCHAR system[1024];
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, error, 0, system, 1024, nullptr);
    caption->clear();
    if (n > 0) {
        text->assign(reinterpret_cast<const char16_t*>(system), n);
        return true;
    }
    // "%s %d": the word and the number.
    std::u16string format = ResourceText(resources, 143);
    std::u16string word = ResourceText(resources, 144);
    char number[16];
    std::snprintf(number, sizeof number, "%lu", static_cast<unsigned long>(error));
    std::u16string digits(number, number + std::char_traits<char>::length(number));
    text->clear();
    const std::u16string* args[] = {&word, &digits};
    size_t used = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == u'%' && i + 1 < format.size() && (format[i + 1] == u's' || format[i + 1] == u'd') &&
            used < 2) {
            *text += *args[used++];
            ++i;
        } else {
            *text += format[i];
        }
    }
    *caption = ResourceText(resources, 145);
    return true;
}

// Call it straight after the failing call, since another system call in between may replace the
// thread's last error. An empty caption is passed as null, which makes MessageBoxW use its default
// title.
void ShowLastErrorBox(HMODULE resources) {
    std::u16string text, caption;
    if (!LastErrorBoxTexts(resources, GetLastError(), &text, &caption))
        return;
    MessageBoxW(nullptr, reinterpret_cast<LPCWSTR>(text.c_str()),
                caption.empty() ? nullptr : reinterpret_cast<LPCWSTR>(caption.c_str()),
                MB_OK | MB_ICONWARNING);
}

} // namespace kveventu
