// The rule file through the profile calls: 256 rules of three actions each saved and read back, next
// to writing and reading the same file's bytes once; 512 rules next to 256, so that a profile call
// that rewrote or re-read the whole file per key shows; the catalogue's load of 256 products next to
// reading its files' bytes once.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include "bench/perf_line.h"
#include "outbreak/rulewizard/ObCatalog.h"
#include "outbreak/rulewizard/RwRuleList.h"
#include "testsupport/temp_dir.h"
#include "testsupport/win_instance.h"
#include "testsupport/wide_text.h"
#include "winrt/resources.h"

using testsupport::Wide;

namespace {

// Stands in for the text lookups that the rule list and the catalogue ask for. Texts come back
// empty and both message calls answer 1 at once, so no dialog can stop a timed run to wait for a
// user.
class QuietTexts : public rulewiz::RwTexts {
  public:
    std::u16string Text(unsigned) const override { return {}; }
    int Message(unsigned, const std::vector<std::u16string>&, unsigned) override { return 1; }
    int ShowText(const std::u16string&, unsigned) override { return 1; }
};

// Runs the work exactly once and returns seconds. The steady clock keeps a change of the system
// time out of the figure; with no repeats, any first-call cost is part of the result.
double Seconds(const std::function<void()>& work) {
    auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Builds the list in memory, outside any timing. Each rule has one trigger and three actions, so
// 256 rules carry 768 actions. Names and trigger data differ per rule: i = 0 gives "Rule 0" with
// <BN>1<EN>, i = 255 gives "Rule 255" with <BN>256<EN>.
rulewiz::RwRuleList Rules(int count) {
    rulewiz::RwRuleList list;
    for (int i = 0; i < count; ++i) {
        obrules::RuleItem rule;
        rule.displayName = Wide("Rule " + std::to_string(i));
        obrules::TriggerItem t;
        t.pluginName = u"Talvex";
        t.pluginPath = u"/opt/talvex/VHQObTrg.so";
        t.triggerName = u"Identical attachment";
        t.triggerData = Wide("<BN>" + std::to_string(i + 1) + "<EN><BH>60<EH>");
        rule.AddTrigger(t);
        for (const char16_t* name : {u"BlockAll", u"Scan", u"Update"}) {
            obrules::ActionItem a;
            a.pluginName = u"Talvex";
            a.pluginPath = u"/opt/talvex/vhxobact.so";
            a.actionName = name;
            a.actionFunction = u"OB_Action";
            a.delayHours = 1;
            rule.AddAction(a);
        }
        list.AddNew(rule);
    }
    return list;
}

// Saving and reading back `count` rules; the file's bytes written and read once as the baseline.
std::pair<double, double> RuleFileTimes(int count, HMODULE keys) {
    testsupport::TempDir dir("rulebench");
    QuietTexts texts;
    rulewiz::RwRuleList rules = Rules(count);
    // The timed part covers the save, the load and the count check, but not the building of the
    // rules. The load goes into a fresh list, so its count can only come from what was read back
    // from the directory.
    double through = Seconds([&] {
        rules.Save(Wide(dir.Path()), keys, texts);
        rulewiz::RwRuleList back;
        back.Load(Wide(dir.Path()), keys);
        if (back.Count() != static_cast<size_t>(count))
            std::fprintf(stderr, "rulefile_bench: %zu rules read back of %d\n", back.Count(), count);
    });
    // Has to follow the timed save, which leaves ObRules.ini in the directory. The bytes are
    // fetched before the second timer starts, so the baseline is one write and one read of the
    // same content.
    std::stringstream bytes;
    bytes << std::ifstream(dir / "ObRules.ini").rdbuf();
    std::string text = bytes.str();
    double plain = Seconds([&] {
        // The temporary stream ends with the statement, which flushes and closes copy.ini before
        // the read below opens it.
        std::ofstream(dir / "copy.ini", std::ios::binary) << text;
        std::stringstream in;
        in << std::ifstream(dir / "copy.ini", std::ios::binary).rdbuf();
    });
    // Both figures are in seconds, the profile road first; main multiplies by 1000 for
    // milliseconds.
    return {through, plain};
}

} // namespace

int main() {
    testsupport::WinInstance root;
    // Loaded as a data file, since the module serves here as a source of resources and not of
    // code. The handle goes into both Save and Load and is kept until the end of main.
    HMODULE keys = LoadLibraryExW(Wide(std::string(TALVEX_BIN_DIR) + "/RuleWiz").c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE);
    if (keys == nullptr) {
        std::fprintf(stderr, "rulefile_bench: RuleWiz not found\n");
        return 1;
    }
    auto [t256, plain256] = RuleFileTimes(256, keys);
    benchperf::PrintPerf("rulefile_save_read_256", t256 * 1000, "ms", plain256 * 1000, "<=20");
    auto [t512, plain512] = RuleFileTimes(512, keys);
    (void)plain512;
    // The baseline is the 256-rule round trip, not plain bytes. Work that grows with the rule
    // count gives a ratio near 2; going over the whole file for each key would make it grow with
    // the square, near 4. The bound of 2.2 lies between them.
    benchperf::PrintPerf("rulefile_save_read_512_vs_256", t512 * 1000, "ms", t256 * 1000, "<=2.2");

    // An ofstream creates no directories, so this has to come before Outbreak.ini is opened.
    std::filesystem::create_directories(root.Path("windows"));
    // Gives the PlugIn1 path in every product file an existing file to point at.
    std::ofstream(root.Path("lib.so")) << "x";
    {
        // The enclosing block closes this stream, so the whole index is on disk before the
        // catalogue loads it.
        std::ofstream cat(root.Path("windows/Outbreak.ini"));
        cat << "[Products]\nProductsIndex=";
        for (int i = 0; i < 256; ++i)
            cat << "P" << i << ",";
        cat << "\n";
        for (int i = 0; i < 256; ++i) {
            std::string file = root.Path("p" + std::to_string(i) + ".ini");
            cat << "ProductP" << i << "=" << file << "\n";
            std::ofstream p(file);
            // The key loop runs to 3, the highest of the three counts written here.
            p << "[PlugIns]\nPlugIn1=" << root.Path("lib.so") << "\n[PlugIn1]\nPlugInName=P" << i
              << "\nTriggerCount=2\nActionCount=3\nNotifyCount=2\n";
            for (int k = 1; k <= 3; ++k)
                p << "0409TriggerName" << k << "=Trigger " << k << "\n0409TriggerType" << k
                  << "=2\n0409ActionName" << k << "=Action " << k << "\n0409NotifyName" << k << "=Notify "
                  << k << "\n";
        }
    }
    QuietTexts texts;
    rulewiz::ObCatalog catalog(texts);
    double load = Seconds([&] { catalog.Load(Wide(root.Path("windows/Outbreak.ini"))); });
    double plain = Seconds([&] {
        // Index -1 stands for Outbreak.ini and 0 to 255 for the product files, so the baseline
        // reads 257 files.
        for (int i = -1; i < 256; ++i) {
            std::stringstream in;
            in << std::ifstream(i < 0 ? root.Path("windows/Outbreak.ini")
                                      : root.Path("p" + std::to_string(i) + ".ini"))
                      .rdbuf();
        }
    });
    benchperf::PrintPerf("catalogue_load_256_products", load * 1000, "ms", plain * 1000, "<=20");
    FreeLibrary(keys);
    // One entry per product is expected, so a catalogue that loaded only part of the files fails
    // the run, whatever its time.
    return catalog.EntryCount() == 256 ? 0 : 1;
}
