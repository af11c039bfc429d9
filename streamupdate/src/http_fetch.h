// One resource of the update site by an HTTP/1.0 GET with the ETag texts known for it.
#pragma once
#include <cstdint>
#include <string>

#include "local_files.h"
#include "session.h"

namespace flowupd {

struct ParsedUrl {
    enum Service { kNone, kHttp, kFtp } service = kNone;
    std::string scheme, host, path, user, password;
};

ParsedUrl SplitUrl(const std::string& url);
// The URL without its user information: what logs, events and value names carry.
std::string UrlForDisplay(const std::string& url);
// A received ETag joins the held text when both start with the same "tag:" part, else replaces it.
void MergeEtag(std::string& held, const std::string& received);

inline constexpr uint32_t kTimeoutError = 1460;

// True for a complete 2xx answer (body of exactly Content-Length bytes, at most maxBytes) and for
// 304 (no body).  `modified` is set from Last-Modified (GMT); `status` gets the status whenever it
// was read (550 before that).
bool FetchUrl(Session& session, const std::string& url, Bytes& body, std::string& etag, uint32_t& modified,
              long* status = nullptr);

} // namespace flowupd
