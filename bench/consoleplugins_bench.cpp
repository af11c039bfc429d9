// The console plug-ins' work next to the same work done directly: the anti-spam properties of a
// server with 2000 rules next to NSFSearch with the same formula and the same item reads, and the
// text coder's exports next to OpenSSL's base64 of the same bytes (milliseconds per megabyte).
//   consoleplugins_bench [megabytes]
#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>
#include "bench/perf_line.h"
#include "consoleplugins/outbreakstv/ObPolicy.h"
#include "consoleplugins/txcrypto/TxCoder.h"
#include "outbreak/rules/ObRuleFile.h"
#include "testsupport/temp_dir.h"
#include "testsupport/wide_text.h"
#include "winrt/resources.h"
#include "consoleplugins/zbsvagnt/ZBX_SV_Data.h"
#include "notesrt/notesrt.h"
#include "testsupport/temp_instance.h"
#include "testsupport/win_instance.h"
#include "tools/nsffixture/fixture_writer.h"

namespace {

using Clock = std::chrono::steady_clock;

// A megabyte is 1,000,000 bytes here. With 4,000,000 bytes and 5 rounds the divisor is 20, so 100
// ms in total gives 5 ms per megabyte. Neither bytes nor rounds may be zero.
template <class Body> double MillisecondsPerMegabyte(size_t bytes, int rounds, Body body) {
    const auto start = Clock::now();
    for (int i = 0; i < rounds; ++i)
        body();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / (bytes * rounds / 1e6);
}

// Takes the properties and drops them, answering TRUE so that the sender sees them as accepted.
BOOL Ignore(const char*, const char*, const char*, const void*, DWORD, DWORD) {
    return TRUE;
}

// Search callback for the baseline. The first argument points to the database handle, because a
// match brings only the note's ID and the note must be opened through its database. A note that
// cannot be opened is passed over with NOERROR, as an error would end the whole search.
STATUS ReadRule(void* db, SEARCH_MATCH* match, ITEM_TABLE*) {
    NOTEHANDLE note = NULLHANDLE;
    if (NSFNoteOpen(*static_cast<DBHANDLE*>(db), match->ID.NoteID, 0, &note) != NOERROR)
        return NOERROR;
    char text[1024];
    double score = 0;
    // The values overwrite one another in the same buffer: only the cost of reading them matters.
    for (const char* item : {"Form", "RU_Enabled", "RU_RuleName", "RU_RuleLongDescription", "RU_ApplyTo"})
        NSFItemGetText(note, item, text, sizeof(text));
    NSFItemGetNumber(note, "RU_Score", &score);
    NSFNoteClose(note);
    return NOERROR;
}

// Seconds per properties request of Srv1 with this many more rules, and per direct search.
void AntiSpamProperties(int rules) {
    testsupport::WinInstance win;
    testsupport::TempInstance instance{
        testsupport::IniLines{{"TALVEX_DBDIRECTORY", "talvex"}, {"TALVEX_ZBX_CONFIGDB", "zbxconfig.nsf"}}};
    std::string error;
    if (nsffixture::WriteFixtureFile(TALVEX_SOURCE_DIR "/consoleplugins/zbsvagnt/tests/zbconfig.json",
                                     &error) != NOERROR)
        std::exit(1);
    DBHANDLE db = NULLHANDLE;
    // The path joins the directory and file name given in the ini lines above, so the plug-in and
    // the direct search work on the same database.
    NSFDbOpen("talvex/zbxconfig.nsf", &db);
    // These rules come on top of what the fixture holds. Scores cycle through 0 to 6.
    for (int i = 0; i < rules; ++i) {
        NOTEHANDLE note = NULLHANDLE;
        NSFNoteCreate(db, &note);
        const std::string name = "RULE_" + std::to_string(i);
        double score = i % 7;
        // The lengths are counted by hand and must follow any change of the text, here and in the
        // calls below.
        NSFItemSetText(note, "Form", "Rule", 4);
        NSFItemSetText(note, "RU_Enabled", "1", 1);
        NSFItemSetText(note, "RU_RuleName", name.c_str(), static_cast<WORD>(name.size()));
        NSFItemSetText(note, "RU_RuleLongDescription", "A rule of the bench", 19);
        NSFItemSetText(note, "RU_ApplyTo", "body", 4);
        NSFItemSetNumber(note, "RU_Score", &score);
        // Both measurements select rules by this item. The formula compares in upper case, so Srv1
        // here meets SRV1 there.
        NSFItemSetText(note, "RU_AppliesToServer", "CN=Srv1/O=Org1", 14);
        NSFNoteUpdate(note, 0);
        NSFNoteClose(note);
    }
    const int rounds = 5;
    ZBX_SV_Data data(nullptr, [](const char*) { return true; });
    const auto start = Clock::now();
    // Initialise and Terminate are inside the loop, so the average charges a full set-up and
    // tear-down to each request.
    for (int i = 0; i < rounds; ++i) {
        data.Initialise();
        data.SetServerProperties(Ignore);
        data.Terminate();
    }
    const double plugin = std::chrono::duration<double>(Clock::now() - start).count() / rounds;

    const std::string formula = "SELECT (Form=\"ServerDoc\" & @UpperCase(ServerName)=\"CN=SRV1/O=ORG1\") | "
                                "(Form=\"Rule\" & @UpperCase(RU_AppliesToServer)=\"CN=SRV1/O=ORG1\")";
    const auto direct = Clock::now();
    for (int i = 0; i < rounds; ++i) {
        // Compiled afresh in each round, to match the plug-in's fresh start per request.
        FORMULAHANDLE compiled = NULLHANDLE;
        STATUS compileError = NOERROR;
        NSFFormulaCompile(nullptr, 0, formula.c_str(), static_cast<WORD>(formula.size()), &compiled, nullptr,
                          &compileError, nullptr, nullptr, nullptr, nullptr);
        NSFSearch(db, compiled, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, ReadRule, &db, nullptr);
        OSMemFree(compiled);
    }
    const double baseline = std::chrono::duration<double>(Clock::now() - direct).count() / rounds;
    NSFDbClose(db);
    benchperf::PrintPerf("consoleplugins.antispam_properties_2000_rules_vs_search", plugin, "s", baseline,
                         "<=2");
}

// Comma-separated fields in a fixed order, where a lone blank holds the place of an empty one. The
// DLL names in these three texts are those of the module list in OutbreakPolicyOf, under another
// folder.
const char kTrigger[] = "Talvex,C:\\t\\VHQObTrg.dll,Same, ,V,Pre,Init,Check,Un,New,Show,Reset,V,3,1";
const char kAction[] = "Talvex,C:\\t\\vhxobact.dll,V,Block,PreDo,Undo, ,0,1,";
const char kNotify[] = "Talvex,C:\\t\\notify.dll,Office, ,V,ALERT_DoNotify,NODATA";
// Global because the policy callback has no argument to carry a context; it must be set before
// ObEnforcePolicy is called.
int g_rules = 0;

// The policy of g_rules rules, each in one chunk.
BOOL OutbreakPolicy(const char*, const char* section, const char* name, void* buffer, DWORD type,
                    DWORD* size) {
    const std::string s = section, n = name;
    // A number asked of the section "IniEventSection" is the rule count, 300 in this run; any
    // other section, such as "IniEventSection7", answers 1.
    if (type == 1) {
        int32_t value = s == "IniEventSection" ? g_rules : 1;
        std::memcpy(buffer, &value, sizeof(value));
        return TRUE;
    }
    // Names and values alternate between the bars, while commas divide the fields inside a list
    // entry. The section name serves as display name and fingerprint, which makes the rules differ
    // from section to section.
    const std::string rule = "\"R|DisplayName|" + s + "|FingerPrint|" + s +
                             "|Priority|1|ReactionMode|0|GenerateReport|1|Enabled|1|Triggers|1|TriggerList|" +
                             kTrigger + "|Actions|1|ActionList|" + kAction + "|Notify|1|NotifyList|" +
                             kNotify + "\"";
    // On entry *size is the buffer's capacity and must be at least 1; it is left unchanged.
    std::strncpy(static_cast<char*>(buffer), rule.c_str(), *size - 1);
    return TRUE;
}

// Seconds per outbreak policy of this many rules, and per writing the same rules with the rule writer.
void OutbreakPolicyOf(int rules) {
    testsupport::WinInstance win;
    testsupport::TempDir dir("obbench");
    // Opened as a data file, the library offers its resources without its start-up code being run.
    // Both measurements use the handle, so it is freed only after the second.
    HMODULE module =
        LoadLibraryExW(testsupport::Wide(std::string(TALVEX_BIN_DIR) + "/OUTBREAKStv.so").c_str(), nullptr,
                       LOAD_LIBRARY_AS_DATAFILE);
    g_rules = rules;
    const ObModules modules{{u"D:\\VHQObTrg.dll"}, {u"D:\\vhxobact.dll"}, {u"D:\\notify.dll"}};
    const std::u16string where = testsupport::Wide(dir.Path() + "/");
    const auto start = Clock::now();
    if (!ObEnforcePolicy("OUTBREAK0000", OutbreakPolicy, modules, where, module))
        std::exit(1);
    const double plugin = std::chrono::duration<double>(Clock::now() - start).count();

    // The rules are parsed and put together before the second clock starts, so the baseline is the
    // writing alone, while the plug-in's time includes fetching and parsing the policy.
    std::vector<obrules::RuleItem> built(static_cast<size_t>(rules));
    for (int i = 0; i < rules; ++i) {
        obrules::TriggerItem trigger;
        trigger.Parse(testsupport::Wide(kTrigger));
        obrules::ActionItem action;
        action.Parse(testsupport::Wide(kAction));
        obrules::NotifyItem notify;
        notify.Parse(testsupport::Wide(kNotify));
        built[i].displayName = testsupport::Wide("IniEventSection" + std::to_string(i));
        built[i].AddTrigger(trigger);
        built[i].AddAction(action);
        built[i].AddNotify(notify);
    }
    // Removes what the plug-in wrote, so that the rule writer also starts without a file.
    std::filesystem::remove(dir.Path() + "/ObRules.ini");
    const auto direct = Clock::now();
    for (int i = 0; i < rules; ++i)
        obrules::SaveRule(built[i], i, where, module);
    obrules::SaveRuleCount(where, rules, module);
    const double baseline = std::chrono::duration<double>(Clock::now() - direct).count();
    FreeLibrary(module);
    benchperf::PrintPerf("consoleplugins.outbreak_policy_300_rules_vs_rule_writer", plugin, "s", baseline,
                         "<=1.5");
}

} // namespace

int main(int argc, char** argv) {
    // The counts 2000 and 300 also stand in the labels of the perf lines and have to be changed
    // together with them.
    AntiSpamProperties(2000);
    OutbreakPolicyOf(300);
    // The argument is in megabytes, 4 by default. Sizes are later cast to int, and base64 text is
    // a third longer than its bytes, so 1610 is the most that can fit.
    const size_t size = (argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 4) * 1000000;
    const int rounds = 5;
    std::vector<unsigned char> bytes(size);
    // Gives the same bytes in each run. The shifted term keeps them from repeating every 256
    // bytes: i = 0 gives 0, i = 256 gives 2.
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<unsigned char>(i * 131 + (i >> 7));

    std::vector<char> text(TxEncodedSize(static_cast<int>(size)));
    const double encode = MillisecondsPerMegabyte(size, rounds, [&] {
        KvarCrypto_Encrypt(bytes.data(), static_cast<int>(size), text.data(), static_cast<int>(text.size()));
    });
    std::vector<unsigned char> back(size + 1);
    // Reads the text left by the encoding above, so the order of the two matters. The returned
    // length is checked in each round, the content is not compared.
    const double decode = MillisecondsPerMegabyte(size, rounds, [&] {
        if (KvarCrypto_Decrypt(text.data(), -1, back.data(), static_cast<int>(back.size())) !=
            static_cast<int>(size))
            std::exit(1);
    });

    // Four characters for each started group of three bytes, plus the NUL that EVP_EncodeBlock
    // appends: 4,000,000 bytes make 1,333,334 groups and 5,333,337 bytes of buffer.
    std::vector<unsigned char> b64(4 * ((size + 2) / 3) + 1);
    const double baseEncode = MillisecondsPerMegabyte(
        size, rounds, [&] { EVP_EncodeBlock(b64.data(), bytes.data(), static_cast<int>(size)); });
    // EVP_DecodeBlock writes three bytes per group, padding included: 4,000,002 for the default
    // size, which the three spare bytes cover.
    std::vector<unsigned char> b64back(size + 3);
    // The length leaves out the NUL, since the decoder wants a multiple of four characters.
    const double baseDecode = MillisecondsPerMegabyte(
        size, rounds, [&] { EVP_DecodeBlock(b64back.data(), b64.data(), static_cast<int>(b64.size() - 1)); });

    // Both directions are counted per megabyte of raw bytes, not of encoded text.
    benchperf::PrintPerf("consoleplugins.coder_encode_vs_base64", encode, "ms/MB", baseEncode, "<=2");
    benchperf::PrintPerf("consoleplugins.coder_decode_vs_base64", decode, "ms/MB", baseDecode, "<=2");
    return 0;
}
