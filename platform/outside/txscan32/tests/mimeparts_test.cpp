// MIME parts as the document scan hands them to the engine, each a small mail (an almost empty header
// block, the part's headers, its body still encoded, a NUL): the engine decodes every transfer
// encoding, a uuencoded block in a text, an attached message and a nested multipart, and finds the
// test file inside, with containers opened or not.  Without the header block the same bytes are no
// mail to it, and an encoded body hides the file.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>
#include "engine_fixture.h"
#include "testsupport/mail_encodings.h"

using namespace enginetest;
using testsupport::Base64;
using testsupport::QuotedPrintable;
using testsupport::Uuencode;

namespace {

const std::string kHead = "Subject: \nMIME-Version: \n";
const std::string kNul(1, '\0');

class MimePartTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(lib.Loaded());
        engine = std::make_unique<OpenEngine>(lib, ShippedEngineDir());
        ASSERT_EQ(engine->status, AVERR_OK);
    }
    // The names the engine found, and how many not-scanned reports it gave.
    std::pair<std::vector<std::string>, size_t> Scan(const std::string& bytes, bool bArchives) {
        ScanObject object(bytes);
        std::vector<uint16_t> flags;
        if (bArchives)
            flags.push_back(AVP_SCAN_ARCHIVES);
        EXPECT_EQ(object.Scan(lib, engine->Handle(), flags), AVERR_OK);
        return {object.Found(), object.Names(AVM_NOT_SCANNED).size()};
    }
    EngineLib lib;
    std::unique_ptr<OpenEngine> engine;
};

TEST_F(MimePartTest, EveryShapeTheScanHandsIsDecodedAndTheTestFileFound) {
    const std::string file = TestFile();
    const std::string attached = "Content-Type: application/octet-stream; name=\"eicar.com\"\r\n";
    const std::string message = "From: a@example.com\r\nSubject: inner\r\nMIME-Version: 1.0\r\n"
                                "Content-Type: multipart/mixed; boundary=\"in\"\r\n\r\n--in\r\n"
                                "Content-Type: text/plain\r\n\r\nsee attached\r\n--in\r\n" +
                                attached + "Content-Transfer-Encoding: base64\r\n\r\n" + Base64(file) +
                                "--in--\r\n";
    struct Case {
        const char* what;
        std::string part;
    } cases[] = {
        {"base64", attached + "Content-Transfer-Encoding: base64\r\n\r\n" + Base64(file)},
        {"base64 in capitals", attached + "Content-Transfer-Encoding: BASE64\r\n\r\n" + Base64(file)},
        {"quoted-printable",
         attached + "Content-Transfer-Encoding: quoted-printable\r\n\r\n" + QuotedPrintable(file)},
        {"quoted-printable, mixed case", "Content-Type: text/plain\r\nContent-Transfer-Encoding: "
                                         "Quoted-Printable\r\n\r\n" +
                                             QuotedPrintable(file)},
        {"8bit", attached + "Content-Transfer-Encoding: 8bit\r\n\r\n" + file},
        {"a uuencoded block in a text",
         "Content-Type: text/plain\r\n\r\nsee below\r\n" + Uuencode(file, "a.com")},
        {"a uuencoded block in HTML", "Content-Type: text/html\r\n\r\n<pre>\r\n" + Uuencode(file, "a.com")},
        {"an unnamed attached message", "Content-Type: message/rfc822\r\n\r\n" + message},
        {"a nested multipart, whole", message.substr(message.find("Content-Type: multipart"))},
    };
    for (const Case& c : cases) {
        for (bool bArchives : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (bArchives ? ", containers opened" : ""));
            auto [found, notScanned] = Scan(kHead + c.part + kNul, bArchives);
            EXPECT_EQ(found.size(), 1u);
            EXPECT_EQ(notScanned, 0u);
        }
    }
}

TEST_F(MimePartTest, WithoutTheHeaderBlockOrTheBlankLineAnEncodedBodyHidesTheFile) {
    const std::string headers =
        "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n";
    EXPECT_TRUE(Scan(headers + "\r\n" + Base64(TestFile()) + kNul, false).first.empty()) << "no header block";
    EXPECT_TRUE(Scan(kHead + headers + Base64(TestFile()) + kNul, false).first.empty()) << "no blank line";
    EXPECT_EQ(Scan(kHead + headers + "\r\n" + Base64(TestFile()) + kNul, false).first.size(), 1u);
}

} // namespace
