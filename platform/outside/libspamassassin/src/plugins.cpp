// The plugins and optional features of the rule language that this engine implements.
#include "plugins.h"

#include <algorithm>
#include <iterator>
#include <string>

namespace spamengine {

namespace {
constexpr std::string_view kPluginPrefix = "Mail::SpamAssassin::Plugin::";

// The plugins of the default set that this engine implements; the others of that set need the network
// (skipped) or learn from mail (Bayes, off in the comparison).
const std::string_view kPlugins[] = {"Check",      "HeaderEval",         "MIMEEval",  "HTMLEval",
                                     "BodyEval",   "RelayEval",          "URIDetail", "WLBLEval",
                                     "MIMEHeader", "ReplaceTags",        "FreeMail",  "VBounce",
                                     "URIEval",    "WelcomeListSubject", "ImageInfo", "HTTPSMismatch"};

// Features a condition may ask for with can(): those of the language level we read, and the plugin
// methods we have. Capture rules (%{NAME} in patterns) are not implemented.
const std::string_view kFeatures[] = {
    "Mail::SpamAssassin::Conf::feature_bug6558_free",
    "Mail::SpamAssassin::Conf::feature_welcomelist_blocklist",
    "Mail::SpamAssassin::Conf::feature_registryboundaries",
    "Mail::SpamAssassin::Conf::feature_yesno_takes_args",
    "Mail::SpamAssassin::Conf::feature_originating_ip_headers",
    "Mail::SpamAssassin::Conf::feature_dns_local_ports_permit_avoid",
    "Mail::SpamAssassin::Conf::feature_bayes_stopwords",
    "Mail::SpamAssassin::Plugin::BodyEval::has_check_body_length",
    "Mail::SpamAssassin::Plugin::MIMEEval::has_check_abundant_unicode_ratio",
    "Mail::SpamAssassin::Plugin::MIMEEval::has_check_for_ascii_text_illegal",
};
} // namespace

bool pluginImplemented(std::string_view name) {
    if (name.substr(0, kPluginPrefix.size()) == kPluginPrefix)
        name.remove_prefix(kPluginPrefix.size());
    else if (name.find("::") != std::string_view::npos)
        return false;
    return std::find(std::begin(kPlugins), std::end(kPlugins), name) != std::end(kPlugins);
}

bool isNetworkPlugin(std::string_view name) {
    static const std::string_view network[] = {
        "DNSEval", "URIDNSBL", "AskDNS", "SPF",    "DKIM",    "DMARC", "Dmarc",
        "Razor2",  "Pyzor",    "DCC",    "HashBL", "SpamCop", "ASN",   "DecodeShortURLs"};
    if (name.substr(0, kPluginPrefix.size()) == kPluginPrefix)
        name.remove_prefix(kPluginPrefix.size());
    return std::find(std::begin(network), std::end(network), name) != std::end(network);
}

bool featureAvailable(std::string_view name) {
    constexpr std::string_view dialect = "::perl_min_version_";
    if (size_t at = name.rfind(dialect); at != std::string_view::npos) {
        // The regex dialect level: PCRE2 offers what that level of the dialect has.
        std::string_view digits = name.substr(at + dialect.size());
        return !digits.empty() && digits.size() < 10 &&
               std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
               std::stod(std::string(digits)) <= 5036000;
    }
    return std::find(std::begin(kFeatures), std::end(kFeatures), name) != std::end(kFeatures);
}

} // namespace spamengine
