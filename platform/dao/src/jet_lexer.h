// Tokens of Jet SQL: names (bare or [bracketed]), numbers, quoted strings, #date# literals, symbols.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace dao::jet {

enum class Tok { End, Name, Bracketed, Number, String, Date, Symbol };

struct Token {
    Tok kind = Tok::End;
    std::string text; // name without brackets, string value, symbol, number or date text
    size_t offset = 0;
};

// Throws CDaoException `errorCode` on an unterminated bracket, string or date.
std::vector<Token> Lex(std::string_view text, long errorCode);

} // namespace dao::jet
