// Windows wildcard matching of file names and the derivation of 8.3 short names.
#pragma once
#include <string>
#include <string_view>

namespace winrt::file {

bool HasWildcards(std::string_view pattern);
// '*' any run, '?' one character, without regard to case; a trailing ".*" also matches a name
// without an extension and a trailing "." matches only names without one.
bool MatchesPattern(std::string_view pattern, std::string_view name);

// True when `name` already is a short name, which then has no alternate form.
bool IsShortName(std::string_view name);
// Upper-cased base of at most 6 characters, "~" and `ordinal`, and at most 3 characters of the
// extension: "Program Files" with 1 gives "PROGRA~1".
std::string MakeShortName(std::string_view name, unsigned ordinal);

} // namespace winrt::file
