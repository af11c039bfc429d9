// Fuzzes the anti-spam engine's mail parser (headers, MIME, decoders, HTML, Received lines) and scores the
// result with rules of each kind, eval functions of each plugin among them.
#include "ruleparser.h"
#include "scorer.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {
// Builds the fixed rule set that every input is scored with, so only the mail varies. The meta
// rule M1 needs at least two of its three parts to hit: a Subject with "free" and a body with
// "click here" give 1 + 1 + 0 = 2, which is above 1.
std::shared_ptr<spamengine::RuleSet> fuzzRules() {
    auto rules = std::make_shared<spamengine::RuleSet>();
    spamengine::RuleFileParser(*rules).parseText(
        "header H1 Subject =~ /free/i\n"
        "header H2 From:addr =~ /\\@/\n"
        "header H3 ALL =~ /^X-/m\n"
        "body B1 /click here/i\n"
        "rawbody R1 /<a\\s/i\n"
        "full F1 /base64/i\n"
        "uri U1 /^https?:/\n"
        "meta M1 (H1 + B1 + U1) > 1\n"
        "trusted_networks 10.0.0.0/8\n"
        "header RL X-Spam-Relays-Untrusted =~ /rdns= /\n"
        "header E1 eval:check_for_shifted_date('-6', '6')\n"
        "header E2 eval:check_freemail_replyto('reply')\n"
        "header E3 eval:check_all_trusted()\n"
        "header E4 eval:check_for_forged_gmail_received_headers()\n"
        "body E5 eval:html_image_ratio('0.000', '0.002')\n"
        "body E6 eval:multipart_alternative_difference('99', '100')\n"
        "rawbody E7 eval:check_for_mime('mime_base64_encoded_text')\n"
        "body E8 eval:html_text_match('comment', '<!')\n"
        "header E9 eval:check_mailfrom_matches_rcvd()\n"
        "body I1 eval:image_count('all','1')\n"
        "body I2 eval:pixel_coverage('gif','1','475000')\n"
        "rawbody I3 eval:image_to_text_ratio('all', '0.000', '0.015')\n"
        "body I4 eval:image_size_range('jpeg','1','1')\n"
        "body I5 eval:image_name_regex('\\.png$')\n"
        "body L1 eval:check_https_http_mismatch('1','10')\n"
        "header L2 eval:check_for_to_in_subject('user')\n"
        "util_rb_tld com example\n"
        "body H4 eval:html_range('obfuscation_ratio','.05','.1')\n"
        "body H5 eval:html_range('bad_tag_ratio','0.40','0.50')\n"
        "body H6 eval:html_range('max_size', '6', 'inf')\n"
        "body H7 eval:html_test('font_face_bad')\n"
        "mimeheader MH Content-Type =~ /html/\n"
        "uri_detail UD text =~ /./ raw =~ /\\./\n"
        "freemail_domains mail.example *.free.example\n"
        "whitelist_from *@good.example\n",
        "/nonexistent");
    // Runs after all the rule text is in and before the set is handed to a ScoringProfile; the
    // rule-file target keeps the same order.
    rules->finalise();
    return rules;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Built on the first call and shared by all later ones, which spares parsing the rules for
    // each input. Scans must leave it unchanged, or a finding could depend on earlier inputs.
    static const spamengine::ScoringProfile profile(fuzzRules(), {});
    // The view borrows the fuzzer's buffer with its explicit length, so zero bytes reach the
    // parser too; the mail is used only within this call.
    auto mail = spamengine::MailMessage::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    // The score is not checked: a finding here is a crash, an uncaught exception or a sanitizer
    // report.
    spamengine::Scorer(profile).scan(mail);
    return 0;
}
