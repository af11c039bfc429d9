// Perl-style patterns of rule files, compiled with PCRE2 and matched with bounded work.
#include "pattern.h"

#include <cctype>
#include <cstdint>
#include "patternsplit.h"

namespace spamengine {

namespace {
// Bounds on one match: the rule files and the mail are both outside input.
constexpr uint32_t kMatchLimit = 200000;
// Depth and heap limits bind PCRE2's interpreter; JIT code is held by the match limit and by its
// own stack size below.
constexpr uint32_t kDepthLimit = 2000;
constexpr uint32_t kHeapLimitKiB = 8192;
constexpr size_t kJitStackMin = 32 * 1024;
constexpr size_t kJitStackMax = 1024 * 1024;

// Parts of a pattern too large for one program: the compiled program's size is bounded by PCRE2's
// link size, which Perl's engine does not have.
constexpr size_t kMaxParts = 4096;
// Levels of splitting or rewriting along one path, while kMaxParts caps the programs of the whole
// pattern.
constexpr int kMaxSplits = 32;

// The caller owns the returned program. On null, `code` and `offset` describe the last attempt,
// and compileParts() decides by that code whether to split.
pcre2_code* compileOne(std::string_view source, uint32_t options, int& code, PCRE2_SIZE& offset) {
    pcre2_code* compiled = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source.data()), source.size(), options,
                                         &code, &offset, nullptr);
    if (!compiled && code == PCRE2_ERROR_CODE_POINT_TOO_BIG) {
        // A character beyond one byte (\x{20ac}) needs UTF mode; texts that are no UTF-8 still match.
        compiled = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source.data()), source.size(),
                                 options | PCRE2_UTF | PCRE2_MATCH_INVALID_UTF, &code, &offset, nullptr);
    }
    // Without JIT the interpreter runs the pattern; both honour the match limit.
    if (compiled)
        pcre2_jit_compile(compiled, PCRE2_JIT_COMPLETE);
    return compiled;
}

// Tries the source whole and breaks it up only when PCRE2 calls it too large. Parts are appended
// in the order of their branches, which count() relies on. After a failure `out` may still hold
// compiled parts, which the caller must free.
bool compileParts(std::string_view source, uint32_t options, std::vector<pcre2_code*>& out, int& code,
                  PCRE2_SIZE& offset, int splits) {
    if (pcre2_code* compiled = compileOne(source, options, code, offset)) {
        out.push_back(compiled);
        return out.size() <= kMaxParts;
    }
    if (code != PCRE2_ERROR_PATTERN_TOO_LARGE || splits >= kMaxSplits)
        return false;
    const bool extended = (options & PCRE2_EXTENDED) != 0;
    const std::vector<std::string> parts = splitAlternation(source, extended);
    // With no alternation to split, a rewritten source gets the same treatment one level deeper;
    // an empty rewrite ends the attempt.
    if (parts.empty()) {
        const std::string called = callRepeatedGroup(source, extended);
        return !called.empty() && compileParts(called, options, out, code, offset, splits + 1);
    }
    for (const std::string& part : parts)
        if (!compileParts(part, options, out, code, offset, splits + 1))
            return false;
    return true;
}

char closingDelimiter(char open) {
    switch (open) {
    case '{':
        return '}';
    case '(':
        return ')';
    case '[':
        return ']';
    case '<':
        return '>';
    default:
        return open;
    }
}
} // namespace

MatchScratch::MatchScratch() {
    // One pair of offsets holds the bounds of the whole match. A match with captures therefore
    // returns 0 instead of a positive count, which is why callers test for >= 0.
    data_ = pcre2_match_data_create(1, nullptr);
    context_ = pcre2_match_context_create(nullptr);
    stack_ = pcre2_jit_stack_create(kJitStackMin, kJitStackMax, nullptr);
    if (context_) {
        pcre2_set_match_limit(context_, kMatchLimit);
        pcre2_set_depth_limit(context_, kDepthLimit);
        pcre2_set_heap_limit(context_, kHeapLimitKiB);
        if (stack_)
            pcre2_jit_stack_assign(context_, nullptr, stack_);
    }
}

// The PCRE2 free functions accept null, so a scratch whose allocations partly failed can be
// destroyed too.
MatchScratch::~MatchScratch() {
    pcre2_jit_stack_free(stack_);
    pcre2_match_context_free(context_);
    pcre2_match_data_free(data_);
}

std::shared_ptr<const Pattern> Pattern::compile(std::string_view source, std::string_view flags,
                                                std::string& error, uint32_t extraOptions) {
    uint32_t options = extraOptions;
    for (char f : flags) {
        switch (f) {
        case 'i':
            options |= PCRE2_CASELESS;
            break;
        case 'm':
            options |= PCRE2_MULTILINE;
            break;
        case 's':
            options |= PCRE2_DOTALL;
            break;
        case 'x':
            options |= PCRE2_EXTENDED;
            break;
        // Accepted without effect: "g" concerns how often a pattern is applied, which count()
        // handles, and "o" concerns when Perl compiles it.
        case 'g':
        case 'o':
            break;
        default:
            error = std::string("unknown pattern flag '") + f + "'";
            return nullptr;
        }
    }
    int code = 0;
    PCRE2_SIZE offset = 0;
    std::vector<pcre2_code*> codes;
    if (!compileParts(source, options, codes, code, offset, 0)) {
        // No Pattern owns these programs yet, so those compiled before the failure are freed by
        // hand.
        for (pcre2_code* c : codes)
            pcre2_code_free(c);
        PCRE2_UCHAR message[256];
        pcre2_get_error_message(code, message, sizeof message);
        error = std::string(reinterpret_cast<const char*>(message)) + " at offset " + std::to_string(offset);
        return nullptr;
    }
    // From here the Pattern owns the programs and frees them in its destructor.
    return std::shared_ptr<const Pattern>(new Pattern(std::move(codes)));
}

Pattern::~Pattern() {
    for (pcre2_code* code : codes_)
        pcre2_code_free(code);
}

int Pattern::run(const pcre2_code* code, std::string_view subject, size_t offset,
                 MatchScratch& scratch) const {
    if (!scratch.data())
        return PCRE2_ERROR_NOMEMORY;
    int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), offset, 0,
                         scratch.data(), scratch.context());
    // Counts every error other than a plain miss, such as a reached limit. Callers treat any
    // negative result as no match, so this counter is what tells the two apart.
    if (rc < 0 && rc != PCRE2_ERROR_NOMATCH)
        ++scratch.limitFailures;
    return rc;
}

// For a yes or no any part will do, so the search ends at the first that matches.
bool Pattern::matches(std::string_view subject, MatchScratch& scratch) const {
    for (const pcre2_code* code : codes_)
        if (run(code, subject, 0, scratch) >= 0)
            return true;
    return false;
}

unsigned Pattern::count(std::string_view subject, MatchScratch& scratch, unsigned max) const {
    unsigned hits = 0;
    size_t offset = 0;
    // An offset equal to the size is still tried, so an empty match at the end counts: x* on "ab"
    // matches at 0, 1 and 2, giving 3.
    while (hits < max && offset <= subject.size()) {
        // The leftmost match of any part, the earlier part first at the same start: as the whole
        // pattern's branches would be tried.
        size_t start = SIZE_MAX, end = 0;
        for (const pcre2_code* code : codes_) {
            // The whole subject is passed with an offset, not cut off, so that ^, \b and
            // lookbehind still see the text before it.
            if (run(code, subject, offset, scratch) < 0)
                continue;
            const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(scratch.data());
            // The strict comparison lets the earlier part win a tie. The offsets must be read now,
            // as the next run overwrites the shared scratch.
            if (ovector[0] < start) {
                start = ovector[0];
                end = ovector[1];
            }
        }
        if (start == SIZE_MAX)
            break;
        ++hits;
        offset = end > start ? end : end + 1; // an empty match moves on by one
    }
    return hits;
}

// Reads /.../flags or m with a delimiter of choice and leaves `out` untouched when it returns
// false. For "m{a{2}}i" the source is a{2}, the flags are i and the length is 8. Text after the
// flags is not looked at; `length` tells the caller where it starts.
bool parseRegexLiteral(std::string_view text, RegexLiteral& out) {
    size_t pos = 0;
    if (!text.empty() && text[0] == 'm' && text.size() > 1 && !isalnum(static_cast<unsigned char>(text[1])) &&
        !isspace(static_cast<unsigned char>(text[1])))
        pos = 1;
    else if (text.empty() || text[0] != '/')
        return false;
    char open = text[pos];
    char close = closingDelimiter(open);
    int depth = 0;
    size_t i = pos + 1;
    std::string source;
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\\' && i + 1 < text.size()) {
            // An escaped delimiter stands for the delimiter itself, a plain literal to PCRE2 as well.
            source += c;
            source += text[++i];
            continue;
        }
        // Only bracket delimiters nest. With one such as / the depth stays 0 and the first
        // unescaped one ends the pattern.
        if (open != close && c == open)
            ++depth;
        else if (c == close) {
            if (depth == 0)
                break;
            --depth;
        }
        source += c;
    }
    // The text ran out before a closing delimiter was found.
    if (i >= text.size())
        return false;
    ++i;
    size_t flagsStart = i;
    // Takes any letters as flags; Pattern::compile() refuses those it does not know.
    while (i < text.size() && isalpha(static_cast<unsigned char>(text[i])))
        ++i;
    out.source = std::move(source);
    out.flags = std::string(text.substr(flagsStart, i - flagsStart));
    out.length = i;
    return true;
}

} // namespace spamengine
