// Reading the alert pipe's message: "Device:<text>\nPriority:<n>\nCENTRALALERT:<NAME:value\r...>\n\n<text>".
#include "alert_message.h"

#include "plutf/utf.h"

#include <cctype>
#include <string_view>

namespace alvsrvc {
namespace {

// Parses one pipe message strictly from front to back. ParseAlertMessage first rebuilds the UTF-16
// text, then moves a view past the device line, the priority line and the block, and splits the
// block into its fields last. Each part must stand exactly where it is expected; the first
// mismatch ends the parse through Fail with a reason. The texts are converted to UTF-8 only as
// they are stored, so all searching is done on UTF-16 units.
constexpr std::u16string_view kDevice = u"Device:";
constexpr std::u16string_view kPriority = u"Priority:";
constexpr std::u16string_view kBlock = u"CENTRALALERT:";

// Returns false so that a caller can report and leave in one statement; reason may be null.
bool Fail(std::string* reason, const char* text) {
    if (reason)
        *reason = text;
    return false;
}

bool IsName(std::u16string_view name) {
    if (name.empty())
        return false;
    for (char16_t c : name) {
        // The range test must come first, because isupper and isdigit are defined only for values
        // that fit an unsigned char.
        if (c > 0x7F || !(std::isupper(c) || std::isdigit(c) || c == '_'))
            return false;
    }
    return true;
}

} // namespace

std::string AlertMessage::Field(const std::string& name) const {
    for (const auto& [key, value] : fields) {
        if (key == name)
            return value;
    }
    return {};
}

bool ParseAlertMessage(const uint8_t* data, size_t size, AlertMessage* message, std::string* reason) {
    if (size < 2 || size % 2 != 0)
        return Fail(reason, "not a UTF-16 text");
    std::u16string all(size / 2, u'\0');
    // Joined byte by byte, low byte first, so neither the alignment of data nor the byte order of
    // the machine matters: 41 00 becomes A.
    for (size_t i = 0; i < all.size(); ++i)
        all[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    if (all.back() != 0)
        return Fail(reason, "no terminating zero");
    all.pop_back();
    if (all.find(u'\0') != std::u16string::npos)
        return Fail(reason, "a zero inside the text");
    // This view and those cut from it point into all, which must stay unchanged from here on.
    std::u16string_view rest(all);
    if (rest.substr(0, kDevice.size()) != kDevice)
        return Fail(reason, "no device line");
    rest.remove_prefix(kDevice.size());
    size_t end = rest.find(u'\n');
    if (end == std::u16string_view::npos)
        return Fail(reason, "no priority line");
    // Filled aside and moved out at the end, so a refused message leaves the caller's object as it
    // was.
    AlertMessage parsed;
    parsed.device = plutf::Utf8FromUtf16(rest.substr(0, end));
    rest.remove_prefix(end + 1);
    if (rest.substr(0, kPriority.size()) != kPriority)
        return Fail(reason, "no priority line");
    rest.remove_prefix(kPriority.size());
    end = rest.find(u'\n');
    // Here end is the number of digits. One to nine are allowed, so the largest value, 999999999,
    // fits an int.
    if (end == 0 || end == std::u16string_view::npos || end > 9)
        return Fail(reason, "no priority number");
    for (char16_t c : rest.substr(0, end)) {
        if (c < u'0' || c > u'9')
            return Fail(reason, "no priority number");
        parsed.priority = parsed.priority * 10 + (c - u'0');
    }
    rest.remove_prefix(end + 1);
    if (rest.substr(0, kBlock.size()) != kBlock)
        return Fail(reason, "no CENTRALALERT block");
    rest.remove_prefix(kBlock.size());
    // The first empty line ends the block; later ones belong to the message text, which may itself
    // be empty.
    end = rest.find(u"\n\n");
    if (end == std::u16string_view::npos)
        return Fail(reason, "no message text");
    std::u16string_view block = rest.substr(0, end);
    parsed.text = plutf::Utf8FromUtf16(rest.substr(end + 2));
    // A:1\rB:x:y gives A with 1 and B with x:y, since only the first colon of an item splits it. A
    // closing \r leaves an empty block and ends the loop without an extra item.
    while (!block.empty()) {
        size_t line = block.find(u'\r');
        std::u16string_view item = block.substr(0, line);
        size_t colon = item.find(u':');
        if (colon == std::u16string_view::npos || !IsName(item.substr(0, colon)))
            return Fail(reason, "a block line without NAME:value");
        parsed.fields.emplace_back(plutf::Utf8FromUtf16(item.substr(0, colon)),
                                   plutf::Utf8FromUtf16(item.substr(colon + 1)));
        block.remove_prefix(line == std::u16string_view::npos ? block.size() : line + 1);
    }
    if (parsed.fields.empty())
        return Fail(reason, "an empty CENTRALALERT block");
    *message = std::move(parsed);
    return true;
}

} // namespace alvsrvc
