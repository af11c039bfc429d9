// The wide string's LMBCS form: through the runtime's Unicode translation when it works, else through
// the native code page.
#include <cstring>
#include <vector>
#include "CVH_UT_String.h"
#include "CVH_UT_StringInternal.h"
#include "notesrt/ostrans.h"

using namespace vh_string_detail;

namespace {

constexpr DWORD kMaxUnicodeIn = 65534; // the translation's input and output caps, in bytes
constexpr DWORD kMaxOut = 65535;
// Sizes the output at three bytes for each 16-bit unit, terminator included: a text of 10 units
// gets (10 + 1) * 3 = 33 bytes.
constexpr DWORD kLmbcsBytesPerChar = 3;

// Limits the value before narrowing it to WORD; a bare cast would turn 70000 into 4464.
WORD Cap(size_t value, DWORD cap) {
    return static_cast<WORD>(value < cap ? value : cap);
}

} // namespace

// Returns the bytes written without the terminator. The output needs room for at least one byte,
// because it is made empty before the size is checked.
DWORD CVH_String::TranslateToLMBCS(char* pszOut, DWORD dwOutSize, DWORD dwCount) const {
    pszOut[0] = 0;
    if (m_pText == nullptr || dwCount == 0 || dwOutSize < 2)
        return 0;
    // One byte always stays for the terminator.
    WORD outLimit = Cap(dwOutSize - 1, kMaxOut);
    WORD written = 0;
    if (IsUnicodeTranslationWorking()) {
        written = OSTranslate(OS_TRANSLATE_UNICODE_TO_LMBCS, reinterpret_cast<const char*>(m_pText),
                              Cap(size_t(dwCount) * 2, kMaxUnicodeIn), pszOut, outLimit);
    } else {
        std::vector<char> native((size_t(dwCount) + 1) * NativeMaxCharBytes());
        if (WideToNative(native.data(), m_pText, native.size()) == static_cast<size_t>(-1))
            return 0;
        // Guarantees that strlen below stops inside the buffer, even if the conversion filled it
        // completely.
        native.back() = 0;
        written = OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, native.data(),
                              Cap(std::strlen(native.data()), kMaxOut), pszOut, outLimit);
    }
    pszOut[written] = 0;
    return written;
}

// The result points into the string's own narrow buffer, so the caller does not free it. While a
// buffer is lent out the result is NULL, as that buffer must not be overwritten.
const char* CVH_String::GetLMBCS() {
    if (m_bLocked)
        return nullptr;
    if (m_pText == nullptr)
        return kEmptyNarrow;
    DWORD size = (m_dwLength + 1) * kLmbcsBytesPerChar;
    char* pNarrow = PrepareNarrow(size);
    TranslateToLMBCS(pNarrow, size, m_dwLength);
    return pNarrow;
}

// Lends out a writable LMBCS copy of the current text and locks the string until
// ReleaseLMBCSBuffer reads it back. Reserve must come first, because the narrow size is derived
// from the resulting capacity.
char* CVH_String::GetLMBCSBuffer(UINT uCount) {
    if (m_bLocked)
        return nullptr;
    m_bLocked = TRUE;
    Reserve(uCount);
    DWORD size = (m_dwCapacity + 1) * kLmbcsBytesPerChar;
    char* pNarrow = PrepareNarrow(size);
    TranslateToLMBCS(pNarrow, size, m_dwLength);
    return pNarrow;
}

// Takes the edited bytes back as the string's wide text and ends the lock. Without a lock it does
// nothing.
void CVH_String::ReleaseLMBCSBuffer() {
    if (!m_bLocked)
        return;
    WORD size = 0;
    if (m_pNarrow != nullptr) {
        // The writer may have left no terminator: the last byte always is one.
        m_pNarrow[m_dwNarrowSize - 1] = 0;
        // A text too long to be measured is cut to what the translation takes.
        if (NLS_string_size(reinterpret_cast<const BYTE*>(m_pNarrow), NLS_NULLTERM, &size, nullptr) !=
            NLS_SUCCESS)
            size = m_pNarrow[0] != 0 ? WORD(kMaxOut) : WORD(0);
    }
    // The size includes the terminator, so 1 means an empty text and the translations below are
    // given size - 1.
    if (size <= 1) {
        Reserve(0);
        m_dwLength = 0;
        m_pText[0] = 0;
    } else if (IsUnicodeTranslationWorking()) {
        Reserve(size + 1u);
        WORD written =
            OSTranslate(OS_TRANSLATE_LMBCS_TO_UNICODE, m_pNarrow, WORD(size - 1),
                        reinterpret_cast<char*>(m_pText), Cap(size_t(m_dwCapacity) * 2 - 2, kMaxUnicodeIn));
        // The translation counts bytes, the string 16-bit units: 10 bytes written make a length of
        // 5.
        m_dwLength = (written + 1u) / 2;
        m_pText[m_dwLength] = 0;
    } else {
        std::vector<char> native((size_t(size) + 1) * NativeMaxCharBytes());
        WORD written = OSTranslate(OS_TRANSLATE_LMBCS_TO_NATIVE, m_pNarrow, WORD(size - 1), native.data(),
                                   Cap(native.size() - 1, kMaxOut));
        native[written] = 0;
        if (GetLanguageMode() == VH_LANGUAGE_JAPANESE)
            SanitiseNativeText(native.data());
        SetFromNativeText(native.data(), FALSE);
    }
    // The narrow buffer is the source of the translation, so it can be freed only here.
    if (!m_bKeepNarrow)
        FreeNarrow();
    m_bLocked = FALSE;
}

// Runs a full translation into a scratch buffer just to count its bytes, leaving the string's
// narrow buffer untouched.
WORD CVH_String::GetLMBCSLength() const {
    if (m_pText == nullptr || m_dwLength == 0)
        return 0;
    std::vector<char> scratch((size_t(m_dwLength) + 1) * kLmbcsBytesPerChar);
    return static_cast<WORD>(
        TranslateToLMBCS(scratch.data(), static_cast<DWORD>(scratch.size()), m_dwLength));
}
