// Fuzzes the content rules' phrase matcher over mail text: the input's first line is the phrase (or a
// name pattern), the rest the subject, one body and one attachment name, in both matching modes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include "docscan/ctrules/CRule.h"

namespace {

class FuzzMessage : public CMessage {
  public:
    explicit FuzzMessage(std::string text) : text_(std::move(text)) {}
    CMessageStream* GetAttachmentStream(int) override { return nullptr; }
    void ReleaseStream(CMessageStream*) override {}
    char* GetSubject() override { return text_.data(); }
    int GetBodyCount() override { return 1; }
    char* GetBody(int) override { return text_.data(); }
    int GetAttachmentCount() override { return 1; }
    char* GetAttachmentName(int) override { return text_.data(); }

  private:
    std::string text_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    size_t cut = input.find('\n');
    std::string phrase = input.substr(0, cut);
    std::string text = cut == std::string::npos ? std::string() : input.substr(cut + 1);
    phrase = phrase.c_str(); // the rule's texts end at their first NUL
    FuzzMessage message(text);
    for (int mode : {0, 1}) {
        for (unsigned short flags : {CRULE_SEARCH_SUBJECT, CRULE_SEARCH_BODIES, CRULE_SEARCH_NAMES}) {
            CRule rule;
            rule.Initialise(mode);
            rule.SetRule(phrase.c_str(), "a b", 3, flags != CRULE_SEARCH_NAMES, flags, 1, 0);
            char name[CRULE_NAME_BUFFER];
            if (rule.CheckMessage(&message, name) && flags == CRULE_SEARCH_NAMES &&
                std::strlen(name) > CRULE_NAME_MAX)
                __builtin_trap();
        }
        size_t start = 0, end = 0;
        if (CRuleFindPhrase(mode, text.c_str(), phrase.c_str(), &start, &end) &&
            (start >= end || end > text.size()))
            __builtin_trap();
    }
    return 0;
}
