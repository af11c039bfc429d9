// The engine's argument text: the rules and profile directories and the debug switch.
#include "arguments.h"

#include <cctype>
#include <filesystem>
#include <vector>

namespace spamengine {

namespace {
// Words of the text; double quotes group blanks and are removed. Backslashes are path separators here.
bool words(std::string_view text, std::vector<std::string>& out, std::string& error) {
    // A word is kept only when inWord is set, so runs of blanks yield no empty words.
    std::string word;
    bool inWord = false, quoted = false;
    for (char c : text) {
        if (c == '"') {
            quoted = !quoted;
            // A quote alone starts a word, so "" yields an empty word instead of vanishing; -C"a
            // b" becomes the single word -Ca b.
            inWord = true;
        } else if (!quoted && isspace(static_cast<unsigned char>(c))) {
            if (inWord)
                out.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (quoted) {
        error = "unbalanced double quote";
        return false;
    }
    // The last word has no blank after it to push it.
    if (inWord)
        out.push_back(word);
    return true;
}

bool sameNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (tolower(static_cast<unsigned char>(a[i])) != tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}
} // namespace

// Separators are unified first, then the names are looked up one directory at a time. With
// rules/local.cf on disk, Rules\Local.CF starts at ".", finds rules, then local.cf, and returns
// rules/local.cf.
std::string resolvePath(std::string_view path) {
    std::string p(path);
    for (char& c : p)
        if (c == '\\')
            c = '/';
    namespace fs = std::filesystem;
    std::error_code ec;
    // The empty path must leave here, as p[0] is read below.
    if (p.empty() || fs::exists(p, ec))
        return p;
    fs::path resolved = p[0] == '/' ? fs::path("/") : fs::path(".");
    for (const fs::path& part : fs::path(p).relative_path()) {
        std::string name = part.string();
        if (name.empty())
            continue;
        fs::path exact = resolved / name;
        if (!fs::exists(exact, ec)) {
            // Listing errors end the search through ec instead of throwing. When no entry matches,
            // the name stays as written, so a missing path still comes back.
            for (fs::directory_iterator it(resolved, ec), end; !ec && it != end; it.increment(ec))
                if (sameNoCase(it->path().filename().string(), name)) {
                    exact = it->path();
                    break;
                }
        }
        resolved = exact;
    }
    // The "." that relative lookups start from is taken off again.
    std::string out = resolved.string();
    if (p[0] != '/' && out.rfind("./", 0) == 0)
        out = out.substr(2);
    return out;
}

bool parseEngineArguments(std::string_view text, EngineArguments& out, std::string& error) {
    std::vector<std::string> w;
    if (!words(text, w, error))
        return false;
    // Old settings are cleared only once the text splits; a later failure leaves `out` partly
    // filled.
    out = EngineArguments{};
    for (size_t i = 0; i < w.size(); ++i) {
        const std::string& opt = w[i];
        if (opt == "-C" || opt == "--profile-path") {
            // The following word is taken as the directory even if it begins with a dash; a
            // repeated option overrides the earlier one.
            if (i + 1 >= w.size() || w[i + 1].empty()) {
                error = opt + " needs a directory";
                return false;
            }
            (opt == "-C" ? out.rulesDir : out.profileDir) = resolvePath(w[++i]);
        } else if (opt == "-D" || opt == "--debug")
            out.debug = true;
        else if (opt == "--nodebug")
            out.debug = false;
        else {
            error = "unknown argument " + opt;
            return false;
        }
    }
    // Only the rules directory is required; profileDir may stay empty.
    if (out.rulesDir.empty()) {
        error = "no rules directory (-C)";
        return false;
    }
    return true;
}

} // namespace spamengine
