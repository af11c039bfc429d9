// A pattern too large for one compiled program (PCRE2 bounds the program's size; Perl's engine does
// not) rewritten into patterns that together match what it matches.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace spamengine {

// An alternation inside a group that is neither repeated nor a look-around, and sits in no such
// group, distributed over the pattern, one pattern per branch; of those, the one that spans the
// most.  None when the pattern has no such alternation, or when splitting could change its meaning
// (back references, \Q...\E, extended mode).
std::vector<std::string> splitAlternation(std::string_view source, bool extended);

// The pattern with its largest group repeated a counted number of times ({n}, {m,n}, which the
// compiler copies as often) compiled once and called that often; empty when there is none, or
// when moving it could change its meaning (as above, and inline option settings).
std::string callRepeatedGroup(std::string_view source, bool extended);

} // namespace spamengine
