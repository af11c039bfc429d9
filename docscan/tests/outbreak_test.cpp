// Detection records for the outbreak service: the record's layout against golden bytes, names cut to
// 259 characters, exposure only in scans of types 0, 4 and 5, and nothing without a bound transport.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include "docscan/outbreaklink/CVH_UT_OutbreakLink.h"
#include "session_fixture.h"
#include "winrt/profile.h"

namespace {

using namespace scripted;
using scantest::Config;
using scantest::ScanSessionTest;

// For ASCII input a zero byte after each character gives little-endian UTF-16. Two more zero bytes
// end the string, so "ab" becomes 6 bytes and an empty string 2.
std::string Utf16(const std::string& ascii) {
    std::string out;
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out + std::string(2, '\0');
}

std::string Dword(DWORD value) {
    return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

// The record the layout gives for these values.
std::string Golden(const std::string& name, DWORD size, const std::string& detection, DWORD infected,
                   DWORD repaired) {
    // The header takes 84 bytes: the tag padded to 32, nine DWORDs up to 68, then zeros. The name
    // starts at 84 and the detection follows its terminator. For "abcdefghij" the detection is at
    // 84 + 2 * 11 = 106, and an empty one ends the record at 108.
    std::string r = Utf16("KVGVHX");
    r.resize(32, '\0');
    r += Dword(0xFFFFFFFF) + Dword(1) + Dword(0) + Dword(0) + Dword(84) + Dword(size) +
         Dword(static_cast<DWORD>(84 + 2 * (name.size() + 1))) + Dword(infected) + Dword(repaired);
    r.resize(84, '\0');
    return r + Utf16(name) + Utf16(detection);
}

class OutbreakTest : public ScanSessionTest {
  protected:
    void SetUp() override {
        ScanSessionTest::SetUp();
        // The instance's own OUTBREAK.INI, in the Windows directory of its root, names the stand-in.
        ::setenv("TALVEX_WINROOT", instance_->winRoot().c_str(), 1);
        char windows[260] = {};
        ASSERT_GT(GetWindowsDirectoryA(windows, sizeof windows), 0u);
        ASSERT_EQ(std::string(windows) + "/OUTBREAK.INI", instance_->outbreakIniPath());
        link_ = std::make_unique<CVH_UT_OutbreakLink>();
        ASSERT_EQ(link_->m_bInitialised, 1u);
        // The function comes from the module that the link itself loaded, so it reads the records
        // that this link delivers. The pointer is good only while that module stays loaded.
        take_ =
            reinterpret_cast<long (*)(void*, size_t)>(GetProcAddress(link_->m_hModule, "KVGTakeNextData"));
        ASSERT_NE(take_, nullptr);
    }
    // The base is torn down while link_ still exists, because the session was given the link as a
    // raw pointer and must not outlive it.
    void TearDown() override {
        ScanSessionTest::TearDown();
        link_.reset();
        ::unsetenv("TALVEX_WINROOT");
    }
    // Each call takes one record and returns its size; zero or less ends the loop. Records once
    // taken do not come back, so a second call gives just what was delivered since.
    std::vector<std::string> Records() {
        std::vector<std::string> records;
        std::vector<char> buffer(1 << 16);
        for (long n; (n = take_(buffer.data(), buffer.size())) > 0;)
            records.emplace_back(buffer.data(), static_cast<size_t>(n));
        return records;
    }
    std::unique_ptr<CVH_UT_OutbreakLink> link_;
    long (*take_)(void*, size_t) = nullptr;
};

TEST_F(OutbreakTest, RecordsHaveTheirLayoutAndNamesAreCut) {
    Config config{};
    Script script;
    auto& s = Start(config, &script, 0, 4);
    // This call comes before SetOutbreak and must leave no record, which is why two records are
    // expected below and not three.
    EXPECT_EQ(s.Expose("abcdefghij", 1234, "", 0, 0), 0) << "no binding: nothing";
    s.SetOutbreak(link_.get());
    EXPECT_EQ(s.Expose("abcdefghij", 1234, "", 0, 0), 1);
    std::string longName(300, 'n');
    EXPECT_EQ(s.Expose(longName.c_str(), 7, "Bad.Virus", 1, 1), 1);
    auto records = Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].size(), 108u);
    EXPECT_EQ(records[0], Golden("abcdefghij", 1234, "", 0, 0));
    EXPECT_EQ(records[1], Golden(std::string(259, 'n'), 7, "Bad.Virus", 1, 1));
    // The 88 is the 84-byte header plus two terminators of 2 bytes each. With 259 characters of
    // name and 9 of detection the record has 624 bytes.
    EXPECT_EQ(records[1].size(), 88u + 2 * (259 + 9));
}

TEST_F(OutbreakTest, ScansOfTypesZeroFourAndFiveExposeEachScannedAttachment) {
    for (SCANTYPE type : {SCANTYPE(0), SCANTYPE(1), SCANTYPE(2), SCANTYPE(3), SCANTYPE(4), SCANTYPE(5)}) {
        NOTEID id = MakeNote("bad.com", "bad bytes of the test");
        Config config{{"AttachScanAction", "C"}, {"ScanAllAttachments", "A"}};
        Script script;
        script.steps = {Found("Bad.A"), Ev(AVM_NOT_REPAIRED)};
        auto& s = Start(config, &script, id, type);
        s.SetOutbreak(link_.get());
        CVH_UT_Item* attachment = OpenAttachment(id);
        CVH_NS_ScanData object;
        object.m_strObjectName = object.m_strSourceName = "bad.com";
        WORD status = 0;
        ASSERT_EQ(s.Decide(object, attachment, "com", &status), 1);
        EXPECT_EQ(s.ScanOneFile(object, attachment), 0);
        auto records = Records();
        // Records empties the queue in each round, so the count belongs to this scan type alone.
        // The expected size 21 is the length of the attachment's text.
        bool watched = type == 0 || type == 4 || type == 5;
        ASSERT_EQ(records.size(), watched ? 1u : 0u) << "type " << type;
        if (watched) {
            EXPECT_EQ(records[0], Golden("bad.com", 21, "Bad.A", 1, 0)) << "type " << type;
        }
        // The session goes before the notes it worked on, and session_ is cleared so that no
        // pointer to the deleted session remains for the next round.
        CVH_NS_ScanSession::DeleteScanSession(session_);
        session_ = nullptr;
        notes_.clear();
    }
}

} // namespace
