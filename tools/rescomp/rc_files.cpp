// Resources whose data is a file: pictures, icons, raw data and a script's own types.
#include <fstream>
#include <iterator>
#include "rc_parser.h"

namespace rescomp {

// Expects the parser to stand behind the resource's kind word: it passes over options, takes the
// file name and adds the file's bytes as they are, with no header removed here.
bool FileResource(Parser& parser, const Token& at, const Key& type, const Key& name) {
    parser.SkipOptions();
    // A copy, because Peek returns a reference to the lexer's one stored token, which is
    // overwritten when reading goes on.
    Token t = parser.Tokens().Peek();
    if (t.kind != Token::Text)
        return parser.Fail(t, "the resource's file name expected (a data block is not supported)");
    std::string file;
    parser.Text(&file);
    std::string path = parser.FilePath(file);
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return parser.Fail(t, "cannot read " + path);
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    parser.Tokens().Depends(path);
    return parser.Add(at, type, name, std::move(data));
}

void AddFileKinds(Parser& parser) {
    // The numbers are Windows' predefined resource types. PNG has none, and its 0 marks a type
    // that is identified by its name.
    const std::pair<const char*, WORD> kinds[] = {{"CURSOR", 1},  {"BITMAP", 2}, {"ICON", 3},
                                                  {"RCDATA", 10}, {"HTML", 23},  {"PNG", 0}};
    for (const auto& [word, number] : kinds) {
        Key type = number ? Key{true, number, {}} : Key{false, 0, Parser::Utf16(word)};
        // type is captured by value: the handler is called after this loop has ended, when the
        // variable is gone.
        parser.AddKind(word, [type](Parser& p, const Key& name) {
            Token at = p.Tokens().Peek();
            return FileResource(p, at, type, name);
        });
    }
}

// Several names share a value because a sublanguage has a meaning only beside its language.
// Windows puts it in the bits from 10 up: LANG_ENGLISH with SUBLANG_ENGLISH_UK is 0x02 * 0x400 +
// 0x09 = 0x0809.
void AddLanguageNames(Parser& parser) {
    const std::pair<const char*, long> names[] = {
        {"LANG_NEUTRAL", 0x00},       {"LANG_GERMAN", 0x07},
        {"LANG_ENGLISH", 0x09},       {"LANG_SPANISH", 0x0a},
        {"LANG_FRENCH", 0x0c},        {"LANG_ITALIAN", 0x10},
        {"LANG_JAPANESE", 0x11},      {"LANG_KOREAN", 0x12},
        {"LANG_DUTCH", 0x13},         {"LANG_PORTUGUESE", 0x16},
        {"LANG_CHINESE", 0x04},       {"SUBLANG_NEUTRAL", 0x00},
        {"SUBLANG_DEFAULT", 0x01},    {"SUBLANG_SYS_DEFAULT", 0x02},
        {"SUBLANG_ENGLISH_US", 0x01}, {"SUBLANG_ENGLISH_UK", 0x02},
        {"SUBLANG_GERMAN", 0x01},     {"SUBLANG_FRENCH", 0x01},
        {"SUBLANG_SPANISH", 0x01},    {"SUBLANG_SPANISH_MODERN", 0x03},
        {"SUBLANG_ITALIAN", 0x01},    {"SUBLANG_JAPANESE_DEFAULT", 0x01}};
    for (const auto& [name, value] : names)
        parser.AddName(name, value);
}

} // namespace rescomp
