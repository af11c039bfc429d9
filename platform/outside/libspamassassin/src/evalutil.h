// Small helpers the eval: functions share: arguments, ranges, text.
#pragma once

#include "ruleset.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>

namespace spamengine::evalutil {

inline std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return out;
}

inline const std::string& arg(const EvalCall& call, size_t i) {
    static const std::string none;
    return i < call.args.size() ? call.args[i] : none;
}

// A numeric argument; `fallback` when absent, NaN for "undef".
inline double number(const EvalCall& call, size_t i, double fallback) {
    const std::string& a = arg(call, i);
    if (a.empty())
        return fallback;
    if (a == "undef")
        return std::nan("");
    if (a == "inf")
        return INFINITY;
    return strtod(a.c_str(), nullptr);
}

// min < value <= max, where a NaN bound is open.
inline bool inRange(double value, double min, double max) {
    return (std::isnan(min) || value > min) && (std::isnan(max) || value <= max);
}

// min <= value <= max, for the ratio tests written with closed ranges.
inline bool inClosedRange(double value, double min, double max) {
    return (std::isnan(min) || value >= min) && (std::isnan(max) || value <= max);
}

inline std::string_view trim(std::string_view s) {
    while (!s.empty() && isspace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && isspace(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    return s;
}

inline std::string domainOf(std::string_view address) {
    size_t at = address.rfind('@');
    return at == std::string_view::npos ? std::string() : lower(address.substr(at + 1));
}

// Compares `value` with a comparison written as text ("!= 0", "< 512", ">=3").
inline bool compareWith(double value, std::string_view expr) {
    expr = trim(expr);
    std::string op;
    while (!expr.empty() && std::string_view("<>=!").find(expr.front()) != std::string_view::npos) {
        op += expr.front();
        expr.remove_prefix(1);
    }
    double n = strtod(std::string(trim(expr)).c_str(), nullptr);
    if (op == "<")
        return value < n;
    if (op == "<=")
        return value <= n;
    if (op == ">")
        return value > n;
    if (op == ">=")
        return value >= n;
    if (op == "==" || op == "=")
        return value == n;
    if (op == "!=")
        return value != n;
    return false;
}

} // namespace spamengine::evalutil
