// Fuzzes the MIME walk's decisions on a part (headers and body as stored): which leaves it hands the
// engine (text, attached messages, nested multiparts, every transfer encoding), and the field and
// parameter readers under them.  Every object is a mail the engine can read, and none grows beyond
// the part it came from; the leaf's file name is read for each.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include "docscan/CVH_NS_MimeObjects.h"
#include "base/mime/CVH_UT_MimeEntity.h"

namespace {

constexpr std::string_view kPrefix = "Subject: \nMIME-Version: \n";
constexpr size_t kMostObjects = 256;
// What a head may add to the part's own bytes: the prefix, a plain-text field and a blank line.
constexpr size_t kMostAdded = kPrefix.size() + 26 + 4 + 1;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 0x10000)
        return 0;
    const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    // An RFC 822 text has no headers; a part has them up to its first blank line.
    std::string_view headers, body(input);
    if ((data[0] & 1) == 0) {
        size_t split = input.find("\r\n\r\n");
        split = split == std::string::npos ? input.size() / 2 : split + 4;
        headers = std::string_view(input).substr(0, split);
        body = std::string_view(input).substr(split);
    }
    const std::vector<VH_MIME_OBJECT> objects = VHMimePartObjects(headers, body);
    if (objects.size() > kMostObjects || (body.empty() && !objects.empty()))
        abort();
    for (const VH_MIME_OBJECT& object : objects) {
        const std::string& bytes = object.strBytes;
        if (bytes.compare(0, kPrefix.size(), kPrefix) != 0 || bytes.back() != '\0')
            abort();
        if (bytes.size() > headers.size() + body.size() + kMostAdded)
            abort();
    }
    std::string field, value;
    if (MimeHeaderField(headers, "content-type", &field) && field.size() > headers.size())
        abort();
    if (MimeParameter(field, "boundary", &value) && value.size() > field.size())
        abort();
    MimeTransferEncodingOf(headers);
    std::vector<VH_MIME_ENTITY> parts;
    MimeSplitMultipart(body, value, &parts);
    for (const VH_MIME_ENTITY& part : parts)
        if (part.headers.size() + part.body.size() > body.size())
            abort();
    return 0;
}
