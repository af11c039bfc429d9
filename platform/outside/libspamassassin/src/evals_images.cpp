// Eval functions of the image tests: how many GIF, PNG and JPEG parts a mail carries, their pixels and
// sizes, their names, and text against pixels.
#include "evalfunctions.h"
#include "evalutil.h"
#include "scancontext.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace spamengine {

using namespace evalutil;

namespace {

// min <= value <= max with an open max; `openMax` leaves max itself out.
bool within(double value, double min, double max, bool openMax = false) {
    if (value < min || (!std::isnan(max) && value > max))
        return false;
    return !(openMax && value == max);
}

bool hasArg(const EvalCall& call, size_t i) {
    return i < call.args.size() && call.args[i] != "undef";
}

const double kOpen = std::nan("");

// The kind's figure (of the first argument) in [min, max].
template <typename Figures>
double kindInRange(const ImageFacts& facts, const Figures& figures, const EvalCall& call) {
    const std::string& kind = arg(call, 0);
    if (!hasArg(call, 1) || !facts.knownKind(kind))
        return 0;
    return within(figures.at(kind), number(call, 1, 0), number(call, 2, kOpen)) ? 1 : 0;
}

double imageCount(ScanContext& scan, const EvalCall& call) {
    return kindInRange(scan.images(), scan.images().count, call);
}

double pixelCoverage(ScanContext& scan, const EvalCall& call) {
    return kindInRange(scan.images(), scan.images().coverage, call);
}

// Characters of the text the rule reads per pixel of image.
double imageToTextRatio(ScanContext& scan, const EvalCall& call) {
    const ImageFacts& f = scan.images();
    const std::string& kind = arg(call, 0);
    if (!hasArg(call, 1) || !hasArg(call, 2) || !f.knownKind(kind) || f.coverage.at(kind) <= 0)
        return 0;
    double length;
    if (call.type == RuleType::RawBody) {
        length = static_cast<double>(scan.mail().rawBody().size());
    } else {
        // The body's paragraphs joined without their line ends.
        const std::string& body = scan.mail().bodyText();
        length = static_cast<double>(body.size() - std::count(body.begin(), body.end(), '\n'));
    }
    if (length <= 0)
        return 0;
    return within(length / f.coverage.at(kind), number(call, 1, 0), number(call, 2, kOpen), true) ? 1 : 0;
}

// The sizes of the kind the first argument names, when the call gives a height and a width.
const std::set<std::pair<unsigned, unsigned>>* sizesAsked(ScanContext& scan, const EvalCall& call) {
    if (!hasArg(call, 1) || !hasArg(call, 2))
        return nullptr;
    auto sizes = scan.images().sizes.find(arg(call, 0));
    return sizes == scan.images().sizes.end() ? nullptr : &sizes->second;
}

double imageSizeExact(ScanContext& scan, const EvalCall& call) {
    const auto* sizes = sizesAsked(scan, call);
    if (!sizes)
        return 0;
    for (const auto& [height, width] : *sizes)
        if (height == number(call, 1, 0) && width == number(call, 2, 0))
            return 1;
    return 0;
}

double imageSizeRange(ScanContext& scan, const EvalCall& call) {
    const auto* sizes = sizesAsked(scan, call);
    if (!sizes)
        return 0;
    const double minHeight = number(call, 1, 0), minWidth = number(call, 2, 0);
    const double maxHeight = number(call, 3, kOpen), maxWidth = number(call, 4, kOpen);
    for (const auto& [height, width] : *sizes)
        if (height >= minHeight && width >= minWidth && !(height > maxHeight) && !(width > maxWidth))
            return 1;
    return 0;
}

double imageNamed(ScanContext& scan, const EvalCall& call) {
    return !call.args.empty() && scan.images().names.count(call.args[0]) ? 1 : 0;
}

double imageNameRegex(ScanContext& scan, const EvalCall& call) {
    if (!call.pattern)
        return 0;
    for (const std::string& name : scan.images().names)
        if (call.pattern->matches(name, scan.scratch()))
            return 1;
    return 0;
}

const EvalFunction kFunctions[] = {
    {"image_count", imageCount, -1, nullptr},
    {"pixel_coverage", pixelCoverage, -1, nullptr},
    {"image_to_text_ratio", imageToTextRatio, -1, nullptr},
    {"image_size_exact", imageSizeExact, -1, nullptr},
    {"image_size_range", imageSizeRange, -1, nullptr},
    {"image_named", imageNamed, -1, nullptr},
    {"image_name_regex", imageNameRegex, 0, nullptr},
};

} // namespace

EvalTable imageEvalFunctions() {
    return {kFunctions, std::size(kFunctions)};
}

} // namespace spamengine
