// Keys are written only under HKEY_CLASSES_ROOT, the one root an in-process server registers in.
#include "LpRegistryScript.h"
#include "LpServer.h"
#include "winrt/registry.h"
#include "winrt/resources.h"

#include <cctype>
#include <vector>

namespace {

// Turns a registry script into a flat list of writes and then carries them out. ScriptParser
// splits the text into tokens with Next, and Block handles one brace level, calling itself for
// nested keys and appending a Write for each key or named value. LpApplyRegistryScript runs the
// list in order once the whole script has parsed; the first failed write ends the run, and keys
// already written stay. LpRegisterFromResource supplies the script and the module path from a
// library's own resource.
struct Write {
    std::string key;
    const char* name = nullptr; // null: the default value
    std::string valueName;
    std::string value;
    bool hasValue = false;
    bool forceRemove = false;
};

class ScriptParser {
  public:
    // Keeps a reference, not a copy, so the text must outlive the parser.
    explicit ScriptParser(const std::string& text) : text_(text) {}

    // The root block gets an empty parent, so its keys carry no leading backslash. After a false
    // result out may hold part of the script and must be dropped.
    bool Parse(std::vector<Write>* out) {
        if (Next() != "HKCR" || Next() != "{")
            return false;
        return Block("", out) && Next().empty();
    }

  private:
    // Words, quoted texts (as "'text"), braces and '='; "" at the end.
    std::string Next() {
        // The cast matters because isspace is undefined for negative char values.
        while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_])))
            ++pos_;
        if (pos_ >= text_.size())
            return {};
        char c = text_[pos_];
        // A brace stands alone; one that starts a word begins a class id such as {...}.
        bool alone = pos_ + 1 >= text_.size() || std::isspace(static_cast<unsigned char>(text_[pos_ + 1]));
        // '=' is a token even without blanks round it: a=b gives "a", "=" and "b".
        if (c == '=' || ((c == '{' || c == '}') && alone))
            return std::string(1, text_[pos_++]);
        if (c == '\'') {
            // The opening quote stays on the token as a mark: Value uses it to tell a text from a
            // bare word, and a quoted 'val' is not taken for the keyword. Bare and Value strip it.
            std::string out = "'";
            for (++pos_; pos_ < text_.size(); ++pos_) {
                // A doubled quote stands for one quote in the text: 'it''s' reads as it's.
                if (text_[pos_] == '\'' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\'') {
                    out += '\'';
                    ++pos_;
                } else if (text_[pos_] == '\'') {
                    ++pos_;
                    return out;
                } else {
                    out += text_[pos_];
                }
            }
            bad_ = true; // an unclosed quote
            return {};
        }
        size_t start = pos_;
        while (pos_ < text_.size() && !std::isspace(static_cast<unsigned char>(text_[pos_])) &&
               text_[pos_] != '=')
            ++pos_;
        return text_.substr(start, pos_ - start);
    }
    // Only the position is put back. An unclosed quote met here still sets bad_, and Block then
    // fails on its next turn.
    std::string Peek() {
        size_t at = pos_;
        std::string t = Next();
        pos_ = at;
        return t;
    }
    static std::string Bare(const std::string& token) { return token[0] == '\'' ? token.substr(1) : token; }
    bool Value(std::string* value) {
        if (Next() != "s")
            return false;
        std::string t = Next();
        if (t.empty() || t[0] != '\'')
            return false;
        *value = t.substr(1);
        return true;
    }

    // Reads entries until its own "}"; running out of text first is a failure. parent is the full
    // path of the enclosing key.
    bool Block(const std::string& parent, std::vector<Write>* out) {
        for (;;) {
            std::string t = Next();
            if (bad_ || t.empty())
                return false;
            if (t == "}")
                return true;
            if (t == "val") {
                // A named value belongs to the enclosing key. An empty name is refused, since
                // Apply would take it for the default value.
                Write w{parent, nullptr, Bare(Next()), {}, true, false};
                if (w.valueName.empty() || Next() != "=" || !Value(&w.value))
                    return false;
                out->push_back(w);
                continue;
            }
            bool force = false;
            // NoRemove leaves the entry like one without a prefix; only ForceRemove sets the flag.
            if (t == "NoRemove" || t == "ForceRemove") {
                force = t == "ForceRemove";
                t = Next();
            }
            if (t.empty() || t == "{" || t == "}" || t == "=")
                return false;
            Write w{parent.empty() ? Bare(t) : parent + "\\" + Bare(t), nullptr, {}, {}, false, force};
            if (Peek() == "=") {
                Next();
                if (!Value(&w.value))
                    return false;
                w.hasValue = true;
            }
            // A key goes into the list before its children. With ForceRemove the old tree is
            // deleted when the key's turn comes, so children written earlier would be lost.
            out->push_back(w);
            if (Peek() == "{") {
                Next();
                if (!Block(w.key, out))
                    return false;
            }
        }
    }

    const std::string& text_;
    size_t pos_ = 0;
    bool bad_ = false;
};

std::string WithModule(std::string value, const std::string& modulePath) {
    for (size_t at; (at = value.find("%MODULE%")) != std::string::npos;)
        value.replace(at, 8, modulePath);
    return value;
}

// A key without a value is still created, and one that exists is simply opened. The size passed
// for REG_SZ counts the terminating NUL.
bool Apply(const Write& w, const std::string& modulePath) {
    if (w.forceRemove)
        LpDeleteClassesTree(w.key);
    HKEY k = nullptr;
    if (RegCreateKeyExA(HKEY_CLASSES_ROOT, w.key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr) !=
        ERROR_SUCCESS)
        return false;
    LONG rc = ERROR_SUCCESS;
    if (w.hasValue) {
        std::string value = WithModule(w.value, modulePath);
        rc = RegSetValueExA(k, w.valueName.empty() ? nullptr : w.valueName.c_str(), 0, REG_SZ,
                            reinterpret_cast<const BYTE*>(value.c_str()),
                            static_cast<DWORD>(value.size() + 1));
    }
    RegCloseKey(k);
    return rc == ERROR_SUCCESS;
}

} // namespace

HRESULT LpApplyRegistryScript(const std::string& script, const std::string& modulePath) {
    std::vector<Write> writes;
    if (!ScriptParser(script).Parse(&writes))
        return E_INVALIDARG;
    for (const Write& w : writes)
        if (!Apply(w, modulePath))
            return E_FAIL;
    return S_OK;
}

// Loading the library by its path yields the handle that the resource calls need. Resource data
// has no terminator, so its length comes from SizeofResource. The script is applied before
// FreeLibrary because data points into the module.
HRESULT LpRegisterFromResource(const void* address, unsigned id) {
    std::string path = LpModulePath(address);
    HMODULE module = path.empty() ? nullptr : LoadLibraryA(path.c_str());
    if (!module)
        return E_FAIL;
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), u"REGISTRY");
    const char* data = found ? static_cast<const char*>(LockResource(LoadResource(module, found))) : nullptr;
    HRESULT hr = data ? LpApplyRegistryScript(std::string(data, SizeofResource(module, found)), path)
                      : HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND);
    FreeLibrary(module);
    return hr;
}
