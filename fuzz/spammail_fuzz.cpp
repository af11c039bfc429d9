// Fuzzes the anti-spam engine's mail parser (headers, MIME, decoders, HTML) and scores the result.
#include "ruleparser.h"
#include "scorer.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {
std::shared_ptr<spamengine::RuleSet> fuzzRules() {
    auto rules = std::make_shared<spamengine::RuleSet>();
    spamengine::RuleFileParser(*rules).parseText("header H1 Subject =~ /free/i\n"
                                                 "header H2 From:addr =~ /\\@/\n"
                                                 "header H3 ALL =~ /^X-/m\n"
                                                 "body B1 /click here/i\n"
                                                 "rawbody R1 /<a\\s/i\n"
                                                 "full F1 /base64/i\n"
                                                 "uri U1 /^https?:/\n"
                                                 "meta M1 (H1 + B1 + U1) > 1\n"
                                                 "whitelist_from *@good.example\n",
                                                 "/nonexistent");
    rules->finalise();
    return rules;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const spamengine::ScoringProfile profile(fuzzRules(), {});
    auto mail = spamengine::MailMessage::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    spamengine::Scorer(profile).scan(mail);
    return 0;
}
