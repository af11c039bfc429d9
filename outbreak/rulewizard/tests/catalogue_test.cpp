// The plug-in catalogue read from Outbreak.ini and the product files: which products are taken, in
// which language items are named, what is kept, and the messages of every failure.
#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include "fake_texts.h"
#include "outbreak/rulewizard/ObCatalog.h"
#include "testsupport/win_instance.h"
#include "testsupport/wide_text.h"

using rulewiz::ObCatalog;
using testsupport::Wide;

namespace {

// Writes ini files below a test's Windows root, reads them with ObCatalog and compares the entries
// or the messages. The path goes from a name in ProductsIndex to its Product key, from there to
// the product file, and from its PlugIn1 line to the library and the item section. Load takes the
// path of the catalogue, while Open finds it in the Windows directory itself. The language is set
// before either, since the names are picked while reading.
std::string Narrow(const std::u16string& s) {
    return std::string(s.begin(), s.end());
}

// The root lasts for a whole test, so files written for one case are still there for the next
// unless they are overwritten.
class CatalogueTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // An ofstream makes no directories: without this one the catalogue would silently not be
        // written.
        std::filesystem::create_directories(root.Path("windows"));
        std::ofstream(root.Path("lib.so")) << "x";
    }
    std::string Catalogue() const { return root.Path("windows/Outbreak.ini"); }
    // The index and the Product keys are given apart, so that a test can name a product in the
    // index that has no file entry.
    void WriteCatalogue(const std::string& index, const std::vector<std::string>& products) {
        std::ofstream out(Catalogue());
        out << "[Products]\nProductsIndex=" << index << "\n";
        for (const std::string& p : products)
            out << "Product" << p << "=" << root.Path(p + ".ini") << "\n";
    }
    // A product file with one trigger, action and notification named after the product.
    void WriteProduct(const std::string& name, const std::string& library = "") {
        // The two literals around the line break join to 0409TriggerName1. No severity is written,
        // which leaves the action to the default.
        std::ofstream(root.Path(name + ".ini"))
            << "[PlugIns]\nPlugIn1=" << (library.empty() ? root.Path("lib.so") : library)
            << "\n[PlugIn1]\nPlugInName=" << name << "\nTriggerCount=1\nActionCount=1\nNotifyCount=1\n04"
            << "09TriggerName1=T" << name << "\n0409TriggerType1=2\n0409ActionName1=A" << name
            << "\n0409NotifyName1=N" << name << "\n";
    }
    std::string Names(const ObCatalog& c) const {
        std::string out;
        for (size_t k = 0; k < c.EntryCount(); ++k)
            out += Narrow(c.Entry(k).pluginName) + " ";
        return out;
    }

    testsupport::WinInstance root;
    FakeTexts texts;
};

// Empty and repeated names in the index are passed over: "A,,A,B" gives A and B. A product that is
// left out is no failure, so Load still returns 1 and shows nothing.
TEST_F(CatalogueTest, ProductsAreTakenOnceEachAndSkippedOnesTakeNoPlace) {
    struct Case {
        std::string index;
        std::vector<std::string> listed, files;
        std::string taken;
    } cases[] = {
        {"A,,A,B", {"A", "B"}, {"A", "B"}, "A B "},
        {"A,X,B", {"A", "X", "B"}, {"A", "B"}, "A B "}, // X's file has no PlugIn1
        {"A,B,C", {"A", "C"}, {"A", "C"}, "A "},        // B has no product file entry: the rest is not read
    };
    // B.ini is still on disk from the earlier cases when the third one runs, so B drops out there
    // for its missing Product key and not for a missing file.
    for (const Case& c : cases) {
        WriteCatalogue(c.index, c.listed);
        for (const std::string& p : c.files)
            WriteProduct(p);
        std::ofstream(root.Path("X.ini")) << "[PlugIns]\nPlugIn2=" << root.Path("lib.so") << "\n";
        ObCatalog catalog(texts);
        EXPECT_EQ(catalog.Load(Wide(Catalogue())), 1);
        EXPECT_EQ(Names(catalog), c.taken) << c.index;
        EXPECT_TRUE(texts.shown.empty());
    }
    WriteCatalogue("B", {"B"});
    ObCatalog catalog(texts);
    ASSERT_EQ(catalog.Load(Wide(Catalogue())), 1);
    const rulewiz::ObPluginEntry& b = catalog.Entry(0);
    EXPECT_EQ(b.pluginPath, Wide(root.Path("lib.so")));
    EXPECT_EQ(b.Triggers().At(0).triggerName, u"TB");
    EXPECT_EQ(b.Triggers().At(0).pluginName, u"B");
    EXPECT_EQ(b.Triggers().At(0).type, 2);
    EXPECT_EQ(b.Actions().At(0).actionName, u"AB");
    // The product file gives no severity; 5 is the default.
    EXPECT_EQ(b.Actions().At(0).severity, 5);
    EXPECT_EQ(b.Notifications().At(0).pluginPath, Wide(root.Path("lib.so")));
}

// A name is looked up under the full language, then the primary language, then 0409. For 0x411
// trigger 1 is found under 011, the primary language 0x11. Trigger 2 has a name only under 0409
// and takes its type 3 from there, not the 9 under 011. Trigger 3 stays with 0409 although a 0411
// name exists.
TEST_F(CatalogueTest, ItemsAreNamedInTheUsersLanguageWithFallbacks) {
    WriteCatalogue("P", {"P"});
    std::ofstream(root.Path("P.ini"))
        << "[PlugIns]\nPlugIn1=" << root.Path("lib.so")
        << "\n[PlugIn1]\nTriggerCount=3\nActionCount=1\n"
           "011TriggerName1=jp one\n011TriggerType1=0\n0409TriggerName1=en one\n"
           "0409TriggerName2=en two\n0409TriggerType2=3\n011TriggerType2=9\n"
           "0411TriggerName3=jp three\n0409TriggerName3=en three\n"
           "0411ActionName1=jp act\n0411ActionSeverity1=1\n0409ActionSeverity1=7\n";
    // The action has a name only under 0411. For 0x409 it stays unnamed but takes severity 7 from
    // its own prefix; for 0x40c no name is found, the 0409 severity is not borrowed and the
    // default 5 stands.
    struct Case {
        unsigned language;
        std::string names;
    } cases[] = {
        // The prefix found for one trigger carries to the next; the actions start again.
        {0x411, "jp one(0) en two(3) en three(0) | jp act(1)"},
        {0x409, "en one(0) en two(3) en three(0) | (7)"},
        {0x40c, "en one(0) en two(3) en three(0) | (5)"},
    };
    for (const Case& c : cases) {
        ObCatalog catalog(texts);
        catalog.SetLanguageId(c.language);
        ASSERT_EQ(catalog.Load(Wide(Catalogue())), 1);
        // The file gives no PlugInName, so the entry is kept with an empty name.
        const rulewiz::ObPluginEntry& e = catalog.Entry(0);
        std::string names;
        for (size_t i = 0; i < e.Triggers().Count(); ++i)
            names +=
                Narrow(e.Triggers().At(i).triggerName) + "(" + std::to_string(e.Triggers().At(i).type) + ") ";
        names += "| " + Narrow(e.Actions().At(0).actionName) + "(" +
                 std::to_string(e.Actions().At(0).severity) + ")";
        EXPECT_EQ(names, c.names) << std::hex << c.language;
        EXPECT_EQ(e.pluginName, u"") << "a product without a PlugIn1 section still counts";
    }
}

// The prefix is a 0 before the lower-case hex digits, without padding to four: 0xc0a gives 0c0a,
// and 0x07 gives 07.
TEST_F(CatalogueTest, LanguageComesFromTheLocaleValuesKVGLocaleLast) {
    ObCatalog catalog(texts);
    catalog.SetLanguageId(0xc0a);
    EXPECT_EQ(catalog.LanguagePrefix(), u"0c0a");
    catalog.SetLanguageId(0x07);
    EXPECT_EQ(catalog.LanguagePrefix(), u"07");
}

// The cases run in order on one root. A missing library brings two messages, 128 for the library
// and then 126 because no product is left. The limit case warns and still returns 1.
TEST_F(CatalogueTest, FailuresAreReportedWithTheirMessages) {
    // Open names the file with a backslash after the Windows directory.
    const std::u16string cat = Wide(root.Path("windows")) + u"\\Outbreak.ini";
    const std::u16string lib = Wide(root.Path("gone.so"));
    struct Case {
        std::string name;
        std::function<void()> setUp;
        std::vector<ShownMessage> shown;
        int result;
    } cases[] = {
        {"no catalogue", [&] { std::filesystem::remove(Catalogue()); }, {{123, {cat}, MB_OK}}, 0},
        {"empty index", [&] { WriteCatalogue("", {}); }, {{133, {cat}, MB_OK}}, 0},
        {"first without file", [&] { WriteCatalogue("A", {}); }, {{124, {cat}, MB_OK}}, 0},
        {"library missing",
         [&] {
             WriteCatalogue("A", {"A"});
             WriteProduct("A", root.Path("gone.so"));
         },
         {{128, {lib}, MB_OK}, {126, {cat}, MB_OK}},
         0},
        {"limit",
         [&] {
             std::string index;
             std::vector<std::string> products;
             // One name more than 256. Only P0 gets a product file, so the limit is on the names
             // in the index and not on the products taken.
             for (int i = 0; i < 257; ++i) {
                 index += "P" + std::to_string(i) + ",";
                 products.push_back("P" + std::to_string(i));
             }
             WriteCatalogue(index, products);
             std::ofstream(root.Path("P0.ini")) << "[PlugIns]\nPlugIn1=" << root.Path("lib.so") << "\n";
         },
         {{134, {u"256", cat, u"256"}, MB_OK}},
         1},
    };
    for (const Case& c : cases) {
        c.setUp();
        // Fresh texts for each case, so that a case is compared with its own messages only.
        FakeTexts t;
        ObCatalog catalog(t);
        EXPECT_EQ(catalog.Open(), c.result) << c.name;
        EXPECT_EQ(t.shown, c.shown) << c.name;
    }
}

// The directory name alone has 250 characters, close to the 255 that file systems commonly allow
// for one name, and "/windows" comes on top. Open stops at 122 and does not go on to report a
// missing catalogue. The outer directory is declared first so that it outlives the root inside it.
TEST(CatalogueLongRootTest, AWindowsDirectoryPastItsPlaceIsRefused) {
    testsupport::TempDir dir("obcat");
    std::string longRoot = dir.Path(std::string(250, 'r'));
    std::filesystem::create_directories(longRoot + "/windows");
    testsupport::WinInstance root(longRoot);
    FakeTexts t;
    ObCatalog catalog(t);
    EXPECT_EQ(catalog.Open(), 0);
    EXPECT_EQ(t.ShownIds(), std::vector<unsigned>{122});
}

} // namespace
