// The mails of the road's batch test: what each of the hundred carries, how its MIME items are
// written, and how a test reads back items, attachments and MIME parts and looks for the test file.
#pragma once
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>
#include "notesrt/attach.h"
#include "notesrt/nsfitem.h"
#include "notesrt/ods.h"
#include "notesrt/osmem.h"
#include "testsupport/attachments.h"
#include "testsupport/mail_sample.h"
#include "testsupport/test_objects.h"
#include "zip_builder.h"

namespace roadbatch {

using testsupport::AttachedFiles;
using testsupport::PatternBytes;
using testsupport::TestFile;

inline std::string Base64(const std::string& bytes) {
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    text.resize(static_cast<size_t>(length));
    return text;
}

inline std::string Unbase64(std::string text) {
    std::erase_if(text, [](char c) { return c == '\r' || c == '\n'; });
    if (text.empty() || text.size() % 4 != 0)
        return "<not base64: " + text + ">";
    std::string bytes(text.size() / 4 * 3, '\0');
    const int length =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (length < 0)
        return "<not base64: " + text + ">";
    const size_t padding = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
    bytes.resize(static_cast<size_t>(length) - padding);
    return bytes;
}

// In lines of 76 characters, as mail writers wrap base64.
inline std::string Wrapped(const std::string& text) {
    std::string lines;
    for (size_t at = 0; at < text.size(); at += 76)
        lines += text.substr(at, 76) + "\r\n";
    return lines;
}

// The test file as it shows inside any base64 stream: one text for each of the three places it may
// begin at within a group of three bytes, the groups it shares with its neighbours left out.
inline std::vector<std::string> TestFileInBase64() {
    const size_t size = TestFile().size();
    std::vector<std::string> forms;
    for (size_t shift = 0; shift < 3; ++shift) {
        const std::string encoded = Base64(std::string(shift, 'x') + TestFile() + "xx");
        const size_t first = (shift + 2) / 3, end = (shift + size) / 3;
        forms.push_back(encoded.substr(4 * first, 4 * (end - first)));
    }
    return forms;
}

// What of the test file the bytes hold: "" for nothing.
inline std::string TestFileIn(const std::string& bytes) {
    if (bytes.find(TestFile()) != std::string::npos)
        return "the test file";
    std::string text = bytes;
    std::erase_if(text, [](char c) { return c == '\r' || c == '\n'; });
    for (const std::string& form : TestFileInBase64())
        if (text.find(form) != std::string::npos)
            return "the test file in base64";
    return "";
}

// The bytes of one value of a mail, the same in every run.
inline std::string Content(int mail, int part, size_t size) {
    return PatternBytes(size, static_cast<unsigned>(mail * 16 + part + 1));
}

enum class Kind {
    Clean,
    CleanZip,
    CleanMime,
    Infected,
    InfectedZip,
    InfectedNestedZip,
    InfectedMime,
    Unreadable
};

struct Mail {
    int index = 0;
    Kind kind = Kind::Clean;
    std::string subject;
    AttachedFiles files;            // the attachments
    std::set<std::string> infected; // the names of those that carry the test file
    std::string mimeName;           // MIME mail: the file of its base64 part
    std::string mimeBytes;
    std::string unid;

    bool IsInfected() const {
        return kind == Kind::Infected || kind == Kind::InfectedZip || kind == Kind::InfectedNestedZip ||
               kind == Kind::InfectedMime;
    }
    bool IsMime() const { return kind == Kind::CleanMime || kind == Kind::InfectedMime; }
};

inline constexpr int kMails = 100;
// Saved while no scanner runs and damaged in the file before any scan reads it.
inline constexpr int kUnreadableMail = 30;

// Mail i of the batch.  At most three attachments each: the road's configuration blocks more.
inline Mail BatchMail(int i) {
    Mail mail;
    mail.index = i;
    mail.subject = "batch " + std::to_string(i);
    const std::string tag = "m" + std::to_string(i) + "-";
    static constexpr size_t kSizes[] = {1, 700, 4096, 65537, 300000};
    // A few above the 1 MiB that an attachment is read whole up to.
    const size_t size = i % 25 == 0 ? 1600000 : kSizes[i % 5];
    const auto companion = [&] { mail.files.emplace_back(tag + "letter.txt", Content(i, 9, kSizes[i % 5])); };
    if (i == kUnreadableMail) {
        mail.kind = Kind::Unreadable;
        mail.files = {{tag + "kept.bin", Content(i, 0, 2000)}};
    } else if (i % 20 == 9 || i % 20 == 19) {
        mail.kind = i % 20 == 9 ? Kind::InfectedMime : Kind::CleanMime;
        mail.mimeName = tag + "part.bin";
        // A MIME part's length is a 16-bit count.
        mail.mimeBytes =
            mail.kind == Kind::InfectedMime ? TestFile() : Content(i, 1, std::min<size_t>(size, 30000));
    } else if (i % 10 == 5) {
        mail.kind = Kind::CleanZip;
        const std::string inner = ziptest::Build({{"inner/b.txt", Content(i, 2, 900), 8}});
        mail.files = {{tag + "archive.zip",
                       ziptest::Build({{"a.bin", Content(i, 1, size), 8}, {"inner.zip", inner, 0}})},
                      {tag + "plain.bin", Content(i, 0, kSizes[i % 5])}};
    } else if (i % 10 == 6) {
        mail.kind = Kind::Infected;
        mail.files = {{tag + "eicar.com", TestFile()}};
        mail.infected = {tag + "eicar.com"};
        companion();
    } else if (i % 10 == 7) {
        // Stored members, so that a byte search sees the test file in a zip that got through.
        mail.kind = Kind::InfectedZip;
        mail.files = {{tag + "bundle.zip", ziptest::Build({{"readme.txt", Content(i, 1, 500), 8},
                                                           {"tools/eicar.com", TestFile(), 0}})}};
        mail.infected = {tag + "bundle.zip"};
        companion();
    } else if (i % 10 == 8) {
        mail.kind = Kind::InfectedNestedZip;
        const std::string inner = ziptest::Build({{"eicar.com", TestFile(), 0}});
        mail.files = {{tag + "outer.zip", ziptest::Build({{"inner.zip", inner, 0}})}};
        mail.infected = {tag + "outer.zip"};
        companion();
    } else {
        for (int part = 0; part <= i % 3; ++part)
            mail.files.emplace_back(tag + "file" + std::to_string(part) + ".bin",
                                    Content(i, part, part == 0 ? size : kSizes[(i + part) % 5]));
    }
    return mail;
}

// The MIME items of a mail as the router stores them: the multipart head, a text and the file in
// base64, its encoding named in capitals.
inline void AppendMime(NOTEHANDLE hNote, const Mail& mail) {
    NSFItemSetText(hNote, "MIME_Version", "1.0", MAXWORD);
    NSFItemSetText(hNote, "$NoteHasNativeMIME", "1", MAXWORD);
    testsupport::AppendMimePart(hNote, "Content-Type: multipart/mixed; boundary=\"=_batch\"\r\n\r\n",
                                "This is a message in MIME format.\r\n");
    testsupport::AppendMimePart(hNote, "Content-Type: text/plain; charset=us-ascii\r\n\r\n",
                                "The file is attached.\r\n");
    testsupport::AppendMimePart(hNote,
                                "Content-Type: application/octet-stream; name=\"" + mail.mimeName +
                                    "\"\r\nContent-Disposition: attachment; filename=\"" + mail.mimeName +
                                    "\"\r\nContent-Transfer-Encoding: BASE64\r\n\r\n",
                                Wrapped(Base64(mail.mimeBytes)));
}

// One item of an open note: its name, type and value without the type word.
struct ItemValue {
    std::string name;
    WORD type = 0;
    std::string value;
    BLOCKID item{};
};

inline std::vector<ItemValue> Items(NOTEHANDLE hNote) {
    std::vector<ItemValue> items;
    BLOCKID item{}, value{};
    WORD type = 0;
    DWORD length = 0;
    for (STATUS status = NSFItemInfo(hNote, nullptr, 0, &item, &type, &value, &length); status == NOERROR;
         status = NSFItemInfoNext(hNote, item, nullptr, 0, &item, &type, &value, &length)) {
        char name[MAXITEMNAME + 1] = {};
        WORD nameLength = 0;
        NSFItemQuery(hNote, item, name, sizeof name, &nameLength, nullptr, nullptr, nullptr, nullptr);
        const char* bytes = OSLockBlock(const char, value);
        items.push_back({std::string(name, nameLength), type,
                         bytes != nullptr && length >= sizeof(WORD) ? std::string(bytes + 2, length - 2) : "",
                         item});
        OSUnlockBlock(value);
    }
    return items;
}

// The headers and body of each MIME part of an open note.
inline std::vector<std::pair<std::string, std::string>> MimeParts(NOTEHANDLE hNote) {
    std::vector<std::pair<std::string, std::string>> parts;
    for (const ItemValue& item : Items(hNote)) {
        if (item.type != TYPE_MIME_PART || item.value.size() < sizeof(MIME_PART))
            continue;
        MIME_PART part{};
        std::memcpy(&part, item.value.data(), sizeof part);
        const std::string rest = item.value.substr(sizeof part + part.BoundaryLength);
        parts.emplace_back(rest.substr(0, part.HeadersLength),
                           rest.substr(std::min<size_t>(rest.size(), part.HeadersLength)));
    }
    return parts;
}

// Short values as they are, long ones by their size.
inline std::string Shown(const std::string& bytes) {
    return bytes.size() <= 80 ? "\"" + bytes + "\"" : std::to_string(bytes.size()) + " bytes";
}

inline std::string Text(NOTEHANDLE hNote, const char* pszItem) {
    char text[512] = {};
    const WORD length = NSFItemGetText(hNote, pszItem, text, sizeof text);
    return std::string(text, length);
}

} // namespace roadbatch
