// Fuzzes the anti-spam engine's rule-file reader, then runs what it read on a small mail.
#include "ruleparser.h"
#include "scorer.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Parsed once and held constant, so the rule text alone decides each run; the HTML link gives
    // body and URI rules something to match.
    static const spamengine::MailMessage mail = spamengine::MailMessage::parse(
        "From: A <a@b.example>\r\nSubject: hello\r\nContent-Type: text/html\r\n\r\n"
        "<p>click <a href=\"http://x.example/\">here</a></p>\r\n");
    // A fresh set for each input keeps rules read from one input from affecting the next.
    auto rules = std::make_shared<spamengine::RuleSet>();
    spamengine::RuleFileParser(*rules).parseText(std::string(reinterpret_cast<const char*>(data), size),
                                                 "/nonexistent");
    rules->finalise();
    spamengine::ScoringProfile profile(rules, {});
    spamengine::Scorer(profile).scan(mail);
    return 0;
}
