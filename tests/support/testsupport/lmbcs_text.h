// Item texts as the runtime stores them (LMBCS) and as native text (UTF-8), so that tests write and
// compare what a user reads.
#pragma once
#include <string>
#include <vector>
#include "notesrt/ostrans.h"

namespace testsupport {

inline std::string NativeText(const std::string& lmbcs) {
    // A UTF-16 unit takes three LMBCS bytes and at most three UTF-8 bytes.
    std::string native(lmbcs.size() + 1, '\0');
    const WORD wLength =
        OSTranslate(OS_TRANSLATE_LMBCS_TO_NATIVE, lmbcs.data(), static_cast<WORD>(lmbcs.size()),
                    native.data(), static_cast<WORD>(native.size()));
    native.resize(wLength);
    return native;
}
// Native text as the runtime stores it, for items a test writes.
inline std::string LmbcsText(const std::string& native) {
    // A character of up to three UTF-8 bytes takes at most three LMBCS bytes; a four-byte one, six.
    std::string lmbcs(2 * native.size() + 1, '\0');
    const WORD wLength =
        OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, native.data(), static_cast<WORD>(native.size()),
                    lmbcs.data(), static_cast<WORD>(lmbcs.size()));
    lmbcs.resize(wLength);
    return lmbcs;
}
inline std::vector<std::string> NativeTexts(const std::vector<std::string>& lmbcs) {
    std::vector<std::string> native;
    for (const std::string& text : lmbcs)
        native.push_back(NativeText(text));
    return native;
}

} // namespace testsupport
