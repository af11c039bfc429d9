/*
 * Loads numbered strings from the language library and fills in their "%s" and "%%" marks.
 */
#include "outbreak/service/ObMessages.h"
#include "winrt/resources.h"

// "%s of %s, 50%%" with the single insert A gives "A of , 50%". Inserted text is not scanned
// again, and other "%" signs are copied unchanged.
std::u16string ObFormatMessage(const std::u16string& format, const std::vector<std::u16string>& inserts) {
    std::u16string out;
    size_t next = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == u'%' && i + 1 < format.size() && format[i + 1] == u's') {
            if (next < inserts.size())
                out += inserts[next];
            ++next;
            ++i;
        } else if (format[i] == u'%' && i + 1 < format.size() && format[i + 1] == u'%') {
            out += u'%';
            ++i;
        } else {
            out += format[i];
        }
    }
    return out;
}

std::u16string ObMessageText(HMODULE language, int id, const std::vector<std::u16string>& inserts) {
    WCHAR buffer[501] = {};
    // Reads at most 500 characters; without a library the text is empty.
    int n = language != nullptr ? LoadStringW(language, static_cast<UINT>(id), buffer, 501) : 0;
    return ObFormatMessage(std::u16string(buffer, n > 0 ? static_cast<size_t>(n) : 0), inserts);
}
