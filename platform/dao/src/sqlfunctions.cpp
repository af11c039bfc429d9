// Collation and functions of the translated SQL.
#include "sqlfunctions.h"
#include "dao/value.h"
#include "plutf/utf.h"
#include <cmath>
#include <string>
#include <vector>

namespace dao::detail {

namespace {

// Maps one code point to one code point, so folding leaves the number of characters alone; Match
// relies on that when ? or # takes a single character. Code points outside the ranges come back
// unchanged and compare by their number.
char32_t Fold(char32_t c) {
    if (c < 0x80) {
        return (c >= 'A' && c <= 'Z') ? c + 32 : c;
    }
    // These blocks keep small letters 32 above their capitals: 0xC4 becomes 0xE4. 0xD7 is the
    // multiplication sign and 0x3A2 is unassigned, so both are left out.
    if ((c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x391 && c <= 0x3AB && c != 0x3A2) ||
        (c >= 0x410 && c <= 0x42F)) {
        return c + 32;
    }
    // Here the distance is 80: 0x401 becomes 0x451.
    if (c >= 0x400 && c <= 0x40F) {
        return c + 80;
    }
    // Treated as neighbouring pairs with the capital on the even code: 0x100 becomes 0x101, while
    // 0x101 stays.
    if (((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177) || (c >= 0x460 && c <= 0x481) ||
         (c >= 0x48A && c <= 0x4BF) || (c >= 0x1E00 && c <= 0x1EFF)) &&
        (c % 2) == 0) {
        return c + 1;
    }
    // The same pairing with the capital on the odd code: 0x139 becomes 0x13A.
    if (((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) && (c % 2) == 1) {
        return c + 1;
    }
    return c;
}

std::u32string Folded(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    while (!s.empty()) {
        char32_t cp = 0;
        size_t bad = 0;
        size_t n = plutf::DecodeUtf8(s, &cp, &bad);
        // A result of 0 is taken as an undecodable byte: 0xFF becomes 0xDCFF. Setting n to 1 makes
        // the loop advance past it.
        if (n == 0) {
            cp = 0xDC00 + static_cast<unsigned char>(s[0]); // a raw byte keeps its place in the order
            n = 1;
        }
        out.push_back(Fold(cp));
        s.remove_prefix(n);
    }
    return out;
}

// Sorted indexes that use this collation depend on its order, so a change here or in Fold calls
// for rebuilding them.
int Collate(void*, int n1, const void* p1, int n2, const void* p2) {
    std::u32string a = Folded({static_cast<const char*>(p1), static_cast<size_t>(n1)});
    std::u32string b = Folded({static_cast<const char*>(p2), static_cast<size_t>(n2)});
    return a.compare(b) < 0 ? -1 : a == b ? 0 : 1;
}

// Recurses only for *; other pattern elements are consumed in the loop. The budget is passed by
// reference and shared by the whole recursion, and running out of it counts as no match.
bool Match(const std::u32string& v, size_t vi, const std::u32string& p, size_t pi, int& budget) {
    while (pi < p.size()) {
        if (--budget < 0) {
            return false;
        }
        char32_t c = p[pi];
        if (c == '*') {
            while (pi < p.size() && p[pi] == '*') {
                ++pi;
            }
            if (pi == p.size()) {
                return true;
            }
            // Tries the rest of the pattern at successive positions: for "a*b" on "acb" the rest
            // "b" fails at 1 and matches at 2.
            for (size_t k = vi; k <= v.size(); ++k) {
                if (Match(v, k, p, pi, budget)) {
                    return true;
                }
            }
            return false;
        }
        if (vi >= v.size()) {
            return false;
        }
        if (c == '?') {
            ++vi, ++pi;
        } else if (c == '#') {
            if (v[vi] < '0' || v[vi] > '9') {
                return false;
            }
            ++vi, ++pi;
        } else if (c == '[') {
            size_t end = p.find(']', pi + 1);
            if (end == std::u32string::npos) {
                return false; // Jet refuses such a pattern; nothing matches it here
            }
            bool negate = end > pi + 1 && p[pi + 1] == '!';
            bool hit = false;
            for (size_t k = pi + 1 + (negate ? 1 : 0); k < end; ++k) {
                // A dash makes a range only with a character on both sides inside the set; in
                // "[a-]" both a and - stand for themselves.
                if (k + 2 < end && p[k + 1] == '-') {
                    hit = hit || (v[vi] >= p[k] && v[vi] <= p[k + 2]);
                    k += 2;
                } else {
                    hit = hit || v[vi] == p[k];
                }
            }
            // Rejects a plain set without a hit and a negated set with one.
            if (hit == negate) {
                return false;
            }
            ++vi;
            pi = end + 1;
        } else {
            if (v[vi] != c) {
                return false;
            }
            ++vi, ++pi;
        }
    }
    return vi == v.size();
}

// The text call comes first because it may convert the value, and the byte count must belong to
// the converted text. The view borrows SQLite's memory, so use it only within the function call.
std::string_view TextArg(sqlite3_value* v) {
    const unsigned char* t = sqlite3_value_text(v);
    return t == nullptr ? std::string_view()
                        : std::string_view(reinterpret_cast<const char*>(t), sqlite3_value_bytes(v));
}

void LikeFn(sqlite3_context* ctx, int, sqlite3_value** argv) {
    // NULL on either side gives NULL, so NOT LIKE does not select such rows either.
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    sqlite3_result_int(ctx, JetLike(TextArg(argv[0]), TextArg(argv[1])) ? 1 : 0);
}

void CDateFn(sqlite3_context* ctx, int, sqlite3_value** argv) {
    switch (sqlite3_value_type(argv[0])) {
    case SQLITE_NULL:
        sqlite3_result_null(ctx);
        return;
    case SQLITE_INTEGER:
    case SQLITE_FLOAT:
        sqlite3_result_double(ctx, sqlite3_value_double(argv[0]));
        return;
    default: {
        double ole = 0;
        std::string text(TextArg(argv[0]));
        if (!ParseDateText(text, ole)) {
            sqlite3_result_error(ctx, "Data type mismatch in criteria expression.", -1);
            return;
        }
        sqlite3_result_double(ctx, ole);
    }
    }
}

void PowFn(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    // SQLite turns a NaN result into NULL, as for -8 raised to 0.5.
    sqlite3_result_double(ctx, std::pow(sqlite3_value_double(argv[0]), sqlite3_value_double(argv[1])));
}

} // namespace

bool JetLike(std::string_view value, std::string_view pattern) {
    int budget = 1 << 20; // hostile patterns give up instead of running for ever
    return Match(Folded(value), 0, Folded(pattern), 0, budget);
}

void RegisterFunctions(sqlite3* db) {
    // Taking the built-in name replaces SQLite's ASCII-only NOCASE on this connection.
    sqlite3_create_collation(db, "NOCASE", SQLITE_UTF8, nullptr, Collate);
    const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
    sqlite3_create_function(db, "dao_like", 2, flags, nullptr, LikeFn, nullptr, nullptr);
    sqlite3_create_function(db, "dao_cdate", 1, flags, nullptr, CDateFn, nullptr, nullptr);
    sqlite3_create_function(db, "dao_pow", 2, flags, nullptr, PowFn, nullptr, nullptr);
}

} // namespace dao::detail
