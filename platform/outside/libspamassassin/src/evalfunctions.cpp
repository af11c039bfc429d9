// The eval: functions of the plugins this engine implements, looked up by name.
#include "evalfunctions.h"

#include <cctype>
#include <string>
#include <unordered_map>

namespace spamengine {

namespace {
// Built on the first call and shared afterwards. Keys and values point into the plugins' tables,
// so those must live as long as the program.
const std::unordered_map<std::string_view, const EvalFunction*>& registry() {
    static const auto table = [] {
        std::unordered_map<std::string_view, const EvalFunction*> t;
        // emplace keeps the entry already there: if two tables hold the same name, the one listed
        // earlier wins.
        for (EvalTable part :
             {headerEvalFunctions(), relayEvalFunctions(), mimeEvalFunctions(), htmlEvalFunctions(),
              bodyEvalFunctions(), listEvalFunctions(), uriEvalFunctions(), imageEvalFunctions()})
            for (size_t i = 0; i < part.count; ++i)
                t.emplace(part.functions[i].name, &part.functions[i]);
        return t;
    }();
    return table;
}
} // namespace

const EvalFunction* findEvalFunction(std::string_view name) {
    auto it = registry().find(name);
    return it == registry().end() ? nullptr : it->second;
}

// Names are compared by prefix, so check_rbl also covers check_rbl_sub; a new local function must
// not begin with one of these.
bool isNetworkEval(std::string_view name) {
    static const char* const prefixes[] = {"check_rbl",
                                           "check_dns",
                                           "check_uridnsbl",
                                           "check_razor",
                                           "check_pyzor",
                                           "check_dcc",
                                           "check_dkim",
                                           "check_arc_",
                                           "check_for_spf",
                                           "check_dmarc",
                                           "check_hashbl",
                                           "check_for_dkim",
                                           "check_for_def_dkim",
                                           "check_for_def_spf",
                                           "check_spf",
                                           "check_uribl",
                                           "check_asn",
                                           "short_url",
                                           "check_senders_reputation"};
    // substr stops at the end of a shorter name, which then simply fails to compare equal.
    for (const char* p : prefixes)
        if (name.substr(0, std::string_view(p).size()) == p)
            return true;
    return false;
}

// Fills `call` as it goes and appends to its arguments without clearing them, so pass a fresh one
// and ignore its contents on false.
bool parseEvalCall(std::string_view text, EvalCall& call) {
    size_t open = text.find('(');
    if (open == std::string_view::npos || open == 0)
        return false;
    std::string_view name = text.substr(0, open);
    while (!name.empty() && isspace(static_cast<unsigned char>(name.back())))
        name.remove_suffix(1);
    for (char c : name)
        if (!isalnum(static_cast<unsigned char>(c)) && c != '_')
            return false;
    call.function = std::string(name);
    // The last parenthesis closes the call, so f('a(b)') keeps its inner pair; whatever follows it
    // is ignored.
    size_t close = text.rfind(')');
    if (close == std::string_view::npos || close < open)
        return false;
    std::string_view args = text.substr(open + 1, close - open - 1);
    size_t i = 0;
    while (i < args.size()) {
        // Commas are skipped like blanks: f(a,,b) has two arguments, and an empty one has to be
        // written as ''.
        while (i < args.size() && (isspace(static_cast<unsigned char>(args[i])) || args[i] == ','))
            ++i;
        if (i >= args.size())
            break;
        std::string value;
        if (args[i] == '\'' || args[i] == '"') {
            char quote = args[i++];
            while (i < args.size() && args[i] != quote) {
                // A backslash is dropped only before the enclosing quote: 'it\'s' gives it's,
                // while '\d+' keeps its backslash for use as a pattern.
                if (args[i] == '\\' && i + 1 < args.size() && args[i + 1] == quote)
                    ++i;
                value += args[i++];
            }
            // The text ended before the closing quote.
            if (i >= args.size())
                return false;
            ++i;
        } else {
            // An unquoted argument runs to the next comma and keeps its inner blanks; only those
            // at its end are cut.
            while (i < args.size() && args[i] != ',')
                value += args[i++];
            while (!value.empty() && isspace(static_cast<unsigned char>(value.back())))
                value.pop_back();
        }
        call.args.push_back(std::move(value));
    }
    return true;
}

} // namespace spamengine
