// The catalogue: product names read once each, the first product that loads ends the scan, products
// without a plug-in library are passed over; rule counts cut to 255; stamps that rules would share.
#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include "outbreak/service/ObCatalogue.h"
#include "testsupport/win_instance.h"

namespace {

// Cuts each UTF-16 unit to one char, so only ASCII text comes through unchanged; the names and
// paths used here are all ASCII.
std::string Narrow(const std::u16string& s) {
    return std::string(s.begin(), s.end());
}

TEST(ObCatalogueTest, ProductsAreLookedAtOnceEachAndTheFirstThatLoadsEndsTheScan) {
    // Leading, doubled and trailing commas give no empty names, and the second A is dropped while
    // the first keeps its place.
    EXPECT_EQ(CatalogueProductNames(u",A,,B,A,"), (std::vector<std::u16string>{u"A", u"B"}));
    EXPECT_TRUE(CatalogueProductNames(u"").empty());

    testsupport::WinInstance root;
    std::filesystem::create_directories(root.Path("windows"));
    std::string a = root.Path("a.ini"), b = root.Path("b.ini"), c = root.Path("c.ini");
    // The index names C first, A twice, and D without a ProductD entry. The offers expected below
    // hold neither C nor D, and A just once even when its load fails and the scan goes on past its
    // second mention.
    std::ofstream(root.Path("windows/Outbreak.ini")) << "[Products]\nProductsIndex=C,A,B,A,D\nProductA=" << a
                                                     << "\nProductB=" << b << "\nProductC=" << c << "\n";
    std::ofstream(a) << "[PlugIns]\nPlugIn1=/p/a.so\n";
    // Section and key are in lower case here, yet B is expected among the offers: the lookup must
    // ignore case.
    std::ofstream(b) << "[plugins]\nplugin1=/p/b.so\n";
    std::ofstream(c) << "[PlugIns]\nPlugIn2=/p/c.so\n"; // no library: passed over
    struct Case {
        std::vector<std::string> loads; // names whose load succeeds
        int served;
        std::string offered;
    } cases[] = {
        {{"A"}, 1, "A=/p/a.so "},
        {{"B"}, 1, "A=/p/a.so B=/p/b.so "},
        {{}, 0, "A=/p/a.so B=/p/b.so "},
    };
    for (const Case& k : cases) {
        std::string offered;
        // The callback notes each offer before it answers, so the collected text also shows where
        // the scan stopped. With A loading it ends at "A=/p/a.so " and B is not offered; with
        // nothing loading both are offered and the result is 0.
        int served = LoadCatalogue([&](const ObProductLocation& p) {
            offered += Narrow(p.name) + "=" + Narrow(p.pluginPath) + " ";
            return std::find(k.loads.begin(), k.loads.end(), Narrow(p.name)) != k.loads.end();
        });
        EXPECT_EQ(served, k.served);
        EXPECT_EQ(offered, k.offered);
    }
}

TEST(ObCatalogueTest, DirectoriesCountsAndSharedStamps) {
    EXPECT_EQ(ProductDirectory(u"C:\\Program Files\\Talvex\\Talvex.ini").value_or(u"-"),
              u"C:\\Program Files\\Talvex");
    EXPECT_EQ(ProductDirectory(u"/opt/talvex/Talvex.ini").value_or(u"-"), u"/opt/talvex");
    // A bare file name has no directory part, which is told apart from an empty directory by the
    // missing value.
    EXPECT_FALSE(ProductDirectory(u"Talvex.ini").has_value());
    EXPECT_EQ(RulesToBuild(300), 255);
    EXPECT_EQ(RulesToBuild(255), 255);
    // A negative count gives no rules instead of wrapping round to a large number.
    EXPECT_EQ(RulesToBuild(-1), 0);
    // Index 1 is empty, and 2 and 3 are enabled and share b2, so these three are marked. Index 4
    // shares c3 only with the disabled 5, so neither of them is.
    std::vector<bool> conflicts = StampConflicts({u"a1", u"", u"b2", u"b2", u"c3", u"c3", u"d4"},
                                                 {true, true, true, true, true, false, true});
    EXPECT_EQ(conflicts, (std::vector<bool>{false, true, true, true, false, false, false}))
        << "an empty stamp, a stamp two enabled rules share; a disabled rule shares nothing";
}

} // namespace
