// The session calls on a temporary instance: thread sessions, names of the ID and the servers, the
// data directory and notes.ini.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>
#include "base/diag/CVH_UT_Exception.h"
#include "base/diag/CVH_UT_Session.h"
#include "testsupport/temp_instance.h"
#include "codes/VH_Codes.h"

namespace {

std::u16string Wide(const CVH_String& str) {
    return std::u16string(str.GetWide(), str.GetLength());
}

// A server list block as the runtime hands it out.
std::vector<BYTE> ServerList(const std::vector<std::string>& names) {
    // The block holds a count, then one length for each name, then the names joined without
    // terminators. With a WORD of two bytes, {"A", "BC"} gives the words 2, 1, 2 followed by
    // "ABC", nine bytes in total.
    std::vector<BYTE> block(sizeof(WORD) * (1 + names.size()));
    WORD wCount = static_cast<WORD>(names.size());
    std::memcpy(block.data(), &wCount, sizeof wCount);
    for (size_t i = 0; i < names.size(); ++i) {
        WORD wLength = static_cast<WORD>(names[i].size());
        // The address is computed anew in each round, because the insert below may move the block.
        std::memcpy(block.data() + sizeof(WORD) * (1 + i), &wLength, sizeof wLength);
        block.insert(block.end(), names[i].begin(), names[i].end());
    }
    return block;
}

class SessionTest : public ::testing::Test {
  protected:
    testsupport::TempInstance m_Instance{testsupport::IniLines{
        {"ServerName", "CN=Mail One/O=Org"}, {"ServerList", "CN=Relay/O=Org"}, {"TALVEX_NUMBER", "-42"}}};
};

TEST_F(SessionTest, TermEndsOnlyASessionThisObjectStarted) {
    // Term without a started session must do nothing, however often it is called.
    CVH_UT_Session unused;
    unused.Term();
    unused.Term();

    // The start value is not NOERROR, so the check after the join fails if the thread never stores
    // a result.
    STATUS status = 1;
    std::thread([&status] {
        CVH_UT_Session session;
        status = session.InitNotesThreadSession();
        session.Term();
        session.Term(); // and the destructor after it: each ends nothing more
    }).join();
    EXPECT_EQ(status, NOERROR);

    // The process's own session is untouched by all of that.
    CVH_UT_String strName;
    // Reading the user name serves as the probe: it should fail if one of the Term calls had ended
    // the session of the process.
    EXPECT_EQ(CVH_UT_Session::GetUsername(&strName), NOERROR);
}

TEST_F(SessionTest, NamesOfTheIdAndTheServer) {
    CVH_UT_String strName;
    ASSERT_EQ(CVH_UT_Session::GetUsername(&strName), NOERROR);
    EXPECT_EQ(Wide(strName), u"CN=Mail One/O=Org");

    // The old content shows that the output is replaced, not appended to.
    CVH_UT_String strServer("old");
    ASSERT_EQ(CVH_UT_Session::GetServerName(&strServer), NOERROR);
    EXPECT_EQ(Wide(strServer), u"CN=Mail One/O=Org");
    // A null output gives VHERR_MISSING_ARGUMENT here, while the calls in
    // MissingOrLockedOutputsAreRefused give VHERR_NULL_POINTER.
    EXPECT_EQ(CVH_UT_Session::GetServerName(nullptr), VHERR_MISSING_ARGUMENT);

    CVH_UT_String strShort, strLong;
    ASSERT_EQ(CVH_UT_Session::AbbreviateName(CVH_UT_String("CN=Mail One/O=Org"), &strShort), NOERROR);
    EXPECT_EQ(Wide(strShort), u"Mail One/Org");
    ASSERT_EQ(CVH_UT_Session::CanonicaliseName(CVH_UT_String("Mail One/Org"), &strLong), NOERROR);
    EXPECT_EQ(Wide(strLong), u"CN=Mail One/O=Org");
    // Letters outside ASCII must survive the conversion to the runtime's character set and back.
    ASSERT_EQ(CVH_UT_Session::AbbreviateName(CVH_UT_String(u"CN=J\u00f6rg M\u00fcller/O=Org"), &strShort),
              NOERROR);
    EXPECT_EQ(Wide(strShort), u"J\u00f6rg M\u00fcller/Org");
}

TEST_F(SessionTest, MissingOrLockedOutputsAreRefused) {
    CVH_UT_String strLocked("keep");
    // GetBuffer locks the string until ReleaseBuffer. A locked string cannot take a result, so the
    // calls must treat it like a null pointer and leave its content alone.
    ASSERT_NE(strLocked.GetBuffer(8), nullptr);
    struct Case {
        const char* name;
        STATUS (*call)(CVH_UT_String*);
    };
    const Case cases[] = {
        {"GetUsername", [](CVH_UT_String* p) { return CVH_UT_Session::GetUsername(p); }},
        {"AbbreviateName",
         [](CVH_UT_String* p) { return CVH_UT_Session::AbbreviateName(CVH_UT_String("CN=A/O=B"), p); }},
        {"CanonicaliseName",
         [](CVH_UT_String* p) { return CVH_UT_Session::CanonicaliseName(CVH_UT_String("A/B"), p); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(nullptr), VHERR_NULL_POINTER);
        EXPECT_EQ(c.call(&strLocked), VHERR_NULL_POINTER);
    }
    strLocked.ReleaseBuffer();
    EXPECT_EQ(Wide(strLocked), u"keep");

    // GetEnvironmentString returns only whether a value was found, so it reports a bad output by
    // throwing. The cast gives both list elements the same type, which the loop over a braced list
    // requires.
    for (CVH_UT_String* pOut : {static_cast<CVH_UT_String*>(nullptr), &strLocked}) {
        if (pOut != nullptr) {
            // The string was released above to compare its content, so it has to be locked again
            // for this round.
            ASSERT_NE(pOut->GetBuffer(8), nullptr);
        }
        try {
            CVH_UT_Session::GetEnvironmentString(CVH_UT_String("ServerName"), pOut);
            ADD_FAILURE() << "no exception";
        } catch (const CVH_UT_Exception& e) {
            EXPECT_EQ(e.GetStatus(), VHERR_NULL_POINTER);
        }
    }
    strLocked.ReleaseBuffer();
}

TEST_F(SessionTest, ServerListMatchesWithoutRegardToCase) {
    struct Case {
        const char* name;
        std::vector<BYTE> list;
        bool found;
    };
    // The wanted name comes last and its length still claims the three missing bytes. The search
    // must reject the entry instead of reading past the block.
    std::vector<BYTE> cut = ServerList({"CN=Relay/O=Org", "CN=Mail One/O=Org"});
    cut.resize(cut.size() - 3); // the last entry runs past the block
    // "CN=Mail One/O=Org2" begins with the wanted name, so a comparison of the prefix alone would
    // wrongly find it. The last case passes a size of zero, too short even for the count.
    const Case cases[] = {
        {"exact, second", ServerList({"CN=Relay/O=Org", "CN=Mail One/O=Org"}), true},
        {"case only differs", ServerList({"cn=MAIL ONE/o=org"}), true},
        {"other servers", ServerList({"CN=Mail Two/O=Org", "CN=Mail One/O=Org2"}), false},
        {"empty list", ServerList({}), false},
        {"cut off", cut, false},
        {"no count", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CVH_UT_Session::ServerListHolds(c.list.data(), static_cast<DWORD>(c.list.size()),
                                                  CVH_UT_String("CN=Mail One/O=Org")),
                  c.found ? TRUE : FALSE);
    }
}

TEST_F(SessionTest, DataDirectoryAndNotesIni) {
    EXPECT_EQ(Wide(CVH_UT_Session::GetNotesDataDirectory()),
              Wide(CVH_UT_String(m_Instance.dataDir().c_str())));

    // A missing entry returns FALSE and also clears the output, so the old value cannot be
    // mistaken for a setting.
    CVH_UT_String strValue("old");
    EXPECT_FALSE(CVH_UT_Session::GetEnvironmentString(CVH_UT_String("TALVEX_NOT_SET"), &strValue));
    EXPECT_TRUE(strValue.IsEmpty());

    CVH_UT_Session::SetEnvironmentValue(CVH_UT_String("TALVEX_TEXT"),
                                        CVH_UT_String(u"Z\u00fcrich \u6771\u4eac"));
    // The entry was written as TALVEX_TEXT and is read in small letters: names in notes.ini match
    // without regard to case.
    ASSERT_TRUE(CVH_UT_Session::GetEnvironmentString(CVH_UT_String("talvex_text"), &strValue));
    EXPECT_EQ(Wide(strValue), u"Z\u00fcrich \u6771\u4eac");

    EXPECT_EQ(CVH_UT_Session::GetEnvironmentLong(CVH_UT_String("TALVEX_NUMBER")), -42);
    // The cast to LONG selects the overload for numbers; the calls above pass a string as the
    // value.
    CVH_UT_Session::SetEnvironmentValue(CVH_UT_String("TALVEX_NUMBER"), static_cast<LONG>(1234));
    EXPECT_EQ(CVH_UT_Session::GetEnvironmentInt(CVH_UT_String("TALVEX_NUMBER")), 1234);
    EXPECT_EQ(CVH_UT_Session::GetEnvironmentLong(CVH_UT_String("TALVEX_NUMBER")), 1234);
    // Text that is no number and an entry that is not set both read as 0, so callers cannot tell
    // them from a stored zero.
    EXPECT_EQ(CVH_UT_Session::GetEnvironmentInt(CVH_UT_String("TALVEX_TEXT")), 0);
    EXPECT_EQ(CVH_UT_Session::GetEnvironmentLong(CVH_UT_String("TALVEX_NOT_SET")), 0);
}

} // namespace
