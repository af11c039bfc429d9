// The old text is split as a tokenizer that skips leading delimiters would split it, so an
// e-mail link text gives back exactly its address, server and port.
#include "MaMailEdit.h"
#include "outbreak/ObLinkTexts.h"

#include <QString>

namespace {

// Hands out tokens from left to right; the position carries over between calls, so each call may
// use a different delimiter on the rest of the text.
class Tokens {
  public:
    explicit Tokens(const std::u16string& text) : text_(text) {}
    std::u16string Next(char16_t delimiter) {
        // Skipping leading delimiters means "(srv:25)" has no empty first token: asking for '('
        // yields "srv:25)".
        while (at_ < text_.size() && text_[at_] == delimiter)
            ++at_;
        if (at_ >= text_.size())
            return {};
        size_t end = text_.find(delimiter, at_);
        if (end == std::u16string::npos)
            end = text_.size();
        std::u16string token = text_.substr(at_, end - at_);
        // Steps past the delimiter just found. At the end of the text the position stays there, so
        // further calls return empty tokens.
        at_ = end < text_.size() ? end + 1 : end;
        return token;
    }

  private:
    std::u16string text_;
    size_t at_ = 0;
};

constexpr size_t kMaxAddress = 255;

} // namespace

MaMailFields MaFieldsFromOldText(const std::u16string& oldText) {
    Tokens tokens(oldText);
    MaMailFields fields;
    fields.address = tokens.Next(u'(');
    fields.server = tokens.Next(u':');
    fields.port = tokens.Next(u')');
    // The last character goes whatever it is, so "someone to mail" becomes "someone to mai"; the
    // guard is there because pop_back needs a non-empty string.
    if (!fields.address.empty())
        fields.address.pop_back();
    // The field's text is built in a buffer of 256 characters.
    if (fields.address.size() > kMaxAddress)
        fields.address.resize(kMaxAddress);
    return fields;
}

int MaCheckFields(const MaMailFields& f, int* caption) {
    const std::u16string& a = f.address;
    // The dot and the @ may stand anywhere and in either order, so "a.b@c" passes.
    bool addressOk = a.find(u'.') != std::u16string::npos && a.find(u'@') != std::u16string::npos &&
                     a.find_first_of(u",; (") == std::u16string::npos && a.size() <= kMaxAddress;
    int text = 0, cap = 0;
    if (!addressOk) {
        text = 108;
        cap = 107;
    } else if (f.server.empty()) {
        text = 110;
        cap = 109;
    } else if (f.port.empty()) {
        text = 112;
        cap = 111;
    } else {
        // More than five characters fail even with leading zeros, so "000025" is refused. Because
        // of the short circuit below, the conversion sees at most five digits and can neither
        // throw nor overflow.
        bool digits = f.port.size() <= 5;
        for (char16_t c : f.port)
            digits = digits && c >= u'0' && c <= u'9';
        if (!digits || std::stol(std::string(f.port.begin(), f.port.end())) > 65535) {
            text = 113;
            cap = 111;
        }
    }
    if (caption)
        *caption = cap;
    return text;
}

// Going through a number drops leading zeros, so "025" is written as "25". Call it only with
// fields that passed MaCheckFields: the conversion throws on an empty port.
std::u16string MaLinkText(const MaMailFields& f) {
    std::string port = std::to_string(std::stol(std::string(f.port.begin(), f.port.end())));
    std::string text = ObEmailLinkText(QString::fromStdU16String(f.address).toStdString(),
                                       QString::fromStdU16String(f.server).toStdString(), port);
    return QString::fromStdString(text).toStdU16String();
}
