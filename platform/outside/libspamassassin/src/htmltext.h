// The readable text of an HTML part, and the addresses its links name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace spamengine {

struct HtmlText {
    std::string text;               // paragraphs separated by line feeds
    std::vector<std::string> links; // href, src and action values in the order met
};

HtmlText renderHtml(std::string_view html, size_t limit);

} // namespace spamengine
