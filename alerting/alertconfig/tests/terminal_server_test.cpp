// Terminal-server detection, from the suite facts and from the target's registry.
#include <gtest/gtest.h>

#include <string>
#include "registry_fixture.h"
#include "alerting/alertconfig/src/terminal_server.h"
#include "testsupport/win_instance.h"

namespace {

// The strings each with its terminator, then the list's own.
std::vector<BYTE> MultiString(const std::vector<std::u16string>& strings) {
    // Built as one string with nulls inside: "a" and "b" become a, null, b, null, null, which is 5
    // units or 10 bytes.
    std::u16string joined;
    for (const std::u16string& s : strings)
        joined += s + u'\0';
    joined += u'\0';
    // Length comes from size(), since a search for the terminator would stop after the first
    // string.
    const BYTE* bytes = reinterpret_cast<const BYTE*>(joined.data());
    return std::vector<BYTE>(bytes, bytes + joined.size() * 2);
}

TEST(TerminalServerTest, Detection) {
    using Facts = alvcnfg::TerminalServerFacts;
    // Default facts mean no extended information, and only then does the registry decide. With it,
    // the suite flag and the session calls are both needed, whatever the registry lists.
    struct Case {
        const char* what;
        Facts facts;
        std::vector<std::u16string> suite; // ProductSuite; none when empty
        bool citrix;
        bool wanted;
    } cases[] = {
        {"suite flag with the interface", {true, true, true, true}, {}, false, true},
        {"suite flag without the session calls", {true, true, false, true}, {}, false, false},
        {"no suite flag, registry ignored", {true, false, true, true}, {u"Terminal Server"}, true, false},
        {"no extended information, suite listed", {}, {u"Small Business", u"Terminal Server"}, false, true},
        {"no extended information, a longer suite name", {}, {u"Terminal Server Lite"}, false, false},
        {"no extended information, the other terminal-server key", {}, {}, true, true},
        {"no extended information, nothing", {}, {}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::WinInstance win;
        // An empty list leaves the value absent, which is not the same as writing an empty one.
        if (!c.suite.empty()) {
            ASSERT_TRUE(alvtest::SetBytes(HKEY_LOCAL_MACHINE,
                                          u"SYSTEM\\CurrentControlSet\\Control\\ProductOptions",
                                          u"ProductSuite", REG_MULTI_SZ, MultiString(c.suite)));
        }
        if (c.citrix) {
            // The value itself does not matter: writing it creates the key.
            ASSERT_TRUE(alvtest::SetText(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Citrix",
                                         u"x", u"1"));
        }
        // A suite counts only as a whole entry: "Terminal Server" is found behind "Small
        // Business", but "Terminal Server Lite" is no match.
        EXPECT_EQ(alvcnfg::TerminalServerPageWanted(c.facts, HKEY_LOCAL_MACHINE), c.wanted);
    }
}

} // namespace
