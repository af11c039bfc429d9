/*
 * Runs IsAcceptableLogName over a table of paths.
 */
#include "logcommon/log_name.h"

#include <gtest/gtest.h>

namespace {

TEST(LogName, OnlyAbsoluteMdbPathsWithoutDotPartsAreTaken) {
    struct Case {
        const char* path;
        bool taken;
    };
    // Backslashes separate parts just as slashes do, the extension matches in either case, and it
    // needs a name before it: "/srv/.mdb" is refused.
    for (const Case& c :
         {Case{"/srv/talvex/log.mdb", true}, Case{"/srv/talvex/LOG.MDB", true},
          Case{"/srv/a.b/log.mdb", true}, Case{"/srv\\sub\\log.mdb", true}, Case{"", false},
          Case{"log.mdb", false}, Case{"C:\\log.mdb", false}, Case{"/srv/log.txt", false},
          Case{"/srv/log.mdb/", false}, Case{"/srv/.mdb", false}, Case{"/srv/", false},
          Case{"/srv/../etc/log.mdb", false}, Case{"/srv/./log.mdb", false}, Case{"/srv\\..\\log.mdb", false},
          Case{"/..", false}, Case{"/srv/log.mdb.bak", false}}) {
        EXPECT_EQ(logcommon::IsAcceptableLogName(c.path), c.taken) << c.path;
    }
    // The explicit length 12 keeps the embedded null; without it the view would end at "/srv/a".
    EXPECT_FALSE(logcommon::IsAcceptableLogName(std::string_view("/srv/a\0b.mdb", 12)));
}

} // namespace
