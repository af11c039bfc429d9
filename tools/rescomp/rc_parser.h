// The statements of a resource script into resources: LANGUAGE, STRINGTABLE and the kinds of
// "name KIND ..." statements (file resources here; each further kind registers its parser).
#pragma once
#include <functional>
#include <map>
#include <string>
#include <vector>
#include "rc_lexer.h"
#include "winrt/resourcetable.h"

namespace rescomp {

using winrt::resources::Entry;
using winrt::resources::Key;

class Parser {
  public:
    explicit Parser(Lexer& lexer);
    // The whole script; false with `error` ("file:line: why") at the first fault.
    bool Run(std::vector<Entry>* entries);
    std::string error;

    // For the kinds' parsers.
    using Kind = std::function<bool(Parser&, const Key& name)>;
    void AddKind(const std::string& keyword, Kind kind) { kinds_[keyword] = std::move(kind); }
    // A name the scripts may use as a number (styles, languages), beside #define.
    void AddName(const std::string& name, long value) { names_[name] = value; }
    Lexer& Tokens() { return lexer_; }
    bool Fail(const Token& at, const std::string& why);
    // A number: numbers and names joined by | + - and NOT (clears bits), in parentheses as needed.
    bool Number(long* value);
    // One text, or adjacent texts joined; UTF-8.
    bool Text(std::string* text);
    bool Expect(const std::string& punct);
    bool SkipComma();
    bool Begin();
    bool AtEnd();       // END or } next
    void SkipOptions(); // DISCARDABLE, MOVEABLE and the other memory words, CHARACTERISTICS n, ...
    WORD Language() const { return resourceLanguage_; }
    std::string FilePath(const std::string& name) const;
    bool Add(const Token& at, Key type, const Key& name, std::vector<uint8_t> data);
    static std::u16string Utf16(const std::string& utf8);

  private:
    bool Statement();
    bool StringTable(const Token& at);
    bool Name(const Token& token, Key* name);
    bool Term(long* value, bool* negated);
    void FinishStrings();
    Lexer& lexer_;
    std::map<std::string, Kind> kinds_;
    std::map<std::string, long> names_;
    WORD language_ = 0;         // of the script from its last LANGUAGE statement
    WORD resourceLanguage_ = 0; // of the resource being read (its own LANGUAGE line may differ)
    std::map<WORD, std::map<WORD, std::pair<std::u16string, Token>>> strings_;
    std::vector<Entry> entries_;
};

// The kinds and names every script knows.
void AddFileKinds(Parser& parser);
// "name TYPE [options] "file"": the file's bytes as a resource of `type`.
bool FileResource(Parser& parser, const Token& at, const Key& type, const Key& name);
void AddLanguageNames(Parser& parser);

} // namespace rescomp
