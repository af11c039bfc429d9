// The mails of the road's batch test: what each of the hundred carries, and how a test looks for the
// test file, plain or in base64, in every item of a note.
#pragma once
#include <algorithm>
#include <set>
#include <string>
#include <vector>
#include "notesrt/nsfitem.h"
#include "notesrt/osmem.h"
#include "testsupport/attachments.h"
#include "testsupport/mail_encodings.h"
#include "testsupport/test_objects.h"
#include "platform/outside/txscan32/tests/zip_builder.h"

namespace roadbatch {

using testsupport::AttachedFiles;
using testsupport::TestFile;

// The test file as it shows inside any base64 stream once its line breaks are taken out: one text for
// each of the three places it may begin at within a group of three bytes, the groups it shares with
// its neighbours left out.
inline std::vector<std::string> TestFileInBase64() {
    const size_t size = TestFile().size();
    std::vector<std::string> forms;
    for (size_t shift = 0; shift < 3; ++shift) {
        std::string encoded = testsupport::Base64(std::string(shift, 'x') + TestFile() + "xx");
        std::erase_if(encoded, [](char c) { return c == '\r' || c == '\n'; });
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

// The values of every item of the open note, by name, type word first.
inline std::vector<std::pair<std::string, std::string>> ItemValues(NOTEHANDLE hNote) {
    std::vector<std::pair<std::string, std::string>> items;
    BLOCKID item{}, value{};
    DWORD length = 0;
    for (STATUS status = NSFItemInfo(hNote, nullptr, 0, &item, nullptr, &value, &length); status == NOERROR;
         status = NSFItemInfoNext(hNote, item, nullptr, 0, &item, nullptr, &value, &length)) {
        char name[MAXITEMNAME + 1] = {};
        WORD nameLength = 0;
        NSFItemQuery(hNote, item, name, sizeof name, &nameLength, nullptr, nullptr, nullptr, nullptr);
        const char* bytes = OSLockBlock(const char, value);
        items.emplace_back(std::string(name, nameLength), bytes != nullptr ? std::string(bytes, length) : "");
        OSUnlockBlock(value);
    }
    return items;
}

// Where the open note holds the test file: its items and its attachments' bytes.
inline std::vector<std::string> TestFileInNote(NOTEHANDLE hNote) {
    std::vector<std::string> found;
    for (const auto& [name, value] : ItemValues(hNote))
        if (std::string what = TestFileIn(value); !what.empty())
            found.push_back("item " + name + ": " + what);
    for (const auto& [name, bytes] : testsupport::Attachments(hNote))
        if (std::string what = TestFileIn(bytes); !what.empty())
            found.push_back("attachment " + name + ": " + what);
    return found;
}

// The bytes of one value of a mail, the same in every run.
inline std::string Content(int mail, int part, size_t size) {
    return testsupport::PatternBytes(size, static_cast<unsigned>(mail * 16 + part + 1));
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
    Kind kind = Kind::Clean;
    std::string subject;
    AttachedFiles files;            // the attachments
    std::set<std::string> infected; // the names of those that carry the test file
    std::string internetMail;       // MIME mail: its headers and body
    std::string unid;

    bool IsInfected() const {
        return kind == Kind::Infected || kind == Kind::InfectedZip || kind == Kind::InfectedNestedZip ||
               kind == Kind::InfectedMime;
    }
};

inline constexpr int kMails = 100;
// Saved while no scanner runs and damaged in the file before any scan reads it.
inline constexpr int kUnreadableMail = 30;

// A multipart mail of a text and the file in base64, the encoding named in capitals.
inline std::string MultipartMail(const std::string& name, const std::string& bytes) {
    return "From: sender@example.com\r\nMIME-Version: 1.0\r\n"
           "Content-Type: multipart/mixed; boundary=\"=_batch\"\r\n\r\n"
           "This is a message in MIME format.\r\n"
           "--=_batch\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\nThe file is attached.\r\n"
           "--=_batch\r\nContent-Type: application/octet-stream; name=\"" +
           name + "\"\r\nContent-Disposition: attachment; filename=\"" + name +
           "\"\r\nContent-Transfer-Encoding: BASE64\r\n\r\n" + testsupport::Base64(bytes) + "--=_batch--\r\n";
}

// Mail i of the batch.  At most three attachments each: the road's configuration blocks more.
inline Mail BatchMail(int i) {
    Mail mail;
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
        // A MIME part's length is a 16-bit count.
        mail.internetMail = MultipartMail(
            tag + "part.bin",
            mail.kind == Kind::InfectedMime ? TestFile() : Content(i, 1, std::min<size_t>(size, 30000)));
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

} // namespace roadbatch
