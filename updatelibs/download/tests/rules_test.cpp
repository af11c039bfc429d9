// The download library's byte rules, case by case: package choice, FTP replies, the passive-mode
// port, the names of listing lines and proxy pages, status lines and base64.
#include <gtest/gtest.h>

#include <string>
#include "updatelibs/download/UlkaRules.h"
#include "ulka_library.h"

namespace {

// A row puts one candidate against the best name so far; newer is the answer IsNewer must give for
// that order, so swapping the two names makes another case.
struct NewerCase {
    const char* candidate;
    const char* best;
    bool newer;
};

// The rows fix which names compete at all. The number decides only between names with the same
// prefix and a dot, so dat-4323.tar beats dat-4321.zip but eng-4323.zip does not. A best name
// whose number reads as zero, such as dat-0000 or dat-abcd, is not beaten by dat-4323. Blanks
// before the digits are skipped, and a second minus makes the number negative, hence below 1.
TEST(UlkaRules, PackageChoice) {
    const NewerCase cases[] = {
        {"dat-4323.zip", "dat-4321.zip", true},    {"DAT-4322.ZIP", "dat-4321.zip", true},
        {"dat-4321.zip", "dat-4321.zip", false},   {"dat-4320.zip", "dat-4321.zip", false},
        {"dat-4323.zip", "dat-0000.zip", false},   {"dat-4323.zip", "dat-abcd.zip", false},
        {"eng-4323.zip", "dat-4321.zip", false},   {"dat-4323.tar", "dat-4321.zip", true},
        {"dat- 123.zip", "dat-  99.zip", true},    {"dat--123.zip", "dat-0001.zip", false},
        {"at-4323.zip", "dat-4321.zip", false},    {"dat-4323zip", "dat-4321zip", false},
        {"x/dat-4399.zip", "dat-4321.zip", false}, {"dat-9999.zip", "dat-4321.zip", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ulka::IsNewer(c.candidate, c.best), c.newer) << c.candidate << " vs " << c.best;
    // The number is read as decimal after an optional sign, leading zeros included, and it ends at
    // the first character that is no digit: 12ab gives 12.
    EXPECT_EQ(ulka::VersionNumber("dat-+042.zip"), 42);
    EXPECT_EQ(ulka::VersionNumber("dat-12ab.zip"), 12);
    // The first argument picks the extension, 0 for zip and 1 for tar, and the second the prefix.
    // Package 2 changes its prefix with the first argument, eng- against eaix, and number 7 gets
    // the same rul- as 3.
    EXPECT_EQ(ulka::WantedName(0, 1, "4321"), "dat-4321.zip");
    EXPECT_EQ(ulka::WantedName(1, 2, "4321"), "eaix4321.tar");
    EXPECT_EQ(ulka::WantedName(0, 2, "4321"), "eng-4321.zip");
    EXPECT_EQ(ulka::WantedName(0, 3, "4321"), "rul-4321.zip");
    EXPECT_EQ(ulka::WantedName(1, 7, "4321"), "rul-4321.tar");
    EXPECT_EQ(ulka::ListExtension(1), ".TAR");
    EXPECT_EQ(ulka::ListExtension(0), ".ZIP");
}

// Joining adds a separator only where the directory lacks one, so both spellings of a directory
// must give the same path, with a slash for remote and a backslash for local names.
TEST(UlkaRules, Paths) {
    EXPECT_EQ(ulka::JoinRemote("/pub/", "dat-4322.zip"), "/pub/dat-4322.zip");
    EXPECT_EQ(ulka::JoinRemote("/pub", "dat-4322.zip"), "/pub/dat-4322.zip");
    EXPECT_EQ(ulka::JoinLocal("D:\\in\\", "dat-4322.zip"), "D:\\in\\dat-4322.zip");
    EXPECT_EQ(ulka::JoinLocal("D:\\in", "dat-4322.zip"), "D:\\in\\dat-4322.zip");
    std::string host;
    // The port is preset because SplitHostPort writes it only when the text carries a valid one; a
    // bare host must leave 21 standing.
    int port = 21;
    ulka::SplitHostPort("ftp.example.test", &host, &port);
    EXPECT_EQ(host, "ftp.example.test");
    EXPECT_EQ(port, 21);
    ulka::SplitHostPort("127.0.0.1:2121", &host, &port);
    EXPECT_EQ(host, "127.0.0.1");
    EXPECT_EQ(port, 2121);
    // A port that is missing, zero, above 65535 or followed by a letter makes the whole text the
    // host, as do a second colon and an empty host.
    for (const char* kept : {"host:", "host:0", "host:70000", "host:21x", "fe80::1", ":21"}) {
        // Set again in each round, so that a port changed by one case cannot hide or cause a
        // failure in the next.
        port = 21;
        ulka::SplitHostPort(kept, &host, &port);
        EXPECT_EQ(host, kept);
        EXPECT_EQ(port, 21);
    }
}

TEST(UlkaRules, SendableTextsAndSafeNames) {
    // 254 characters is the longest text accepted. CR and LF are refused because they end a
    // command line in FTP, and the rest of the text would be read as another command.
    EXPECT_TRUE(ulka::IsSendable(std::string(254, 'a')));
    EXPECT_FALSE(ulka::IsSendable(std::string(255, 'a')));
    EXPECT_FALSE(ulka::IsSendable("a\rb"));
    EXPECT_FALSE(ulka::IsSendable("a\nb"));
    // Refused are the empty name, the two directory names, both kinds of slash and control
    // characters, 0x7f among them.
    for (const char* bad : {"", ".", "..", "a/b.zip", "..\\a.zip", "a\tb.zip", "a\x7f.zip"})
        EXPECT_FALSE(ulka::IsSafeName(bad)) << bad;
    // Dots are refused only as the whole name "." or "..", so "...zip" passes, and so does an
    // inner blank.
    for (const char* good : {"dat-4321.zip", "...zip", "a b"})
        EXPECT_TRUE(ulka::IsSafeName(good)) << good;
}

struct ReplyCase {
    const char* line;
    bool final;
};

TEST(UlkaRules, FinalReplies) {
    // A final reply has a code other than zero in its first three characters and a blank as the
    // fourth. A hyphen there announces more lines, and "220" followed directly by CR is not final
    // either. The code is read loosely: "2 0 odd" still counts.
    const ReplyCase cases[] = {
        {"220 Ready.\r\n", true}, {"220-Welcome\r\n", false}, {" 220 indented\r\n", false},
        {"220\r\n", false},       {"000 zero\r\n", false},    {"abc text\r\n", false},
        {"2 0 odd\r\n", true},    {"421 Bye.\r\n", true},     {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ulka::IsFinalReply(c.line), c.final) << c.line;
    EXPECT_TRUE(ulka::ReplyIs("226 Done", "226"));
    // A reply shorter than the code must not match on the part it has.
    EXPECT_FALSE(ulka::ReplyIs("22", "226"));
}

// A port of 0 stands for a reply from which no port can be taken.
struct PortCase {
    const char* reply;
    int port;
};

TEST(UlkaRules, PassivePorts) {
    // The port is the fifth number times 256 plus the sixth: 19 * 256 + 137 = 5001, and 4 * 256 +
    // 0 = 1024. Brackets are optional, but some character other than the line end must close the
    // sixth number. A missing number, a letter or a value above 255 gives 0.
    const PortCase cases[] = {
        {"227 Entering Passive Mode (10,0,0,5,19,137)\r\n", 5001},
        {"227 Entering Passive Mode (127,0,0,1,4,0).\r\n", 1024},
        {"227 =10,0,0,5,19,137>\r\n", 5001},
        {"227 10,0,0,5,19,137,\r\n", 5001},
        {"227 (10,0,0,5,19)\r\n", 0},
        {"227 (10,0,0,5,19,137\r\n", 0},
        {"227 (10,0,0,5,x,1)\r\n", 0},
        {"227 (10,0,0,5,256,1)\r\n", 0},
        {"227 no numbers\r\n", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ulka::PassivePort(c.reply), c.port) << c.reply;
}

struct NameCase {
    const char* line;
    const char* name;
};

TEST(UlkaRules, ListingLineNames) {
    // The name needs a blank before it and keeps its own case, though the extension is compared
    // without regard to case. It ends right after the extension, so a.zip.old yields a.zip. Links
    // and names with either slash yield nothing, which keeps a listing from choosing a path.
    const NameCase cases[] = {
        {"-rw-r--r--   1 ftp ftp  1000 Mar  5  2004 dat-4321.zip\r\n", "dat-4321.zip"},
        {"03-05-04  02:37PM              5000 DAT-4321.ZIP\r\n", "DAT-4321.ZIP"},
        {"lrwxrwxrwx   1 ftp ftp  12 Mar  5  2004 latest.zip -> dat-4321.zip\r\n", ""},
        {"-rw-r--r--   1 ftp ftp  12 Mar  5  2004 sub/dat-4321.zip\r\n", ""},
        {"-rw-r--r--   1 ftp ftp  12 Mar  5  2004 ..\\dat-4321.zip\r\n", ""},
        {"dat-4321.zip\r\n", ""},
        {"-rw-r--r--   1 ftp ftp  12 Mar  5  2004 readme.txt\r\n", ""},
        {"-rw-r--r--   1 ftp ftp  12 Mar  5  2004 .zip\r\n", ".zip"},
        {"-rw-r--r--   1 ftp ftp  12 Mar  5  2004 a.zip.old\r\n", "a.zip"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ulka::NameFromListLine(c.line, ".ZIP"), c.name) << c.line;
}

TEST(UlkaRules, PageNames) {
    std::string page =
        "<A HREF=\"dat-4320.zip\">dat-4320.zip</A>\n<a href=\"/pub/dat-4321.zip\">dat-4321.zip</a>\n"
        "<A HREF=\"dat-4322.ZIP\">dat-4322.ZIP</A>\n";
    size_t next = 0;
    std::vector<std::string> names;
    // Each call returns one name and sets next to where the following search starts, or to npos
    // after the last. The npos test comes first, so npos is never passed on as a start position.
    for (std::string name = ulka::NameFromPage(page, 0, ".ZIP", &next); !name.empty();
         name = next == std::string::npos ? std::string() : ulka::NameFromPage(page, next, ".ZIP", &next))
        names.push_back(name);
    // Every name appears twice in the page, in the link and in its text, but is reported once, in
    // page order and with its case kept.
    EXPECT_EQ(names, (std::vector<std::string>{"dat-4320.zip", "dat-4321.zip", "dat-4322.ZIP"}));
    // Without "</A>" the first name is the last.
    EXPECT_EQ(ulka::NameFromPage("files: dat-4322.zip dat-4323.zip", 0, ".ZIP", &next), "dat-4322.zip");
    EXPECT_EQ(next, std::string::npos);
    // No separator before the name: none.
    EXPECT_EQ(ulka::NameFromPage("dat-4322.zip</A>", 0, ".ZIP", &next), "");
    EXPECT_EQ(ulka::NameFromPage("nothing here", 0, ".ZIP", &next), "");
    // A start beyond the end of the page must give no name instead of reading outside the text.
    EXPECT_EQ(ulka::NameFromPage("a b", 99, ".ZIP", &next), "");
}

TEST(UlkaRules, StatusLinesAndLengths) {
    EXPECT_EQ(ulka::ClassifyStatusLine("HTTP/1.0 200 OK\r\n"), ulka::ProxyStatus::Success);
    EXPECT_EQ(ulka::ClassifyStatusLine("HTTP/1.0 407 Proxy Authentication Required\r\n"),
              ulka::ProxyStatus::AuthenticationRequired);
    // 401 is treated like 407: both ask for credentials, whichever side sent them.
    EXPECT_EQ(ulka::ClassifyStatusLine("HTTP/1.1 401 Unauthorized\r\n"),
              ulka::ProxyStatus::AuthenticationRequired);
    EXPECT_EQ(ulka::ClassifyStatusLine("HTTP/1.0 404 Not Found\r\n"), ulka::ProxyStatus::Other);
    EXPECT_EQ(ulka::ClassifyStatusLine("HTTP/1.0 502 Bad Gateway\r\n"), ulka::ProxyStatus::Other);
    uint64_t length = 0;
    EXPECT_TRUE(ulka::ContentLengthOf("Content-Length: 1234\r\n", &length));
    EXPECT_EQ(length, 1234u);
    // The header name matches in any case, the blank after the colon is optional and a bare line
    // feed may end the line.
    EXPECT_TRUE(ulka::ContentLengthOf("content-length:7\n", &length));
    EXPECT_EQ(length, 7u);
    // Refused are another header, a value without digits, digits followed by a letter, and a
    // number that does not fit in 64 bits.
    for (const char* bad : {"Content-Type: text/html\r\n", "Content-Length: \r\n", "Content-Length: 12x\r\n",
                            "Content-Length: 99999999999999999999999\r\n"})
        EXPECT_FALSE(ulka::ContentLengthOf(bad, &length)) << bad;
    EXPECT_FALSE(ulka::IsNamedUser(""));
    // The anonymous account counts as no user, in upper case too.
    EXPECT_FALSE(ulka::IsNamedUser("ANONYMOUS"));
    EXPECT_TRUE(ulka::IsNamedUser("update"));
}

struct Base64Case {
    const char* text;
    const char* encoded;
};

TEST(UlkaRules, Base64) {
    // The lengths cover two, one and no padding characters. "fo" is 0x66 0x6f, split into the
    // six-bit values 25, 38 and 60, which gives Zm8 and one "=". The bytes 0xff 0xfe show that
    // characters above 0x7f are taken as unsigned.
    const Base64Case cases[] = {{"", ""},
                                {"f", "Zg=="},
                                {"fo", "Zm8="},
                                {"foo", "Zm9v"},
                                {"user:p@ss:w", "dXNlcjpwQHNzOnc="},
                                {"\xff\xfe", "//4="}};
    for (const auto& c : cases) {
        EXPECT_EQ(ulka::Base64Encode(c.text), c.encoded) << c.text;
        EXPECT_EQ(ulka::Base64Decode(c.encoded), c.text) << c.encoded;
    }
    // Decoding stops at the first character outside the alphabet, a line feed or "=" included.
    EXPECT_EQ(ulka::Base64Decode("Zm9v\nYmFy"), "foo");
    EXPECT_EQ(ulka::Base64Decode("Zm9v YmFy"), "foo");
    EXPECT_EQ(ulka::Base64Decode("Zm8=Zm9v"), "fo");
}

TEST(UlkaExports, ProxyCredentialsRoundTrip) {
    ulka::testing::UlkaLibrary lib;
    // User, colon and password make 30 + 1 + 35 = 66 bytes, or 88 encoded characters, long enough
    // for an encoder that wraps at 76 to insert a line break. The colon inside the password shows
    // that the split is made at the first colon.
    std::string user(30, 'u'), password = "p@ss:" + std::string(30, 'w');
    char encoded[200];
    ASSERT_EQ(lib.ProxyAuthenticate(user.c_str(), password.c_str(), encoded), 1);
    EXPECT_EQ(std::string(encoded).find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(std::string(encoded), ulka::Base64Encode(user + ":" + password));
    // The outputs start filled, so an untouched buffer cannot pass for a result.
    char userOut[255] = "x", passwordOut[255] = "y";
    lib.ProxyDeauthenticate(userOut, passwordOut, encoded);
    EXPECT_EQ(std::string(userOut), user);
    EXPECT_EQ(std::string(passwordOut), password);
    // Decoded text without a colon has no user and password parts, and both outputs must be
    // emptied, not left with the earlier values.
    lib.ProxyDeauthenticate(userOut, passwordOut, ulka::Base64Encode("no colon").c_str());
    EXPECT_STREQ(userOut, "");
    EXPECT_STREQ(passwordOut, "");
    // A null output is passed only to show that the call returns; nothing is checked after it.
    lib.ProxyDeauthenticate(nullptr, passwordOut, encoded);
    // Nothing was downloaded in this test, so there is no status record, no download to stop and
    // no error.
    EXPECT_EQ(lib.StatusName(0), "");
    EXPECT_EQ(lib.StopDownload(), -1);
    EXPECT_EQ(lib.GetLastError(), 0);
}

} // namespace
