// The readable text of an HTML part, and the addresses its links name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace spamengine {

// Counts of one HTML part's markup that the ratio tests divide.
struct HtmlFigures {
    unsigned tags = 0, elements = 0;         // opening and closing tags; those of known elements
    unsigned tagNames = 0, elementNames = 0; // distinct names of each
    unsigned closedExtra = 0;                // closing tags with none open
    unsigned obfuscation = 0;                // words split by markup ("fr<b></b>ee")
    int maxSize = 3;                         // largest font size set (3 is the default)
    bool fontFaceBad = false;                // a font face that names no font
};

struct HtmlText {
    std::string text;               // paragraphs separated by line feeds
    std::vector<std::string> links; // href, src and action values in the order met
    // What the tests of HTML ask about the markup:
    bool markup = false; // at least one tag
    std::vector<std::string> tagsSeen;
    std::vector<std::pair<std::string, int>> balance; // opening minus closing tags by name
    unsigned images = 0;
    double imageArea = 0; // pixels of the images with a width and height
    bool fontLowContrast = false, fontInvalidColor = false, formActionMailto = false, embeds = false;
    std::string title;
    std::vector<std::string> comments;
    std::vector<std::pair<std::string, std::string>> anchors;    // href, text
    std::vector<std::pair<std::string, std::string>> typedLinks; // type (a, img, form, link), value
    HtmlFigures figures;
};

HtmlText renderHtml(std::string_view html, size_t limit);

} // namespace spamengine
