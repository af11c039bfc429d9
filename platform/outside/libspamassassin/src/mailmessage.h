// A mail taken apart for scoring: its headers, the text of its body parts and the URIs they name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "htmltext.h"

namespace spamengine {

struct HeaderField {
    std::string name;
    std::string lowerName;
    std::string raw;   // as written after the colon, folding kept
    std::string value; // unfolded, trimmed, encoded words decoded
};

struct MailLimits {
    size_t maxInput = 2 * 1024 * 1024; // bytes of the message that are read
    size_t maxText = 1024 * 1024;      // bytes of decoded body text, rendered and raw each
    unsigned maxDepth = 16;            // nesting of multiparts and attached messages
    unsigned maxParts = 512;
    size_t maxHeaders = 2000;
    size_t maxUris = 500;
};

// One MIME entity of the mail: the message itself first, then its parts depth first.
struct MimePart {
    std::vector<HeaderField> headers; // the part's own headers (the message's for the first)
    std::string type = "text/plain";  // lower case
    std::string charset, encoding, disposition, filename;
    unsigned depth = 0;
    bool leaf = true;
    bool inAlternative = false; // a direct part of a multipart/alternative
    int alternativeGroup = -1;  // index of that multipart/alternative
    size_t encodedSize = 0;
    unsigned base64MaxLine = 0; // longest line of a base64 body
    bool base64Blanks = false;  // blanks inside base64 data
    bool qpLongLine = false;    // a quoted-printable line over 76 characters
    std::string text;           // text parts: the decoded text
    std::string visible;        // text parts: the text a reader sees (markup rendered)
    std::string media;          // base64 image parts: the decoded image
};

// What rendering the HTML parts found, for the HTML tests.
struct HtmlFacts {
    bool present = false;                             // a text/html part with markup
    std::vector<std::string> tagsSeen;                // lower-case names of every opening tag, once each
    std::vector<std::pair<std::string, int>> balance; // opening minus closing tags by name
    unsigned images = 0;
    double imageArea = 0;
    size_t length = 0;     // bytes of the HTML parts
    size_t textLength = 0; // characters of visible text
    size_t nonSpaceLength = 0;
    bool fontLowContrast = false, fontInvalidColor = false, formActionMailto = false, embeds = false;
    std::string title;
    std::vector<std::string> comments;
    std::vector<std::pair<std::string, std::string>> anchors; // href, text
    std::vector<size_t> anchorPartEnds;                       // where each HTML part's anchors end
    std::vector<HtmlFigures> figures;                         // each HTML part's
    bool fontFaceBad = false;
    int tagBalance(const std::string& tag) const;
    bool tagExists(const std::string& tag) const;
};

// A link of the mail with what the rule language tells apart about it.
struct UriDetail {
    std::string raw;     // as written
    std::string cleaned; // the URI as fetched
    std::string text;    // the anchor text of an HTML link
    std::string type;    // a, img, form, link, parsed (found in text)
    std::string host, domain;
};

// Flags of parsing that the MIME tests ask for.
struct ParseFlags {
    bool missingHeadBodySeparator = false, missingMimeHeadBodySeparator = false, truncatedHeader = false,
         mimeEpilogueExists = false, missingMimeHeaders = false, mimePartLimitExceeded = false;
};

class MailMessage {
  public:
    static MailMessage parse(std::string_view data, const MailLimits& limits = {});

    const std::vector<HeaderField>& headers() const { return headers_; }
    // The values of every header of that name (any case) joined by line feeds; false when there is none.
    bool header(std::string_view name, bool raw, std::string& out) const;
    // "Name: value" lines of all headers.
    const std::string& allHeaders() const { return allHeaders_; }
    // Subject, then the readable text of the text parts, one paragraph a line.
    const std::string& bodyText() const { return bodyText_; }
    // The decoded text parts with their lines and markup as written.
    const std::string& rawBody() const { return rawBody_; }
    // The message as given (headers and body undecoded).
    const std::string& full() const { return full_; }
    const std::vector<std::string>& uris() const { return uris_; }
    bool truncated() const { return truncated_; }
    unsigned partCount() const { return partCount_; }
    const std::vector<MimePart>& parts() const { return mimeParts_; }
    const HtmlFacts& html() const { return html_; }
    const std::vector<UriDetail>& uriDetails() const { return uriDetails_; }
    const ParseFlags& flags() const { return flags_; }
    // The raw header text of the message ("Name: value" lines as written, folding kept).
    const std::string& rawHeaderBlock() const { return rawHeaderBlock_; }
    // Bytes of the body as sent (after the header block).
    size_t bodySize() const { return full_.size() - rawHeaderBlock_.size(); }

  private:
    class Parser;
    std::vector<HeaderField> headers_;
    std::string allHeaders_, bodyText_, rawBody_, full_, rawHeaderBlock_;
    std::vector<std::string> uris_;
    std::vector<MimePart> mimeParts_;
    HtmlFacts html_;
    std::vector<UriDetail> uriDetails_;
    ParseFlags flags_;
    bool truncated_ = false;
    unsigned partCount_ = 0;
};

// The host of a URI ("http://user@Host.Example:80/x" gives host.example), or empty.
std::string uriHost(std::string_view uri);

// The first mailbox address of a header value ("Ann <a@b.example>" gives a@b.example), or empty.
std::string firstAddress(std::string_view value);
// The display name of the first address of a header value ("Ann" above), or empty.
std::string displayName(std::string_view value);

} // namespace spamengine
