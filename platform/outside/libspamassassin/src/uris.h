// Addresses of web pages and mailboxes named in the text of a mail.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace spamengine {

// Appends the URIs found in `text` (http, https, ftp, mailto, and bare www. names as http) to `uris`,
// skipping those already there and stopping at `max`.
void extractUris(std::string_view text, std::vector<std::string>& uris, size_t max);
// A link value of an HTML attribute as a URI: trimmed, "www." given a scheme; empty when it is none.
std::string normaliseLink(std::string_view link);

} // namespace spamengine
