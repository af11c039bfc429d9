// Plain text of rich text: paragraphs become lines, long lines are broken, tabs kept or dropped.
#include "compound_records.h"
#include "notesrt/compound.h"
#include "notesrt/nsferr.h"
#include "notesrt/osmem.h"
#include <cstring>
#include <string>

namespace {

// Builds the text from records fed to it in stored order. The column and paragraph counts carry
// over from record to record, so one renderer serves exactly one value.
class TextRenderer {
  public:
    TextRenderer(std::string_view delimiter, WORD charsPerLine, bool stripTabs)
        : delimiter_(delimiter), limit_(charsPerLine), stripTabs_(stripTabs) {}

    // Acts on paragraph and text records and skips all others without error.
    STATUS Record(const char* record, WORD signature, DWORD length) {
        if (signature == SIG_CD_PARAGRAPH) {
            // The delimiter is written before each paragraph but the first, so paragraphs "a" and
            // "b" give "a", delimiter, "b", with nothing at either end.
            if (paragraphs_++ > 0) {
                NewLine();
            }
        } else if (signature == SIG_CD_TEXT) {
            // Must come before the subtraction below, which would wrap for a shorter record.
            if (length < sizeof(CDTEXT)) {
                return ERR_ITEM_VALUE;
            }
            // Without this, a paragraph record after leading text would count as the first and
            // join both texts on one line.
            if (paragraphs_ == 0) {
                paragraphs_ = 1; // text before any paragraph record opens the first one
            }
            Append(std::string_view(record + sizeof(CDTEXT), length - sizeof(CDTEXT)));
        }
        return NOERROR;
    }
    const std::string& Text() const { return text_; }

  private:
    void NewLine() {
        text_ += delimiter_;
        column_ = 0;
    }
    // Breaks a line only when another character arrives, so a line that exactly fills the limit
    // gets no extra delimiter. With a limit of 3, "abcdef" becomes "abc" and "def" with one break
    // between. Lines are cut at the count, not at word ends, and a dropped tab neither counts nor
    // breaks.
    void Append(std::string_view run) {
        for (char c : run) {
            if (c == '\t' && stripTabs_) {
                continue;
            }
            if (limit_ != 0 && column_ >= limit_) {
                NewLine();
            }
            text_ += c;
            ++column_;
        }
    }
    // A view only: the delimiter string must outlive the renderer.
    std::string_view delimiter_;
    // Characters per line, counted in bytes; 0 means no limit.
    size_t limit_;
    bool stripTabs_;
    std::string text_;
    // Characters since the last delimiter. It runs on across text records, since one line may be
    // made of several.
    size_t column_ = 0;
    size_t paragraphs_ = 0;
};

} // namespace

STATUS ConvertItemToText(BLOCKID ItemValue, DWORD ItemValueLength, const char* LineDelimiter,
                         WORD CharsPerLine, DHANDLE* retText, DWORD* retLength, BOOL StripTabs) {
    if (retText == nullptr || retLength == nullptr) {
        return ERR_BAD_PARAM;
    }
    *retText = NULLHANDLE;
    *retLength = 0;
    TextRenderer renderer(LineDelimiter != nullptr ? LineDelimiter : "\r\n", CharsPerLine,
                          StripTabs != FALSE);
    // The whole text is rendered before any memory is allocated, so a damaged value needs no
    // cleanup and leaves the outputs at null and 0.
    STATUS status = notesrt::richtext::WalkValue(ItemValue, ItemValueLength,
                                                 [&](const char* record, WORD signature, DWORD length) {
                                                     return renderer.Record(record, signature, length);
                                                 });
    if (status != NOERROR) {
        return status;
    }
    const std::string& text = renderer.Text();
    // Keeps the size plus its terminator within a DWORD: 0xFFFFFFFE is the largest text that
    // passes.
    if (text.size() >= 0xFFFFFFFFu) {
        return ERR_MEMORY;
    }
    MEMHANDLE block = NULLHANDLE;
    if (STATUS s = OSMemAlloc(0, static_cast<DWORD>(text.size() + 1), &block); s != NOERROR) {
        return s;
    }
    char* p = OSLock(char, block);
    if (p == nullptr) {
        // The handle has not been given out yet, so it has to be freed here.
        OSMemFree(block);
        return ERR_MEMORY;
    }
    std::memcpy(p, text.data(), text.size());
    p[text.size()] = '\0';
    // The caller receives the block unlocked and owns it from then on. The length returned does
    // not count the terminating NUL.
    OSUnlock(block);
    *retText = block;
    *retLength = static_cast<DWORD>(text.size());
    return NOERROR;
}
