// Internet mail as the router stores it, for the tests that check held mail: every top-level header an
// RFC822 text item (Message-ID and MIME-Version as their own items), one MIME part with the content
// headers and the body, or a multipart body in parts as the listener keeps it; and the shipped sample
// mails.
#pragma once
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>
#include "notesrt/nsfitem.h"
#include "notesrt/ods.h"

namespace testsupport {

// A mail of data/antispam/samples.
inline std::string ReadMailSample(const std::string& name) {
    std::ifstream in(std::string(TALVEX_SOURCE_DIR) + "/data/antispam/samples/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

namespace mailsample {
template <typename T> std::string Raw(T value) {
    return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}
inline void Append(NOTEHANDLE note, const std::string& name, WORD type, const std::string& value) {
    NSFItemAppend(note, ITEM_SUMMARY, name.c_str(), static_cast<WORD>(name.size()), type, value.data(),
                  value.size());
}
} // namespace mailsample

// The value of a MIME part item (without its type word): the record, then the boundary, the headers
// and the body.
inline std::string MimePartValue(const std::string& headers, const std::string& body,
                                 DWORD flags = MIME_PART_HAS_HEADERS, const std::string& boundary = "",
                                 BYTE type = MIME_PART_BODY) {
    MIME_PART part{};
    part.Version = MIME_PART_VERSION;
    part.Flags = flags;
    part.PartType = type;
    part.ByteCount = static_cast<WORD>(boundary.size() + headers.size() + body.size());
    part.BoundaryLength = static_cast<WORD>(boundary.size());
    part.HeadersLength = static_cast<WORD>(headers.size());
    return mailsample::Raw(part) + boundary + headers + body;
}
inline STATUS AppendMimePart(NOTEHANDLE note, const std::string& value) {
    return NSFItemAppend(note, 0, "Body", 4, TYPE_MIME_PART, value.data(), value.size());
}

// Writes the mail's top-level headers into the open note: every header an RFC822 text item (Message-ID
// and MIME-Version as their own items) but the content headers, which are given back (ending in their
// blank line) with the body.
inline void AppendInternetHeaders(NOTEHANDLE note, const std::string& mail, std::string* pContentHeaders,
                                  std::string* pBody) {
    using mailsample::Raw;
    size_t end = mail.find("\r\n\r\n") != std::string::npos ? mail.find("\r\n\r\n") : mail.find("\n\n");
    const std::string eol = end != std::string::npos && mail.compare(end, 2, "\r\n") == 0 ? "\r\n" : "\n";
    std::vector<std::pair<std::string, std::string>> headers;
    std::istringstream in(mail.substr(0, end));
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        if (!headers.empty() && (line[0] == ' ' || line[0] == '\t'))
            headers.back().second += "\r\n" + line;
        else if (size_t colon = line.find(':'); colon != std::string::npos)
            headers.emplace_back(line.substr(0, colon), line.substr(std::min(line.size(), colon + 2)));
    }
    pContentHeaders->clear();
    for (const auto& [name, value] : headers) {
        if (name.rfind("Content-", 0) == 0) {
            *pContentHeaders += name + ": " + value + "\r\n";
        } else if (name == "Message-ID") {
            mailsample::Append(note, "$MessageID", TYPE_TEXT, value);
        } else if (name == "MIME-Version") {
            mailsample::Append(note, "MIME_Version", TYPE_TEXT, value);
        } else {
            // As the listener writes it: the header's text in the body, which ends in a line break.
            const std::string native = "native";
            std::string item = Raw(WORD(14)) +
                               Raw(DWORD(RFC822_ITEM_STORAGE_STRICT | RFC822_ITEM_TEXT_LIST)) +
                               Raw(WORD(native.size())) + Raw(WORD(name.size())) + Raw(WORD(2)) +
                               Raw(WORD(value.size() + 2)) + native + name + ": " + value + "\r\n";
            mailsample::Append(note, name, TYPE_RFC822_TEXT, item);
        }
    }
    *pContentHeaders += "\r\n";
    *pBody = end == std::string::npos ? std::string() : mail.substr(end + 2 * eol.size());
}

// Writes the mail's items into the open note, its body one MIME part.
inline void AppendInternetMail(NOTEHANDLE note, const std::string& mail) {
    std::string headers, body;
    AppendInternetHeaders(note, mail, &headers, &body);
    mailsample::Append(note, "Body", TYPE_MIME_PART, MimePartValue(headers, body));
}

// Writes a multipart mail (CRLF line ends, a quoted boundary) as the listener keeps it: after the
// headers, a prolog part of the content headers and the preamble, one body part per entity of the top
// level with its delimiter line and headers, and an epilog part with the closing delimiter.  Entities
// nested deeper stay whole in the body of the part that holds them.  Any other mail: one part.
inline void AppendInternetMailParts(NOTEHANDLE note, const std::string& mail) {
    std::string headers, body;
    AppendInternetHeaders(note, mail, &headers, &body);
    const size_t quote = headers.find("boundary=\"");
    if (headers.rfind("Content-Type: multipart/", 0) != 0 || quote == std::string::npos) {
        mailsample::Append(note, "Body", TYPE_MIME_PART, MimePartValue(headers, body));
        return;
    }
    const std::string delimiter =
        "--" + headers.substr(quote + 10, headers.find('"', quote + 10) - (quote + 10));
    // The text between delimiter lines, each without the line break before the next delimiter.
    std::vector<std::string> pieces;
    size_t start = 0;
    for (size_t at = 0; at <= body.size();) {
        size_t eol = body.find("\r\n", at);
        size_t next = eol == std::string::npos ? body.size() + 1 : eol + 2;
        if (body.compare(at, delimiter.size(), delimiter) == 0) {
            pieces.push_back(body.substr(start, at >= start + 2 ? at - 2 - start : 0));
            start = std::min(next, body.size());
            if (body.compare(at + delimiter.size(), 2, "--") == 0)
                break;
        }
        at = next;
    }
    const std::string epilogue = body.substr(start);
    mailsample::Append(note, "Body", TYPE_MIME_PART,
                       MimePartValue(headers, pieces.empty() ? body : pieces[0], MIME_PART_HAS_HEADERS, "",
                                     MIME_PART_PROLOG));
    for (size_t i = 1; i < pieces.size(); ++i) {
        const size_t blank = pieces[i].find("\r\n\r\n");
        const size_t split = blank == std::string::npos ? 0 : blank + 4;
        mailsample::Append(note, "Body", TYPE_MIME_PART,
                           MimePartValue(pieces[i].substr(0, split), pieces[i].substr(split),
                                         MIME_PART_HAS_HEADERS | MIME_PART_HAS_BOUNDARY, delimiter + "\r\n"));
    }
    mailsample::Append(
        note, "Body", TYPE_MIME_PART,
        MimePartValue("", epilogue, MIME_PART_HAS_BOUNDARY, delimiter + "--\r\n", MIME_PART_EPILOG));
}

} // namespace testsupport
