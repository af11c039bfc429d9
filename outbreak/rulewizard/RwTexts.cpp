/*
 * Reads numbered strings from a language library and shows them in message boxes; Format goes
 * through the virtual Text, so another text source gets the same filling of inserts.
 */
#include "outbreak/rulewizard/RwTexts.h"
#include "outbreak/service/ObMessages.h"
#include "winrt/resources.h"
#include "winrt/winuser.h"

namespace rulewiz {

std::u16string RwTexts::Format(unsigned id, const std::vector<std::u16string>& inserts) const {
    return ObFormatMessage(Text(id), inserts);
}

std::u16string RwModuleTexts::Text(unsigned id) const {
    // Summary formats and warnings run to a few hundred characters.
    std::u16string buffer(2048, u'\0');
    int n =
        m_library != nullptr ? LoadStringW(m_library, id, buffer.data(), static_cast<int>(buffer.size())) : 0;
    // LoadStringW returns the length without the terminator, and 0 for a missing string, which
    // becomes an empty text.
    buffer.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return buffer;
}

int RwModuleTexts::Message(unsigned id, const std::vector<std::u16string>& inserts, unsigned type) {
    return ShowText(Format(id, inserts), type);
}

int RwModuleTexts::ShowText(const std::u16string& text, unsigned type) {
    std::u16string caption = Text(103);
    return MessageBoxW(nullptr, text.c_str(), caption.c_str(), type);
}

} // namespace rulewiz
