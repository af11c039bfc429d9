// A mail taken apart for scoring: its headers, the text of its body parts and the URIs they name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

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
    unsigned partCount() const { return parts_; }

  private:
    class Parser;
    std::vector<HeaderField> headers_;
    std::string allHeaders_, bodyText_, rawBody_, full_;
    std::vector<std::string> uris_;
    bool truncated_ = false;
    unsigned parts_ = 0;
};

// The first mailbox address of a header value ("Ann <a@b.example>" gives a@b.example), or empty.
std::string firstAddress(std::string_view value);
// The display name of the first address of a header value ("Ann" above), or empty.
std::string displayName(std::string_view value);

} // namespace spamengine
