// The fetch on libcurl's multi interface, so the send and the read are each bounded by the time-out
// of the settings record.  The proxy comes from the environment, as libcurl takes it.
#include "http_fetch.h"

#include <chrono>
#include <curl/curl.h>
#include <strings.h>

#include "run_log.h"
#include "state_store.h"

namespace flowupd {

// Fetches one HTTP resource into memory and folds the outcome into the caller's ETag, date and
// status. FetchUrl splits the URL, sets up a libcurl handle and drives it in a loop, while libcurl
// calls OnHeader and OnBody with one Transfer that lives on FetchUrl's stack. OnHeader records
// status, length and validators and restarts the phase clock; OnBody collects the bytes. Once the
// handles are freed, FetchUrl judges the answer from that Transfer, the curl result and the
// time-out flag.
ParsedUrl SplitUrl(const std::string& url) {
    ParsedUrl parts;
    size_t colon = url.find(':');
    if (colon == std::string::npos)
        return parts;
    parts.scheme = url.substr(0, colon);
    if (strcasecmp(parts.scheme.c_str(), "http") == 0)
        parts.service = ParsedUrl::kHttp;
    else if (parts.scheme == "ftp")
        parts.service = ParsedUrl::kFtp;
    size_t at = url.find_first_not_of('/', colon + 1);
    if (at == std::string::npos)
        return parts;
    size_t sign = url.find('@', at);
    if (sign != std::string::npos) {
        std::string info = url.substr(at, sign - at);
        size_t split = info.find(':');
        parts.user = info.substr(0, split);
        if (split != std::string::npos)
            parts.password = info.substr(split + 1);
        at = sign + 1;
    }
    size_t slash = url.find('/', at);
    parts.host = url.substr(at, slash - at);
    if (slash != std::string::npos)
        parts.path = url.substr(slash);
    return parts;
}

std::string UrlForDisplay(const std::string& url) {
    ParsedUrl parts = SplitUrl(url);
    if (parts.user.empty() && parts.password.empty() && url.find('@') == std::string::npos)
        return url;
    if (parts.host.empty())
        return parts.scheme + "://";
    return parts.scheme + "://" + parts.host + parts.path;
}

// The held text is what FetchUrl sends as If-None-Match, so an empty header must not wipe it. With
// a:1 held, receiving a:2 gives a:1,a:2, receiving b:3 gives b:3, and a value without a colon
// replaces the whole text.
void MergeEtag(std::string& held, const std::string& received) {
    if (received.empty() || received == held)
        return;
    size_t colon = received.find(':');
    if (colon == std::string::npos) {
        held = received;
        return;
    }
    std::string tag = received.substr(0, colon + 1);
    if (held.find(tag) != std::string::npos) {
        held += "," + received;
    } else {
        held = received;
    }
}

namespace {

using Clock = std::chrono::steady_clock;

struct Transfer {
    uint64_t maxBytes = 0;
    bool headersDone = false;
    Clock::time_point phaseStart;
    long status = 0;
    // Tells a missing or unusable length from a valid Content-Length of 0, whose empty body is a
    // complete answer.
    bool sawLength = false;
    uint64_t contentLength = 0;
    std::string etag;
    std::string lastModified;
    Bytes body;
    bool tooLarge = false;
};

std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    size_t start = text.find_first_not_of(' ');
    return start == std::string::npos ? std::string() : text.substr(start);
}

// libcurl passes one header line per call, without a terminating NUL, and takes a return other
// than the given size as an order to abort.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string line(data, size * count);
    if (line == "\r\n" || line == "\n") {
        // A proxy's or server's interim answer is followed by the real one.
        if (t->status >= 200 || t->status == 0) {
            // From here the time-out measures the body, so with a limit of 30000 ms the request
            // and the read may each take 30 seconds.
            t->headersDone = true;
            t->phaseStart = Clock::now();
        }
        return size * count;
    }
    if (line.compare(0, 5, "HTTP/") == 0) {
        size_t space = line.find(' ');
        t->status = space == std::string::npos ? 0 : std::strtol(line.c_str() + space + 1, nullptr, 10);
        // A new status line starts a new answer, and what an interim one announced must not be
        // applied to it. contentLength may stay stale because it is read only behind sawLength.
        t->sawLength = false;
        t->etag.clear();
        t->lastModified.clear();
        return size * count;
    }
    size_t colon = line.find(':');
    if (colon == std::string::npos)
        return size * count;
    std::string name = line.substr(0, colon), value = Trimmed(line.substr(colon + 1));
    if (strcasecmp(name.c_str(), "Content-Length") == 0) {
        // strtoull alone would accept -1 or 12abc, so anything but digits counts as no length. A
        // number too big for 64 bits saturates and so exceeds any smaller maxBytes.
        t->sawLength = !value.empty() && value.find_first_not_of("0123456789") == std::string::npos;
        t->contentLength = t->sawLength ? std::strtoull(value.c_str(), nullptr, 10) : 0;
        if (t->sawLength && t->contentLength > t->maxBytes) {
            t->tooLarge = true;
            // Aborts the transfer before the body arrives; the status is already stored, so
            // FetchUrl can still name the reason.
            return 0;
        }
    } else if (strcasecmp(name.c_str(), "ETag") == 0) {
        t->etag = value;
    } else if (strcasecmp(name.c_str(), "Last-Modified") == 0) {
        t->lastModified = value;
    }
    return size * count;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t bytes = size * count;
    if (!t->sawLength || t->body.size() + bytes > t->contentLength)
        return 0; // no length, or more than announced: the answer is not taken
    if (t->body.empty())
        t->body.reserve(t->contentLength);
    t->body.insert(t->body.end(), data, data + bytes);
    return bytes;
}

void ReportSystemError(const Session& session, uint32_t id, long code, const std::string& text) {
    ReportEvent(session.Application(), kEventWarning, id, std::to_string(code) + " - " + text + "\n");
}

} // namespace

bool FetchUrl(Session& session, const std::string& url, Bytes& body, std::string& etag, uint32_t& modified,
              long* status) {
    body.clear();
    if (status)
        *status = 550;
    if (!session.internetOpen) {
        WriteRunLog("     No Internet Session");
        return false;
    }
    ParsedUrl parts = SplitUrl(url);
    std::string shown = UrlForDisplay(url);
    if (parts.service != ParsedUrl::kHttp) {
        if (parts.service == ParsedUrl::kFtp)
            WriteRunLog("  Connecting to url:\n    " + shown);
        WriteRunLog("    Unsupported internet protocol");
        return false;
    }
    WriteRunLog("  Connecting to url:\n    " + shown);

    CURL* curl = curl_easy_init();
    if (!curl) {
        WriteRunLog("    Internet open error: " + std::to_string(CURLE_FAILED_INIT));
        ReportSystemError(session, 5005, CURLE_FAILED_INIT, curl_easy_strerror(CURLE_FAILED_INIT));
        return false;
    }
    Transfer t;
    t.maxBytes = session.maxBytes;
    std::string target = "http://" + parts.host + (parts.path.empty() ? "/" : parts.path);
    curl_easy_setopt(curl, CURLOPT_URL, target.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
    // An HTTP/1.0 request keeps conforming servers from answering in chunks, which would carry no
    // Content-Length and be refused by OnBody.
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_0);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, session.userAgent.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    if (!parts.user.empty() || !parts.password.empty()) {
        curl_easy_setopt(curl, CURLOPT_USERNAME, parts.user.c_str());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, parts.password.c_str());
    }
    curl_slist* headers = curl_slist_append(nullptr, "Pragma: no-cache");
    if (!etag.empty()) {
        if (Detail())
            WriteRunLog("    Etag is " + etag);
        headers = curl_slist_append(headers, ("If-None-Match: " + etag).c_str());
    }
    // libcurl does not copy the list, so it is freed only after the handle is gone.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);

    CURLM* multi = curl_multi_init();
    curl_multi_add_handle(multi, curl);
    const auto limit = std::chrono::milliseconds(session.timeoutMs);
    t.phaseStart = Clock::now();
    bool timedOut = false;
    int running = 1;
    while (running) {
        curl_multi_perform(multi, &running);
        if (!running)
            break;
        auto remaining = t.phaseStart + limit - Clock::now();
        if (remaining <= Clock::duration::zero()) {
            timedOut = true;
            break;
        }
        // The cast truncates, so without the extra millisecond a rest of 0.4 ms would give a zero
        // wait and a busy loop. The cap of 100 also keeps the value within int.
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(remaining).count() + 1;
        curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::min<long long>(wait, 100)), nullptr);
    }
    CURLcode result = CURLE_OK;
    int left = 0;
    // Messages belong to the multi handle and must be read before the transfer is removed. A
    // timed-out transfer has none, so result stays CURLE_OK and timedOut has to be tested
    // separately.
    while (CURLMsg* message = curl_multi_info_read(multi, &left))
        if (message->msg == CURLMSG_DONE)
            result = message->data.result;
    curl_multi_remove_handle(multi, curl);
    curl_multi_cleanup(multi);
    curl_easy_cleanup(curl);
    curl_slist_free_all(headers);

    // OnHeader's refusal of a large length aborts before headersDone is set; the stored status
    // still makes it an answer, so a 200 is recorded and the size reported below.
    bool sent = t.headersDone || (t.status != 0 && !timedOut);
    if (timedOut) {
        const char* phase = t.headersDone ? "Read" : "Connect";
        ReportEvent(session.Application(), kEventWarning, 5004, phase);
        WriteRunLog(std::string("    ") + phase + " timed out after " + std::to_string(session.timeoutMs) +
                    "ms");
        // A time-out before the headers are complete ends here with status 550; a read time-out
        // goes on, so that the received status is recorded before the call fails.
        if (!t.headersDone) {
            ReportSystemError(session, 5005, kTimeoutError, "The operation timed out.");
            WriteRunLog("    Internet request error: " + std::to_string(kTimeoutError));
            return false;
        }
    } else if (!sent) {
        bool connect = result == CURLE_COULDNT_CONNECT || result == CURLE_COULDNT_RESOLVE_HOST ||
                       result == CURLE_COULDNT_RESOLVE_PROXY;
        WriteRunLog((connect ? "    Internet connection error: " : "    Internet request error: ") +
                    std::to_string(result));
        ReportSystemError(session, 5005, result, curl_easy_strerror(result));
        return false;
    }

    long code = t.status ? t.status : 550;
    if (Detail())
        WriteRunLog("    Response was " + std::to_string(code));
    WriteStateDword(kConfigSubkey, shown, static_cast<uint32_t>(code));
    if (status)
        *status = code;
    // 304 succeeds with an empty body, so a caller has to look at the status to tell it from new
    // content.
    if (code >= 300)
        return code == 304 && !timedOut;

    if (!t.lastModified.empty()) {
        time_t when = curl_getdate(t.lastModified.c_str(), nullptr);
        if (when >= 0)
            modified = static_cast<uint32_t>(when);
    }
    if (!t.sawLength) {
        MergeEtag(etag, t.etag);
        return false;
    }
    // Tested before the completeness check because the abort also leaves the body short; a refused
    // answer adds nothing to totalBytes.
    if (t.tooLarge) {
        WriteRunLog("    Answer larger than " + std::to_string(session.maxBytes) + " bytes refused");
        return false;
    }
    session.totalBytes += static_cast<uint32_t>(t.contentLength);
    if (timedOut || result != CURLE_OK || t.body.size() != t.contentLength) {
        if (!timedOut)
            WriteRunLog("    Incomplete answer: " + std::to_string(t.body.size()) + " of " +
                        std::to_string(t.contentLength) + " bytes");
        return false; // its ETag is not taken, so the next request is not conditional on it
    }
    MergeEtag(etag, t.etag);
    body = std::move(t.body);
    return true;
}

} // namespace flowupd
