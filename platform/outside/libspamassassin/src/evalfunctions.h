// The eval: functions of the plugins this engine implements, looked up by name.
#pragma once

#include "ruleset.h"

#include <string_view>

namespace spamengine {

class ScanContext;

using EvalImpl = double (*)(ScanContext& scan, const EvalCall& call);

struct EvalFunction {
    const char* name;
    EvalImpl impl;
    int patternArg; // the argument taken as a pattern, or -1
    // The first arguments the function knows (what to test, e.g. html_test('html')), null-terminated;
    // null when it takes any. A rule asking for another is inactive, not silently false.
    const char* const* firstArgs;
};

// The function of that name; null when it is none of ours.
const EvalFunction* findEvalFunction(std::string_view name);
// Whether the function is a network test (DNS lists, reputation services), which this engine never runs.
bool isNetworkEval(std::string_view name);

// Parses "name(arg, 'arg', ...)" (the text after eval:); false when malformed.
bool parseEvalCall(std::string_view text, EvalCall& call);

// The tables of each plugin's functions, joined by findEvalFunction().
struct EvalTable {
    const EvalFunction* functions;
    size_t count;
};
EvalTable headerEvalFunctions();
EvalTable relayEvalFunctions();
EvalTable mimeEvalFunctions();
EvalTable htmlEvalFunctions();
EvalTable bodyEvalFunctions();
EvalTable listEvalFunctions();
EvalTable uriEvalFunctions();
EvalTable imageEvalFunctions();

} // namespace spamengine
