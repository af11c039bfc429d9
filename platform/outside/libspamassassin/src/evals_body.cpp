// Eval functions of the body text: text and HTML alternatives that differ, blank lines, length, the
// share of blanks.
#include "evalfunctions.h"
#include "evalutil.h"
#include "scancontext.h"

#include <algorithm>
#include <iterator>
#include <set>

namespace spamengine {

using namespace evalutil;

namespace {
// The words of a text that say something: short ones ("a", "the", "your") are in any two texts.
std::set<std::string> tokens(std::string_view text) {
    constexpr size_t kMinWord = 5;
    std::set<std::string> out;
    std::string word;
    for (char c : std::string(text) + " ") {
        if (isspace(static_cast<unsigned char>(c))) {
            if (word.size() >= kMinWord)
                out.insert(word); // case counts: a rewritten text differs in it too
            word.clear();
        } else
            word += c;
    }
    return out;
}

// Percent of the words of each HTML alternative that its text alternative lacks: the largest, and how
// many HTML words there were.
bool alternativeDifference(const MailMessage& mail, double& percent, size_t& htmlWords) {
    bool found = false;
    percent = 0;
    htmlWords = 0;
    const auto& parts = mail.parts();
    for (size_t g = 0; g < parts.size(); ++g) {
        if (parts[g].type != "multipart/alternative")
            continue;
        std::set<std::string> text, html;
        bool hasText = false, hasHtml = false;
        for (const MimePart& p : parts)
            if (p.alternativeGroup == static_cast<int>(g)) {
                if (p.type == "text/plain") {
                    hasText = true;
                    auto t = tokens(p.visible);
                    text.insert(t.begin(), t.end());
                } else if (p.type == "text/html") {
                    hasHtml = true;
                    auto t = tokens(p.visible);
                    html.insert(t.begin(), t.end());
                }
            }
        if (!hasText || !hasHtml || html.empty())
            continue;
        size_t missing = 0;
        for (const std::string& w : html)
            missing += text.count(w) == 0;
        double p = 100.0 * static_cast<double>(missing) / static_cast<double>(html.size());
        if (!found || p > percent) {
            percent = p;
            htmlWords = html.size();
        }
        found = true;
    }
    return found;
}

double alternativeDiff(ScanContext& scan, const EvalCall& call) {
    double percent;
    size_t words;
    if (!alternativeDifference(scan.mail(), percent, words))
        return 0;
    return percent >= number(call, 0, 0) && percent <= number(call, 1, 100) ? 1 : 0;
}

// Percent of blank lines of the text parts in (min, max], with at least `lines` lines.
double blankLineRatio(ScanContext& scan, const EvalCall& call) {
    size_t lines = 0, blank = 0;
    for (const MimePart& p : scan.mail().parts()) {
        if (!p.leaf || p.type != "text/plain")
            continue;
        size_t pos = 0;
        while (pos <= p.text.size()) {
            size_t nl = p.text.find('\n', pos);
            std::string_view line(p.text.data() + pos, (nl == std::string::npos ? p.text.size() : nl) - pos);
            ++lines;
            blank += trim(line).empty();
            if (nl == std::string::npos)
                break;
            pos = nl + 1;
        }
    }
    if (lines < number(call, 2, 1) || lines == 0)
        return 0;
    double percent = 100.0 * static_cast<double>(blank) / static_cast<double>(lines);
    return inRange(percent, number(call, 0, 0), number(call, 1, 100)) ? 1 : 0;
}

// The body of the message as sent is shorter than `length` bytes.
double bodyLength(ScanContext& scan, const EvalCall& call) {
    return static_cast<double>(scan.mail().bodySize()) < number(call, 0, 0) ? 1 : 0;
}

// The largest share of blanks among the non-blanks of a line (the subject and each paragraph) longer
// than five bytes, in percent (100 where blanks are the most), in [min, max): words written down the
// page, or text without any blanks at all.
double verticalWords(ScanContext& scan, const EvalCall& call) {
    long largest = -1;
    const std::string& text = scan.mail().bodyText();
    for (size_t pos = 0; pos < text.size();) {
        size_t nl = text.find('\n', pos);
        std::string_view line(text.data() + pos, (nl == std::string::npos ? text.size() : nl) - pos);
        pos = nl == std::string::npos ? text.size() : nl + 1;
        if (line.size() <= 5)
            continue;
        const size_t blanks = static_cast<size_t>(std::count(line.begin(), line.end(), ' '));
        const size_t others = line.size() - blanks;
        const long percent = blanks > others || others == 0 ? 100 : static_cast<long>(100 * blanks / others);
        largest = std::max(largest, percent);
    }
    return largest >= number(call, 0, 0) && largest < number(call, 1, 0) ? 1 : 0;
}

const EvalFunction kFunctions[] = {
    {"tvd_vertical_words", verticalWords, -1, nullptr},
    {"multipart_alternative_difference", alternativeDiff, -1, nullptr},
    {"check_blank_line_ratio", blankLineRatio, -1, nullptr},
    {"check_body_length", bodyLength, -1, nullptr},
};
} // namespace

EvalTable bodyEvalFunctions() {
    return {kFunctions, std::size(kFunctions)};
}

} // namespace spamengine
