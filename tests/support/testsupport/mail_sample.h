// Internet mail as the router stores it, for the tests that check held mail: every top-level header an
// RFC822 text item (Message-ID and MIME-Version as their own items), one MIME part with the content
// headers and the body; and the shipped sample mails.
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

// Writes the mail's items into the open note.
inline void AppendInternetMail(NOTEHANDLE note, const std::string& mail) {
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
    std::string partHeaders;
    for (const auto& [name, value] : headers) {
        if (name.rfind("Content-", 0) == 0) {
            partHeaders += name + ": " + value + "\r\n";
        } else if (name == "Message-ID") {
            mailsample::Append(note, "$MessageID", TYPE_TEXT, value);
        } else if (name == "MIME-Version") {
            mailsample::Append(note, "MIME_Version", TYPE_TEXT, value);
        } else {
            const std::string native = "native";
            std::string item = Raw(WORD(14)) + Raw(DWORD(1)) + Raw(WORD(native.size())) +
                               Raw(WORD(name.size())) + Raw(WORD(2)) + Raw(WORD(value.size())) + native +
                               name + ": " + value;
            mailsample::Append(note, name, TYPE_RFC822_TEXT, item);
        }
    }
    partHeaders += "\r\n";
    std::string body = end == std::string::npos ? std::string() : mail.substr(end + 2 * eol.size());
    mailsample::Append(note, "Body", TYPE_MIME_PART, MimePartValue(partHeaders, body));
}

} // namespace testsupport
