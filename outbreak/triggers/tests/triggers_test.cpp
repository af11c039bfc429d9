// The trigger module through its exports, bound and called as the service calls it: the argument
// checks, the windows, the keys, the counter files and the texts.
#include <gtest/gtest.h>
#include <unistd.h>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include "outbreak/ObDetectionRecord.h"
#include "outbreak/ObRuleItems.h"
#include "outbreak/triggers/TriggerStrings.h"
#include "plclock.h"
#include "testsupport/temp_dir.h"
#include "winrt/libloader.h"

namespace {

const std::u16string kModule = TALVEX_BIN_DIR_U u"/VHQObTrg.dll";
const char16_t* const kTriggers[] = {u"VirusCountInTime", u"IdVirusCountInTime", u"IdAttCountInTime",
                                     u"IdTypesCountInTime"};
const char* const kFunctions[] = {"PreInit",      "Initialize", "NewData",     "IsTriggered",
                                  "ShowYourData", "ResetData",  "Uninitialize"};

// Name(u"VirusCountInTime", "PreInit") gives "Service_Trigger_VirusCountInTime_PreInit". Widening
// char by char is enough because the function names are ASCII.
std::u16string Name(const std::u16string& trigger, const char* function) {
    std::u16string name = u"Service_Trigger_" + trigger + u"_";
    for (const char* p = function; *p; ++p)
        name.push_back(static_cast<char16_t>(*p));
    return name;
}

// Text(3, u"0 x 1") gives "rule <BN>3<EN> in <BH>0 x 1<EH> end"; the words around the tags check
// that the values are found inside longer text.
std::u16string Text(int limit, const std::u16string& window) {
    std::u16string l;
    for (char c : std::to_string(limit))
        l.push_back(static_cast<char16_t>(c));
    return u"rule <BN>" + l + u"<EN> in <BH>" + window + u"<EH> end";
}

// A file that cannot be opened reads as an empty string.
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Each test gets its own root and program directories and a test clock, so windows and file ages
// change only when a test polls or advances the clock.
class TriggersTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("TALVEX_WINROOT", root_.Path().c_str(), 1);
        ::setenv("TALVEX_PROGRAM_DIR", programDir_.Path().c_str(), 1);
    }
    void TearDown() override { ::unsetenv("TALVEX_PROGRAM_DIR"); }

    // Binds the seven exports of one trigger and starts it, giving null when either step fails.
    // Every item uses the same state.stm, which lets a second Start with a saved id resume what an
    // earlier item left there.
    std::unique_ptr<ObTriggerItem> Start(const std::u16string& trigger, const std::u16string& text,
                                         DWORD saved = 0, WORD language = 1033) {
        auto item = std::make_unique<ObTriggerItem>(language, programDir_ / "state.stm");
        // ResetData comes last here, unlike in kFunctions, so the two lists cannot be swapped for
        // each other.
        ObTriggerNames names{Name(trigger, "PreInit"),      Name(trigger, "Initialize"),
                             Name(trigger, "NewData"),      Name(trigger, "IsTriggered"),
                             Name(trigger, "ShowYourData"), Name(trigger, "Uninitialize"),
                             Name(trigger, "ResetData")};
        if (!item->Bind(kModule, names) || !item->Start(trigger, text, saved))
            return nullptr;
        return item;
    }
    // A failed ASSERT leaves only this helper; the calling test records the failure and goes on.
    static void Feed(ObTriggerItem& t, const std::u16string& object, DWORD size, const std::u16string& virus,
                     bool found) {
        std::string record = ObMakeDetectionRecord(object, size, virus, found, false);
        ASSERT_TRUE(t.NewData(record.data(), static_cast<DWORD>(record.size())));
    }
    // The record has no object name, so it suits the virus triggers; the attachment trigger does
    // not count such a record.
    static void Finding(ObTriggerItem& t, const std::u16string& virus = u"W32/Outbreak") {
        Feed(t, u"", 0, virus, true);
    }
    static std::u16string Show(ObTriggerItem& t, DWORD* notFired = nullptr) {
        char16_t buffer[OB_SHOW_TEXT_CHARS] = u"untouched";
        // The marker text and the 77 let a test tell a request that was filled in from one that
        // was left alone, since the call reports success in both cases.
        ShowYourDataRequest request{};
        request.notFired = 77;
        request.text = buffer;
        EXPECT_EQ(t.ShowYourData(request), 1u);
        if (notFired != nullptr)
            *notFired = request.notFired;
        return buffer;
    }
    // The finding record the last firing left: its name and item size.
    static std::pair<std::u16string, DWORD> Found(ObTriggerItem& t) {
        auto* p = static_cast<const BYTE*>(t.LockResult());
        if (p == nullptr)
            return {u"<none>", 0};
        DWORD size;
        // The size sits at byte 44 of the record and the name starts at byte 76. Both are copied
        // out before UnlockResult, after which the pointer must not be used.
        std::memcpy(&size, p + 44, 4);
        std::u16string name(reinterpret_cast<const char16_t*>(p + 76));
        t.UnlockResult();
        return {name, size};
    }

    testsupport::TempDir root_{"obtrgroot"};
    testsupport::TempDir programDir_{"obtrgprog"};
    plclock::ScopedTestClock clock_;
};

TEST_F(TriggersTest, EveryExportResolvesAndChecksAMissingArgumentBeforeTheMagic) {
    HMODULE module = LoadLibraryExW(kModule.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    ASSERT_NE(module, nullptr);
    // The context has a wrong magic and no host. As the magic is wrong in every call, getting the
    // missing-argument result proves that the arguments are checked first.
    OutbreakModuleContext bad{};
    bad.magic = 0x0BADF00D;
    OutbreakModuleCaps caps{};
    DWORD out = 0;
    char record[88] = {};
    for (const char16_t* trigger : kTriggers) {
        for (const char* function : kFunctions) {
            std::u16string wide = Name(trigger, function);
            // The export names are pure ASCII, so cutting each char16_t to a char loses nothing.
            std::string narrow(wide.begin(), wide.end());
            FARPROC f = GetProcAddress(module, narrow.c_str());
            ASSERT_NE(f, nullptr) << narrow;
            std::string fn = function;
            DWORD missing = 0, magic = 0;
            if (fn == "PreInit") {
                auto call = reinterpret_cast<ObTriggerPreInitFn>(f);
                missing = call(&bad, nullptr);
                magic = call(&bad, &caps);
            } else if (fn == "Initialize") {
                auto call = reinterpret_cast<ObTriggerInitFn>(f);
                // Initialize returns an item id and reports every failure as 0. A 0 is mapped to
                // the expected code here so that the shared checks at the end of the loop apply;
                // another value becomes 1 and fails them.
                missing = call(nullptr, u"x", u"<BN>1<EN><BH>1<EH>", 0) == 0 ? OB_RESULT_MISSING_ARGUMENT : 1;
                magic = call(&bad, u"x", u"<BN>1<EN><BH>1<EH>", 0) == 0 ? OB_RESULT_BAD_MAGIC : 1;
            } else if (fn == "NewData") {
                auto call = reinterpret_cast<ObTriggerNewDataFn>(f);
                missing = call(&bad, 5, record, 0);
                // The address of caps only makes host non-null, since a null host may itself count
                // as a missing argument. It is never used as a host, because the wrong magic ends
                // the call first.
                bad.host = reinterpret_cast<OutbreakHostServices*>(&caps);
                magic = call(&bad, 5, record, sizeof record);
                bad.host = nullptr;
            } else if (fn == "IsTriggered") {
                auto call = reinterpret_cast<ObTriggerCheckFn>(f);
                missing = call(&bad, 5, nullptr);
                bad.host = reinterpret_cast<OutbreakHostServices*>(&caps);
                // The result pointer is filled for the same reason as host, and both are cleared
                // afterwards so that the next function starts from the bare context.
                ULONG_PTR cell = 0;
                bad.result = &cell;
                magic = call(&bad, 5, &out);
                bad.host = nullptr;
                bad.result = nullptr;
            } else if (fn == "ShowYourData") {
                auto call = reinterpret_cast<ObTriggerShowFn>(f);
                missing = call(nullptr);
                // The instance stays 0 here; the magic is checked before the instance, so the call
                // still ends with the bad-magic result.
                ShowYourDataRequest request{};
                request.context = &bad;
                magic = call(&request);
            } else if (fn == "ResetData") {
                auto call = reinterpret_cast<ObTriggerResetFn>(f);
                missing = call(&bad, 0);
                bad.host = reinterpret_cast<OutbreakHostServices*>(&caps);
                magic = call(&bad, 5);
                bad.host = nullptr;
            } else {
                auto call = reinterpret_cast<ObTriggerUninitFn>(f);
                missing = call(&bad, 0, &out);
                magic = call(&bad, 5, &out);
            }
            EXPECT_EQ(missing, OB_RESULT_MISSING_ARGUMENT) << narrow;
            EXPECT_EQ(magic, OB_RESULT_BAD_MAGIC) << narrow;
        }
    }
    FreeLibrary(module);
}

TEST_F(TriggersTest, PreInitAsksForAStreamSizedForEachKind) {
    for (const char16_t* trigger : kTriggers) {
        auto t = Start(trigger, Text(3, u"0 x 1"));
        ASSERT_NE(t, nullptr);
        bool virus = std::u16string(trigger) == u"VirusCountInTime";
        EXPECT_EQ(t->Caps().keepState, 1u);
        // The 10 is the value VirusCountInTime passes in its PreInit; the three Id triggers ask
        // for 0.
        EXPECT_EQ(t->Caps().sizeA, virus ? 10u : 0u);
        EXPECT_EQ(t->Caps().sizeB, 0u);
        EXPECT_EQ(t->Caps().spare5, 1u);
        t->Uninitialize();
    }
}

// A pattern: "F" a finding, "." a poll that must not fire, "!" one that must, "?" one that fires
// only for VirusCountInTime (an Id trigger with limit 0 fires once it holds an entry).
TEST_F(TriggersTest, AFindingCountsInTheNextThreeStepsOfAOneMinuteWindow) {
    // The window has three steps, and each poll sums first and steps afterwards. In "F..F..F..F.."
    // with limit 3 a finding is gone after its third poll, so the sum never passes 2. In "FFF!!!."
    // all three findings share one bucket, fire three times and vanish together. In "F.F!!.." the
    // first finding drops out after the third poll, leaving 1, which is below 2.
    struct Case {
        int limit;
        const char* pattern;
    } cases[] = {
        {3, "F.F.F!"}, {3, "F..F..F..F.."}, {3, "FFF!!!."}, {1, "F!!!..."}, {2, "F.F!!.."}, {0, "??F!"},
    };
    for (const char16_t* trigger : {u"VirusCountInTime", u"IdVirusCountInTime"}) {
        for (const Case& c : cases) {
            bool id = std::u16string(trigger) != u"VirusCountInTime";
            auto t = Start(trigger, Text(c.limit, u"0 x 1"));
            ASSERT_NE(t, nullptr);
            for (const char* p = c.pattern; *p; ++p) {
                if (*p == 'F') {
                    Finding(*t);
                    continue;
                }
                // With limit 0 the plain count fires at a total of 0, while the Id trigger has no
                // entry to report yet.
                bool expected = *p == '!' || (*p == '?' && !id);
                EXPECT_EQ(t->IsTriggered(), expected)
                    << std::string(trigger, trigger + 5) << " " << c.pattern << " at " << (p - c.pattern);
            }
            t->Uninitialize();
        }
    }
}

TEST_F(TriggersTest, ATextWithoutItsLimitOrWindowIsRefused) {
    // The refused texts cover a missing end tag, empty values, a window of 0 seconds, a missing
    // window and lower-case tags, which the case-sensitive search does not find. The last one
    // starts because atol skips the blanks, reads 3 and stops at "items".
    struct Case {
        const char16_t* text;
        bool starts;
    } cases[] = {
        {u"<BN>3<BH>0 x 1<EH>", false},
        {u"<BN><EN><BH>0 x 1<EH>", false},
        {u"<BN>3<EN><BH><EH>", false},
        {u"<BN>3<EN><BH>0 x 0<EH>", false},
        {u"<BN>3<EN>", false},
        {u"<bn>3<en><BH>0 x 1<EH>", false},
        {u"<BN>  3 items<EN><BH>0 minutes 1<EH>", true},
    };
    for (const char16_t* trigger : kTriggers)
        for (const Case& c : cases) {
            auto t = Start(trigger, c.text);
            EXPECT_EQ(t != nullptr, c.starts) << std::string(c.text, c.text + 10);
            if (t) {
                t->Uninitialize();
            }
        }
}

TEST_F(TriggersTest, TheWindowIsHoursAndMinutesWords) {
    // The sizes follow from a step of 20 seconds. "1 hours 30 minutes" is 5400 seconds or 270
    // steps, "2" is 7200 seconds or 360, and "0 x 59" is 3540 seconds or 177. In the second case
    // the extra blanks and the fifth word change nothing, so 2 minutes give 6 steps.
    struct Case {
        const char16_t* window;
        LONG size; // of the state item: 20 + 4 per step
    } cases[] = {
        {u"1 hours 30 minutes", 20 + 4 * 270},
        {u"  0   h   2   m  x", 20 + 4 * 6},
        {u"2", 20 + 4 * 360},
        {u"0 x 59", 20 + 4 * 177},
    };
    for (const Case& c : cases) {
        auto t = Start(u"VirusCountInTime", Text(3, c.window));
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->Host().GetSize(t->Instance()), c.size) << std::string(c.window, c.window + 6);
        t->Uninitialize();
    }
}

TEST_F(TriggersTest, AttachmentKeysAreTheUpperCaseNameAndSize) {
    auto t = Start(u"IdAttCountInTime", Text(2, u"0 x 1"));
    ASSERT_NE(t, nullptr);
    Feed(*t, u"report.doc", 1234, u"", false);
    Feed(*t, u"report.doc", 999, u"", false);
    Feed(*t, u"", 0, u"Virus", true); // no object name: not counted
    // So far each key has one hit: the same name with size 999 is a separate key. This poll also
    // moves the window one step, but the first hit is still inside it when the next record
    // arrives.
    EXPECT_FALSE(t->IsTriggered());
    Feed(*t, u"Report.DOC", 1234, u"", false);
    EXPECT_TRUE(t->IsTriggered());
    EXPECT_EQ(Found(*t), std::make_pair(std::u16string(u"REPORT.DOC"), DWORD{1234}));
    DWORD notFired = 0;
    // The text shows the key itself, with name and size joined by '#', whereas the finding record
    // holds them apart.
    EXPECT_EQ(
        Show(*t, &notFired),
        u"2 identical items named: \"REPORT.DOC#1234\" have been detected. This exceeds your limit of 2.");
    EXPECT_EQ(notFired, 0u);
    t->Uninitialize();
}

TEST_F(TriggersTest, FileTypesAreWhatFollowsTheFirstDot) {
    // A name ending in its only dot has an empty type that still counts, and ".." has the type
    // "."; only a name without a dot yields no key. The limit of 1 makes a single counted record
    // fire.
    struct Case {
        std::u16string name;
        const char16_t* type; // nullptr: not counted
    } cases[] = {
        {u"backup.tar.gz", u"TAR.GZ"}, {u"letter.Doc", u"DOC"}, {u"trailing.", u""},
        {u"noextension", nullptr},     {u"..", u"."},
    };
    for (const Case& c : cases) {
        auto t = Start(u"IdTypesCountInTime", Text(1, u"0 x 1"));
        ASSERT_NE(t, nullptr);
        Feed(*t, c.name, 10, u"", false);
        ASSERT_EQ(t->IsTriggered(), c.type != nullptr) << std::string(c.name.begin(), c.name.end());
        if (c.type != nullptr) {
            // The size is 0 although the record was fed with 10, because a type key carries no
            // size.
            EXPECT_EQ(Found(*t), std::make_pair(std::u16string(c.type), DWORD{0}));
        }
        t->Uninitialize();
    }
}

TEST_F(TriggersTest, KeysAreCutAt511Characters) {
    auto t = Start(u"IdVirusCountInTime", Text(2, u"0 x 1"));
    ASSERT_NE(t, nullptr);
    std::u16string longName(259, u'v');
    // Two names that differ only past the cut count as one key.
    std::u16string a = std::u16string(511, u'k') + u"A", b = std::u16string(511, u'k') + u"B";
    for (const std::u16string& virus : {a, b}) {
        std::string record = ObMakeDetectionRecord(u"", 0, virus, true, false);
        ASSERT_TRUE(t->NewData(record.data(), static_cast<DWORD>(record.size())));
    }
    // The limit of 2 is reached only if both names went to the same entry; as two keys they would
    // have one hit each.
    EXPECT_TRUE(t->IsTriggered());
    EXPECT_EQ(Found(*t).first, std::u16string(511, u'k'));
    t->Uninitialize();
}

TEST_F(TriggersTest, IdlersBelowHalfTheLimitArePrunedFromTheOldestEnd) {
    // 6 steps: an entry goes after more than 3 idle minutes while below 2 hits.
    auto t = Start(u"IdVirusCountInTime", Text(4, u"0 x 2"));
    ASSERT_NE(t, nullptr);
    Finding(*t, u"old-and-few");
    Finding(*t, u"old-and-many");
    Finding(*t, u"old-and-many");
    // Half the limit is 2. After four idle minutes old-and-few, with 1 hit, may go, while
    // old-and-many, with 2, is not below the half and stays. The next finding adds "fresh", which
    // makes two entries.
    clock_.Advance(std::chrono::minutes(4));
    Finding(*t, u"fresh");
    // The oldest entry is above half the limit, so nothing behind it is looked at either.
    std::string file = programDir_.Path() + "/obivirs_" + std::to_string(t->Instance()) + ".lst";
    t->ResetData();
    std::string saved = Slurp(file);
    DWORD count;
    // The file starts with the number of entries as a DWORD.
    std::memcpy(&count, saved.data(), 4);
    EXPECT_EQ(count, 2u) << "old-and-few was dropped, old-and-many stays";
    // The reset set the hits of old-and-many to 0, so after more idle minutes nothing protects it
    // and only "fresh" is left.
    clock_.Advance(std::chrono::minutes(4));
    Finding(*t, u"fresh");
    t->ResetData();
    saved = Slurp(file);
    std::memcpy(&count, saved.data(), 4);
    EXPECT_EQ(count, 1u) << "after the reset old-and-many is below half the limit too";
    t->Uninitialize();
}

TEST_F(TriggersTest, CountsComeBackWhenTheWindowIsUnchangedAndTheFileYoung) {
    struct Case {
        const char16_t* window;
        int minutesLater;
        bool restored;
    } cases[] = {
        {u"0 x 3", 0, true},  // 9 steps
        {u"0 x 3", 8, true},  // 8 minutes: younger than 9 steps' worth of minutes
        {u"0 x 3", 9, false}, // too old
        {u"0 x 4", 0, false}, // another window
    };
    for (const Case& c : cases) {
        // Every case starts from the same time, whatever the previous one advanced.
        plclock::ResetTestClock();
        auto t = Start(u"IdAttCountInTime", Text(2, u"0 x 3"));
        ASSERT_NE(t, nullptr);
        Feed(*t, u"a.exe", 7, u"", false);
        Feed(*t, u"a.exe", 7, u"", false);
        // The id returned here names the counter file and is passed to the next Start as saved.
        DWORD saved = t->Uninitialize();
        std::string old = programDir_.Path() + "/obiatts_" + std::to_string(saved) + ".lst";
        ASSERT_TRUE(std::filesystem::exists(old));
        clock_.Advance(std::chrono::minutes(c.minutesLater));
        // A window of 0 x 4 has 12 steps, so counts kept in 9 buckets do not fit it. With an
        // unchanged window the age decides: 8 minutes is accepted and 9, the number of steps, is
        // not.
        auto again = Start(u"IdAttCountInTime", Text(2, c.window), saved);
        ASSERT_NE(again, nullptr);
        // Each minute of age took one step: with 9 steps and two hits, eight minutes leave them.
        EXPECT_EQ(again->IsTriggered(), c.restored)
            << std::string(c.window, c.window + 5) << " " << c.minutesLater;
        // A file whose counts were taken over is gone after the start; a refused one must remain.
        EXPECT_EQ(std::filesystem::exists(old), !c.restored) << "a file not taken stays";
        std::string newFile = programDir_.Path() + "/obiatts_" + std::to_string(again->Instance()) + ".lst";
        again->Uninitialize();
        // Both files are removed so that no later case finds counts from this one.
        std::filesystem::remove(old);
        std::filesystem::remove(newFile);
    }
}

TEST_F(TriggersTest, ADamagedCounterFileIsRefusedWholeAndKept) {
    auto t = Start(u"IdAttCountInTime", Text(2, u"0 x 3"));
    ASSERT_NE(t, nullptr);
    Feed(*t, u"a.exe", 7, u"", false);
    Feed(*t, u"a.exe", 7, u"", false);
    Feed(*t, u"b.exe", 8, u"", false);
    DWORD saved = t->Uninitialize();
    std::string file = programDir_.Path() + "/obiatts_" + std::to_string(saved) + ".lst";
    const std::string good = Slurp(file);
    // Copies the good file and overwrites four bytes at one offset, so each case differs from it
    // in a single field.
    auto withDword = [&](size_t at, DWORD value) {
        std::string bytes = good;
        std::memcpy(bytes.data() + at, &value, 4);
        return bytes;
    };
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"a short record", good.substr(0, good.size() - 3)},
        {"a 2048-character key", withDword(12, 4096)},
        {"a count above the records", withDword(0, 3)},
        {"bytes after the records", good + "xx"},
        {"a current index beyond the window", withDword(16, 9)},
        {"an odd key length", withDword(12, 5)},
    };
    for (const Case& c : cases) {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << c.bytes;
        // With limit 1 a single restored entry would fire, so a quiet trigger shows that the
        // records before the damage were not taken either.
        auto again = Start(u"IdAttCountInTime", Text(1, u"0 x 3"), saved);
        ASSERT_NE(again, nullptr) << c.what;
        EXPECT_FALSE(again->IsTriggered()) << c.what << ": nothing was taken";
        EXPECT_EQ(Slurp(file), c.bytes) << c.what << ": left on disk";
        EXPECT_NE(again->Instance(), saved) << c.what << ": the new instance does not write over it";
        std::string newFile = programDir_.Path() + "/obiatts_" + std::to_string(again->Instance()) + ".lst";
        again->Uninitialize();
        std::filesystem::remove(newFile);
    }
    // Writing the good bytes back shows that the refusals came from the damage and not from the id
    // or the file's age.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << good;
    auto whole = Start(u"IdAttCountInTime", Text(2, u"0 x 3"), saved);
    ASSERT_NE(whole, nullptr);
    EXPECT_TRUE(whole->IsTriggered()) << "the undamaged file restores";
    whole->Uninitialize();
}

TEST_F(TriggersTest, ResetKeepsTheEntriesAtZeroAndShowYourDataDoesNotStep) {
    auto t = Start(u"IdAttCountInTime", Text(1, u"0 x 1"));
    ASSERT_NE(t, nullptr);
    Feed(*t, u"a.exe", 7, u"", false);
    DWORD notFired = 9;
    // The window has three steps, so five polls would have pushed the hit out. Five calls of
    // ShowYourData leave it in place, and notFired is still 0.
    for (int i = 0; i < 5; ++i)
        Show(*t, &notFired);
    EXPECT_EQ(notFired, 0u);
    EXPECT_TRUE(t->ResetData());
    EXPECT_EQ(Show(*t, &notFired), u"No Items have caused an outbreak situation.");
    EXPECT_EQ(notFired, 1u);
    EXPECT_FALSE(t->IsTriggered());
    t->Uninitialize();
    // A missing instance leaves the request as it was.
    EXPECT_EQ(Show(*t, &notFired), u"untouched");
    EXPECT_EQ(notFired, 77u);
}

TEST_F(TriggersTest, TextsFollowTheLanguageAndFallBackToEnglish) {
    // The low ten bits of the id are the primary language: 0x0407 and 0x0C07 both give 7 and share
    // the German text. 0x0419 is not among the five languages and gets the English one.
    struct Case {
        WORD language;
        const char16_t* text;
    } cases[] = {
        {1033, u"No Viruses have caused an outbreak situation."},
        {0x0407, u"Keine Viren haben einen Ausbruch verursacht."},
        {0x0C07, u"Keine Viren haben einen Ausbruch verursacht."},
        {0x040A, u"Ningún virus ha provocado una situación de epidemia."},
        {0x040C, u"Aucun virus n'est à l'origine de la situation d'attaque."},
        {0x0411, u"ウイルスは、突発事態を引き起こしませんでした。"},
        {0x0419, u"No Viruses have caused an outbreak situation."},
    };
    for (const Case& c : cases) {
        auto t = Start(u"IdVirusCountInTime", Text(1, u"0 x 1"), 0, c.language);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(Show(*t), c.text) << c.language;
        t->Uninitialize();
    }
    auto v = Start(u"VirusCountInTime", Text(5, u"0 x 1"), 0, 0x0407);
    ASSERT_NE(v, nullptr);
    Finding(*v);
    // One finding is below the limit of 5, so this is the text for a trigger that has not fired,
    // with the total filled in first and the limit second.
    EXPECT_EQ(Show(*v), u"1 Viren sind entdeckt worden.  Dies überschreitet Ihr Limit von 5 nicht.");
    v->Uninitialize();
}

TEST_F(TriggersTest, VirusCountStateLivesOnInTheStream) {
    auto t = Start(u"VirusCountInTime", Text(2, u"0 x 1"));
    ASSERT_NE(t, nullptr);
    Finding(*t);
    DWORD saved = t->Uninitialize();
    EXPECT_EQ(saved, t->Instance());
    // The first item must be gone before the second one opens the same stream file, or the finding
    // would not be there to resume.
    t.reset(); // the stream was saved
    auto again = Start(u"VirusCountInTime", Text(9, u"0 x 10"), saved);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->Instance(), saved);
    Finding(*again);
    // The saved item keeps limit 2 and its three buckets. The old finding and the new one make 2,
    // which fires; under the new text's limit of 9 it would not.
    EXPECT_TRUE(again->IsTriggered()) << "the old limit and count stand";
    again->Uninitialize();
}

} // namespace
