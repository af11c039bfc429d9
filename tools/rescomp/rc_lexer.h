// The tokens of a resource script: words, numbers, quoted texts and punctuation, with comments
// and the preprocessor's #define and #include taken out.
#pragma once
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace rescomp {

struct Token {
    enum Kind { End, Word, Number, Text, Punct } kind = End;
    std::string text; // a word, the punctuation, or a text's UTF-8 after its escapes
    long value = 0;   // a number's value
    std::string file;
    int line = 0;
};

class Lexer {
  public:
    // False with `error` set when the script or a file it includes cannot be read.
    bool Open(const std::string& path, std::string* error);
    const Token& Peek();
    Token Next();
    // Every file read, for the build's dependency list.
    const std::set<std::string>& Files() const { return files_; }
    void Depends(const std::string& path) { files_.insert(path); }
    // The value of a name from #define, if any.
    bool Defined(const std::string& name, long* value) const;
    // The directory of the script, where relative file names of resources are found.
    std::string BaseDir() const { return baseDir_; }
    std::string error; // set when a token could not be read (Next returns End)

  private:
    struct Source {
        std::string file;
        std::string text;
        size_t at = 0;
        int line = 1;
    };
    bool Push(const std::string& path, int line);
    Token Read();
    bool Directive(Source& source);
    std::vector<std::unique_ptr<Source>> stack_;
    std::map<std::string, long> defines_;
    std::set<std::string> files_;
    std::string baseDir_;
    bool peeked_ = false;
    Token peek_;
};

} // namespace rescomp
