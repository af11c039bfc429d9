// The sizes of the images a mail carries as base64 GIF, PNG and JPEG parts, for the image tests.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace spamengine {

class MailMessage;

struct ImageSize {
    unsigned width = 0, height = 0;
};

// The size an image's header gives; nothing when the data is not that kind of image or names no size.
std::optional<ImageSize> gifSize(std::string_view data);
std::optional<ImageSize> pngSize(std::string_view data);
std::optional<ImageSize> jpegSize(std::string_view data);

// What the image tests count, by kind ("gif", "png", "jpeg", and "all" for the three together).
struct ImageFacts {
    std::map<std::string, unsigned> count;                                // parts of that kind
    std::map<std::string, double> coverage;                               // pixels of those with a size
    std::map<std::string, std::set<std::pair<unsigned, unsigned>>> sizes; // (height, width)
    std::set<std::string> names;                                          // names of images with a size

    static ImageFacts of(const MailMessage& mail);
    bool knownKind(const std::string& kind) const { return count.count(kind) != 0; }
};

} // namespace spamengine
