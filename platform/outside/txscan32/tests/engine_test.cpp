// The engine library on its own: initialisation on the shipped and on damaged signature files,
// detection, repair, archive members, the extension list and the messages it sends.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <ctime>
#include "engine.h"
#include "engine_fixture.h"
#include "zip_builder.h"
#include "testsupport/temp_dir.h"

using namespace enginetest;

namespace {

// A directory of its own for signature files, removed with the object.
class TempDir : public testsupport::TempDir {
  public:
    TempDir() : testsupport::TempDir("txscan") {}
    // Binary mode writes the text byte for byte, and truncation makes a second write to the same
    // name replace the first.
    void Write(const std::string& name, const std::string& text) const {
        std::ofstream(Path(name), std::ios::binary | std::ios::trunc) << text;
    }
};

// Gives two lowercase digits per byte, high half first, which is the form the pattern field of a
// signature line takes: "MZ" becomes "4d5a". An empty string gives an empty result.
std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // The bytes are read as unsigned, since a negative char from 0x80 up would index in front of
    // the digit table.
    for (unsigned char ch : bytes) {
        out += digits[ch >> 4];
        out += digits[ch & 15];
    }
    return out;
}

// Puts the two header lines in front of the body, so a body need hold nothing but date and
// signature lines. Main and extra files built with the default number belong together; the case
// with 4000 shows that a different number brings a warning.
std::string SigFile(const std::string& body, int dat = 4321) {
    return "TXSIG 1\ndat " + std::to_string(dat) + "\n" + body;
}

// Counts back in whole days of 86400 seconds and writes the UTC date, so 40 days are 3456000
// seconds. The dates move with the clock, which keeps the age cases valid whenever the tests run.
std::string DateDaysAgo(int days) {
    // The cast comes before the multiplication, so the product is formed in time_t and not in int.
    std::time_t t = std::time(nullptr) - static_cast<std::time_t>(days) * 86400;
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", std::gmtime(&t));
    return text;
}

// Each test gets a library object of its own. A fatal failure in SetUp keeps GoogleTest from
// running the test body, so the bodies may call through lib without checking it again.
class EngineTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(lib.Loaded()) << "txscan32.so not built in " << ShippedEngineDir(); }
    EngineLib lib;
};

// Adds an engine opened on the shipped directory. As a member of the derived class, engine is
// destroyed before the lib of the base, so its destructor still finds the library object alive.
class ShippedEngineTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        engine = std::make_unique<OpenEngine>(lib, ShippedEngineDir());
        ASSERT_EQ(engine->status, AVERR_OK);
    }
    // Scans the data as a fresh object and returns the names found, in the order reported. The
    // status is checked with EXPECT because ASSERT can be used only in a function that returns
    // void.
    std::vector<std::string> ScanFound(const std::string& data, std::vector<uint16_t> flags = {}) {
        ScanObject object(data);
        EXPECT_EQ(object.Scan(lib, engine->Handle(), flags), AVERR_OK);
        return object.Found();
    }
    std::unique_ptr<OpenEngine> engine;
};

using Names = std::vector<std::string>;

TEST_F(ShippedEngineTest, InitialiseReportsVersionsCountsAndFiles) {
    const EngineInitResult& r = engine->result;
    // The unary plus here and below passes a temporary copy of the value, so the macro does not
    // bind a reference to the record's field. It also promotes 16-bit fields to int.
    EXPECT_NE(+r.dwHandle, 0u);
    // The major number sits in the upper 16 bits and the minor in the lower: 4 and 3 give 0x40003.
    EXPECT_EQ(+r.dwRevision, (4u << 16) | 3u);
    EXPECT_EQ(+r.dwDatVersion, 4321u);
    EXPECT_STREQ(r.szEngineVersion, "4.3.27");
    // The total covers both files: 9 signatures from the main one and 1 + 1 from the extra one, as
    // the records below show.
    EXPECT_EQ(+r.dwSignatureCount, 11u);
    EXPECT_EQ(+r.SigFile(0)->wType, ENGINE_SIGFILE_MAIN);
    EXPECT_EQ(+r.SigFile(0)->wRepairable + r.SigFile(0)->wOther, 9);
    EXPECT_EQ(+r.SigFile(1)->wType, ENGINE_SIGFILE_EXTRA);
    EXPECT_EQ(+r.SigFile(1)->wRepairable, 1);
    EXPECT_EQ(+r.SigFile(1)->wOther, 1);
    // Type 0 marks a record with no signature file behind it.
    EXPECT_EQ(+r.SigFile(2)->wType, 0);
    // This is a size in bytes for the entries alone; a caller adds the header when it allocates
    // the buffer, as the next test does.
    EXPECT_EQ(+r.dwExtensionListSize, 19u * ENGINE_EXTENSION_ENTRY_SIZE);
    EXPECT_EQ(+engine->language.wCondition1, ENGINE_COND_OK);
    EXPECT_EQ(+engine->language.wCondition2, ENGINE_COND_OK);
}

TEST_F(ShippedEngineTest, ExtensionListFillsTheBufferAfterItsHeader) {
    // The fill of 0xEE is neither a zero nor a letter, so the string comparisons below pass only
    // if the engine writes the terminators itself.
    std::vector<uint8_t> buffer(sizeof(EngineExtensionList) + engine->result.dwExtensionListSize, 0xEE);
    auto* list = reinterpret_cast<EngineExtensionList*>(buffer.data());
    ASSERT_EQ(lib.extensions(list), AVERR_OK);
    // Fatal on a mismatch, because the lines below index entries 0 and 18.
    ASSERT_EQ(list->wCount, 19);
    // The engine sets the pointer itself, and it has to lead into the caller's own buffer,
    // directly behind the header.
    EXPECT_EQ(reinterpret_cast<uint8_t*>(list->pEntries), buffer.data() + sizeof(EngineExtensionList));
    EXPECT_STREQ(list->pEntries[0].szExtension, "COM");
    EXPECT_STREQ(list->pEntries[18].szExtension, "ZIP");
}

// A listing goes through the scan call but needs no object to scan. The parameters are therefore
// put together by hand, and the ScanObject serves just to collect the messages its callback
// receives through the user value.
TEST_F(ShippedEngineTest, ListsTheExtraSignaturesOnly) {
    ScanObject object("");
    Params params;
    params.Add(AVP_CALLBACK, 4, reinterpret_cast<uintptr_t>(&ScanObject::Callback));
    params.Add(AVP_USER_VALUE, 4, reinterpret_cast<uintptr_t>(&object));
    // The type narrows the listing to the extra file, so 2 names of the 11 loaded signatures come
    // back.
    params.Add(AVP_LIST_SIGNATURES).Add(AVP_SIGNATURE_TYPE, 4, ENGINE_SIGFILE_EXTRA);
    AV_SCANRESULT result{};
    EXPECT_EQ(lib.scan(engine->Handle(), params.Get(), &result), AVERR_OK);
    EXPECT_EQ(object.Names(AVM_SIGNATURE_NAME), (Names{"Talvex.Extra.Alpha", "Talvex.Extra.Beta"}));
}

// An empty list of names means that the scan must succeed and find nothing. Suspicious programs
// need one of two options, jokes need the suspicious option and are dropped again by AVP_NO_JOKES,
// and a macro is no finding even when macros are looked for, since it has a message of its own.
TEST_F(ShippedEngineTest, DetectionsFollowTheirKindAndOptions) {
    struct Case {
        std::string data;
        std::vector<uint16_t> flags;
        Names found;
    };
    // Placed in front of a marker, the filler moves it 5000 bytes into the object, so a search of
    // the first bytes alone would miss it.
    const std::string filler(5000, 'x');
    const Case cases[] = {
        {"plain text, nothing to find\n" + filler, {}, {}},
        {TestFile(), {}, {"EICAR-Test-File"}},
        {filler + TestFile() + filler, {}, {"EICAR-Test-File"}},
        {"MZ" + kPlain + filler + kCleanable, {}, {"Talvex.Plain", "Talvex.Cleanable"}},
        {filler + kExtraAlpha, {}, {"Talvex.Extra.Alpha"}},
        {kSuspicious, {}, {}},
        {kSuspicious, {AVP_SUSPICIOUS_PROGRAMS}, {"Talvex.Suspicious"}},
        {kSuspicious, {AVP_FILE_HEURISTICS}, {"Talvex.Suspicious"}},
        {kJoke, {AVP_SUSPICIOUS_PROGRAMS}, {"Talvex.Joke"}},
        {kJoke, {AVP_SUSPICIOUS_PROGRAMS, AVP_NO_JOKES}, {}},
        {kJoke, {}, {}},
        {kMacro, {AVP_FIND_MACROS}, {}},
        // a signature cut short is no finding
        {kPlain.substr(0, kPlain.size() - 1), {}, {}},
    };
    // The lists are compared with their order. On a mismatch the first 60 bytes of the data are
    // printed, as some cases run to more than 10000.
    for (const Case& c : cases)
        EXPECT_EQ(ScanFound(c.data, c.flags), c.found) << c.data.substr(0, 60);
}

// One object holds both the test file and a macro, so the place of each message in the sequence
// can be checked.
TEST_F(ShippedEngineTest, TopLevelMessagesComeInOrder) {
    ScanObject object("ab" + TestFile() + kMacro);
    AV_SCANRESULT result{};
    // The record carries its own size, which the caller fills in before the call.
    result.wSize = AV_SCANRESULT_SIZE;
    ASSERT_EQ(object.Scan(lib, engine->Handle(), {AVP_SCAN}, &result), AVERR_OK);
    // Macros are reported ahead of infections, although the test file stands in front of the macro
    // in the data. No AVM_SCAN_PASS appears here, as nothing in the object was changed.
    EXPECT_EQ(object.Messages(), (std::vector<uint16_t>{AVM_OBJECT_NAME, AVM_OBJECT_OPENED, AVM_OBJECT_SIZE,
                                                        AVM_MACROS, AVM_INFECTED, AVM_CLOSED}));
    EXPECT_EQ(object.Names(AVM_OBJECT_NAME), (Names{"C:\\scan\\dummy.com"}));
    // The size is that of the whole object: 2 bytes for "ab", 68 for the test file and then the
    // macro.
    EXPECT_EQ(object.Values(AVM_OBJECT_SIZE), (std::vector<uintptr_t>{2 + 68 + kMacro.size()}));
    // The test file is told apart from a real infection by the type in the message.
    EXPECT_EQ(+object.First(AVM_INFECTED).type, AV_INFTYPE_TEST);
    EXPECT_EQ(object.opens, 1);
    EXPECT_EQ(object.closes, 1);
    EXPECT_EQ(+result.dwObjects, 1u);
    EXPECT_EQ(+result.dwInfected, 1u);
}

// Repair is asked for, yet a damaged sample brings no AVM_NOT_REPAIRED and its bytes stay as they
// were. That differs from a plain signature without a repair, which does bring that message.
TEST_F(ShippedEngineTest, DamagedDetectionCarriesVariantNineAndIsNotRepaired) {
    ScanObject object(kDamaged);
    ASSERT_EQ(object.Scan(lib, engine->Handle(), {AVP_REPAIR}), AVERR_OK);
    ASSERT_EQ(object.Found(), (Names{"Talvex.Damaged"}));
    EXPECT_EQ(+object.First(AVM_INFECTED).variant, AV_VARIANT_DAMAGED);
    EXPECT_TRUE(object.Names(AVM_NOT_REPAIRED).empty());
    EXPECT_EQ(object.Data(), kDamaged);
}

// Repair in memory and in a file: the signature bytes are removed wherever they occur.
class RepairTest : public ShippedEngineTest, public ::testing::WithParamInterface<bool> {};

// The marker stands once alone and twice in a row. The adjacent pair catches a removal that steps
// over the bytes which move up into the gap. With the three copies gone, "head-", "-middle-" and
// "-tail" join to "head--middle--tail".
TEST_P(RepairTest, CleanableSignatureIsRemoved) {
    std::string before = "head-" + kCleanable + "-middle-" + kCleanable + kCleanable + "-tail";
    ScanObject object(before);
    testsupport::TempDir scratch("txscan-repair");
    // The parameter chooses where the object lives: true puts it into a file in the scratch
    // directory, false leaves it in memory. Everything expected below is the same for both.
    if (GetParam())
        object.UseFile(scratch.Path("object.bin"));
    AV_SCANRESULT result{};
    result.wSize = AV_SCANRESULT_SIZE;
    ASSERT_EQ(object.Scan(lib, engine->Handle(), {AVP_REPAIR}, &result), AVERR_OK);
    // Three copies of one signature give one finding, one question and one repair. AVM_SCAN_PASS
    // follows the change to the object.
    EXPECT_EQ(object.Messages(),
              (std::vector<uint16_t>{AVM_OBJECT_NAME, AVM_OBJECT_OPENED, AVM_OBJECT_SIZE, AVM_INFECTED,
                                     AVM_REPAIR_QUESTION, AVM_REPAIRED, AVM_SCAN_PASS, AVM_CLOSED}));
    EXPECT_EQ(object.Names(AVM_REPAIRED), (Names{"Talvex.Cleanable"}));
    EXPECT_EQ(object.Data(), "head--middle--tail");
    // The count is of repairs reported and not of copies removed, so it is 1 here and not 3.
    EXPECT_EQ(+result.dwRepaired, 1u);
    // The cleaned object scans clean.
    ScanObject again(object.Data());
    EXPECT_EQ(again.Scan(lib, engine->Handle(), {}), AVERR_OK);
    EXPECT_TRUE(again.Found().empty());
}

// Without this line the parameterised test would have no values to run with. It runs once with
// false and once with true.
INSTANTIATE_TEST_SUITE_P(MemoryAndFile, RepairTest, ::testing::Values(false, true));

// Each block uses a fresh object, so answers, write protection and collected messages do not carry
// over. The data must be unchanged in all four, but a message about the missing repair comes only
// when one was asked for.
TEST_F(ShippedEngineTest, RepairIsOnlyDoneWhenAskedAndPossible) {
    const std::string infected = "a" + kCleanable + "b";
    {
        ScanObject object(infected); // not asked
        ASSERT_EQ(object.Scan(lib, engine->Handle(), {}), AVERR_OK);
        EXPECT_TRUE(object.Names(AVM_REPAIRED).empty());
        EXPECT_EQ(object.Data(), infected);
    }
    {
        ScanObject object(infected); // the caller refuses the repair
        // A non-zero answer to the question turns the repair down; the scan itself still ends with
        // AVERR_OK.
        object.Answer(AVM_REPAIR_QUESTION, 1);
        ASSERT_EQ(object.Scan(lib, engine->Handle(), {AVP_REPAIR}), AVERR_OK);
        EXPECT_EQ(object.Values(AVM_NOT_REPAIRED).size(), 1u);
        EXPECT_EQ(object.Data(), infected);
    }
    {
        ScanObject object(infected); // the object cannot be written
        object.ReadOnly();
        ASSERT_EQ(object.Scan(lib, engine->Handle(), {AVP_REPAIR}), AVERR_OK);
        EXPECT_EQ(object.Values(AVM_NOT_REPAIRED).size(), 1u);
        EXPECT_EQ(object.Data(), infected);
    }
    {
        ScanObject object("a" + kPlain + "b"); // not repairable
        ASSERT_EQ(object.Scan(lib, engine->Handle(), {AVP_REPAIR}), AVERR_OK);
        // The plain signature is found but has no repair, so the request ends in one
        // AVM_NOT_REPAIRED.
        EXPECT_EQ(object.Values(AVM_NOT_REPAIRED).size(), 1u);
        EXPECT_EQ(object.Data(), "a" + kPlain + "b");
    }
}

// Deleting macros changes the object without any infection: AVM_MACROS_DELETED follows AVM_MACROS
// directly, with no question between them, and AVM_SCAN_PASS comes after it as it does after a
// repair.
TEST_F(ShippedEngineTest, MacrosAreDeletedWhenAsked) {
    ScanObject object("doc[" + kMacro + "]");
    ASSERT_EQ(object.Scan(lib, engine->Handle(), {AVP_FIND_MACROS, AVP_DELETE_MACROS}), AVERR_OK);
    EXPECT_EQ(object.Messages(),
              (std::vector<uint16_t>{AVM_OBJECT_NAME, AVM_OBJECT_OPENED, AVM_OBJECT_SIZE, AVM_MACROS,
                                     AVM_MACROS_DELETED, AVM_SCAN_PASS, AVM_CLOSED}));
    EXPECT_EQ(object.Data(), "doc[]");
}

TEST_F(ShippedEngineTest, ArchiveMembersAreScannedWithTheirPaths) {
    // The number is the zip method, 8 for deflate and 0 for stored. The first flag marks a member
    // as encrypted, the second gives it a checksum that does not match.
    std::string zip = ziptest::Build({
        {"readme.txt", "nothing here", 8},
        {"bin/tool.exe", std::string(3000, 'A') + kArchived + std::string(3000, 'B'), 8},
        {"stored.com", TestFile(), 0},
        {"secret.doc", "whatever", 0, true},
        {"odd.bin", "wavpack data", 97}, // a method the engine does not know
        {"broken.txt", "crc will not match", 8, false, true},
        {"dir/", "", 0},
    });
    // The object gets a name of its own here because the member paths are built from it.
    ScanObject object(zip, "C:\\scan\\vhx1234.tmp");
    AV_SCANRESULT result{};
    result.wSize = AV_SCANRESULT_SIZE;
    ASSERT_EQ(object.Scan(lib, engine->Handle(), {AVP_SCAN_ARCHIVES, AVP_REPAIR}, &result), AVERR_OK);
    // A member's path is the archive's name, a backslash and the member's name with slashes turned
    // round, so "bin/tool.exe" ends in "\bin\tool.exe". Members that cannot be scanned are still
    // named; the directory entry is not.
    EXPECT_EQ(object.Names(AVM_OBJECT_NAME),
              (Names{"C:\\scan\\vhx1234.tmp", "C:\\scan\\vhx1234.tmp\\readme.txt",
                     "C:\\scan\\vhx1234.tmp\\bin\\tool.exe", "C:\\scan\\vhx1234.tmp\\stored.com",
                     "C:\\scan\\vhx1234.tmp\\secret.doc", "C:\\scan\\vhx1234.tmp\\odd.bin",
                     "C:\\scan\\vhx1234.tmp\\broken.txt"}));
    // The stored test file appears once, under its member, and is not reported a second time for
    // the raw bytes of the archive.
    EXPECT_EQ(object.Found(), (Names{"Talvex.Archived", "EICAR-Test-File"}));
    // The three reasons follow the order of the members: secret.doc, odd.bin, broken.txt. None of
    // them ends the scan.
    EXPECT_EQ(object.Values(AVM_NOT_SCANNED),
              (std::vector<uintptr_t>{AV_SCANERR_ENCRYPTED, AV_SCANERR_UNSUPPORTED, AV_SCANERR_CORRUPT}));
    // Members are never repaired inside the archive, which stays as it was.
    EXPECT_EQ(object.Values(AVM_NOT_REPAIRED).size(), 2u);
    EXPECT_EQ(object.Data(), zip);
    EXPECT_EQ(object.Messages().back(), AVM_CLOSED);
    // The archive itself and its 6 file members make 7 objects. The 3 members that could not be
    // scanned are among them.
    EXPECT_EQ(+result.dwObjects, 7u);
    EXPECT_EQ(+result.dwNotScanned, 3u);
}

TEST_F(ShippedEngineTest, DeflatedMemberIsFoundOnlyWhenArchivesAreOpened) {
    // Compression changes the bytes of the first marker, while the stored member keeps its bytes
    // readable in the archive. The two scans below differ for that reason.
    std::string zip = ziptest::Build({{"a.exe", "xx" + kArchived + "yy", 8}, {"b.com", TestFile(), 0}});
    EXPECT_EQ(ScanFound(zip, {}), (Names{"EICAR-Test-File"})); // the stored member's bytes only
    EXPECT_EQ(ScanFound(zip, {AVP_SCAN_ARCHIVES}), (Names{"Talvex.Archived", "EICAR-Test-File"}));
}

TEST_F(ShippedEngineTest, SkippedMemberIsNotScanned) {
    std::string zip = ziptest::Build({{"a.exe", kArchived, 8}});
    ScanObject object(zip);
    // A non-zero answer to the question about a member passes over it. The scan still succeeds,
    // and the marker inside goes unreported.
    object.Answer(AVM_INNER_QUESTION, 1);
    ASSERT_EQ(object.Scan(lib, engine->Handle(), {AVP_SCAN_ARCHIVES}), AVERR_OK);
    EXPECT_TRUE(object.Found().empty());
}

TEST_F(ShippedEngineTest, DamagedArchiveDirectoryIsReportedAndScannedRaw) {
    std::string zip = ziptest::Build({{"a.com", TestFile(), 0}});
    // A zip without a trailing comment ends in a record of 22 bytes whose directory offset starts
    // at byte 16, so size - 6 is the lowest byte of that offset.
    zip[zip.size() - 6] = 0x7F; // the directory offset points past the end
    ScanObject object(zip);
    AV_SCANRESULT result{};
    result.wSize = AV_SCANRESULT_SIZE;
    ASSERT_EQ(object.Scan(lib, engine->Handle(), {AVP_SCAN_ARCHIVES}, &result), AVERR_OK);
    EXPECT_EQ(object.Values(AVM_NOT_SCANNED), (std::vector<uintptr_t>{AV_SCANERR_CORRUPT}));
    // The raw scan can find the test file because the member is stored and not compressed.
    EXPECT_EQ(object.Found(), (Names{"EICAR-Test-File"}));
    EXPECT_EQ(+result.dwNotScanned, 1u); // counted, not only said
}

// The test file lies behind 3 MiB of filler, so the engine has to ask at least twice before it
// gets there. The first question is let through and the second ends the scan.
TEST_F(ShippedEngineTest, StopQuestionEndsTheScan) {
    ScanObject object(std::string(3 * 1024 * 1024, 'z') + TestFile());
    object.StopAfterQuestions(1);
    EXPECT_EQ(object.Scan(lib, engine->Handle(), {}), AVERR_STOPPED);
    EXPECT_TRUE(object.Found().empty());
    // A stopped scan still closes what it opened and sends AVM_CLOSED last.
    EXPECT_EQ(object.Messages().back(), AVM_CLOSED);
    EXPECT_EQ(object.opens, object.closes);
}

TEST_F(ShippedEngineTest, SlowObjectKeepsAskingUntilStopped) {
    ScanObject object("..." + kSlow + "...");
    object.StopAfterQuestions(4);
    EXPECT_EQ(object.Scan(lib, engine->Handle(), {}), AVERR_STOPPED);
    // Four questions are answered with going on and the fifth with stop, which makes 5 in all.
    EXPECT_EQ(object.stopQuestions, 5);
}

// The slow marker's wait is the engine's setting at its initialisation: a short one ends by itself
// (the marker then reported), none asks nothing, and a value that is no number of milliseconds keeps
// the long default, which a stop still ends.
TEST_F(EngineTest, SlowObjectsWaitAsLongAsTheSettingSays) {
    struct Case {
        const char* pszSetting;
        uint16_t result;
        int questions; // those of the wait, and one more once the object is done
    } cases[] = {
        {"250", AVERR_OK, 4}, {"0", AVERR_OK, 1}, {"100x", AVERR_STOPPED, 5}, {"", AVERR_STOPPED, 5}};
    for (const Case& c : cases) {
        ::setenv(txscan::kSlowMsVariable, c.pszSetting, 1);
        // The variable exists just while the engine is being opened and is removed before the
        // scan. A result that follows the setting therefore shows that it was read at
        // initialisation, and the later cases and tests do not inherit it.
        OpenEngine engine(lib, ShippedEngineDir());
        ::unsetenv(txscan::kSlowMsVariable);
        ASSERT_EQ(engine.status, AVERR_OK);
        ScanObject object("..." + kSlow + "...");
        // Four questions are let through. The setting of 250 needs exactly 4, three in the wait
        // and one at the end, so it finishes by itself; the two settings that fall back to the
        // default run into the fifth.
        object.StopAfterQuestions(4);
        EXPECT_EQ(object.Scan(lib, engine.Handle(), {}), c.result) << c.pszSetting;
        EXPECT_EQ(object.stopQuestions, c.questions) << c.pszSetting;
        if (c.result == AVERR_OK) {
            EXPECT_EQ(object.Found(), Names{"Talvex.Slow"}) << c.pszSetting;
        }
    }
}

// An object of no bytes is not an error of the call: the status is AVERR_OK and the reason arrives
// as a message.
TEST_F(ShippedEngineTest, EmptyObjectIsReportedAsSuch) {
    ScanObject object("");
    ASSERT_EQ(object.Scan(lib, engine->Handle(), {AVP_SCAN_ARCHIVES}), AVERR_OK);
    EXPECT_EQ(object.Values(AVM_NOT_SCANNED), (std::vector<uintptr_t>{AV_SCANERR_EMPTY}));
}

TEST_F(ShippedEngineTest, MalformedCallsAreRefused) {
    ScanObject object(TestFile());
    Params bad;
    bad.Add(AVP_CALLBACK, 4, reinterpret_cast<uintptr_t>(&ScanObject::Callback));
    // A valid list is spoilt in its header size alone, so the refusal can come from nothing else.
    bad.Get()->wSize = 16;
    EXPECT_EQ(lib.scan(engine->Handle(), bad.Get(), nullptr), AVERR_PARAMETER);
    Params noCallback;
    noCallback.Add(AVP_SCAN);
    // Without a callback the engine has no way to reach an object, and it answers with a status of
    // its own for that.
    EXPECT_EQ(lib.scan(engine->Handle(), noCallback.Get(), nullptr), AVERR_NO_OBJECT);
    // A handle the engine never gave out must be recognised as such in both the scan and the close
    // call, without being followed as a pointer.
    EXPECT_EQ(object.Scan(lib, reinterpret_cast<void*>(uintptr_t{0xBADBAD}), {}), AVERR_HANDLE);
    EXPECT_EQ(lib.close(reinterpret_cast<void*>(uintptr_t{0xBADBAD})), AVERR_HANDLE);
    EXPECT_EQ(lib.extensions(nullptr), AVERR_PARAMETER);
}

// The threads share one engine handle while each scan has its own ScanObject. Odd and even threads
// start with opposite kinds of object, so a state mixed up between scans would show as a wrong
// result.
TEST_F(ShippedEngineTest, OneEngineScansOnSeveralThreadsAtOnce) {
    std::vector<std::thread> threads;
    // The threads count correct results here, and the one comparison is made after they have all
    // been joined: 4 threads with 20 scans give 80.
    std::atomic<int> right{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                bool infected = (i + t) % 2 == 0;
                ScanObject object(std::string(10000, 'a') + (infected ? kPlain : std::string("clean")));
                if (object.Scan(lib, engine->Handle(), {AVP_SCAN_ARCHIVES}) == AVERR_OK &&
                    object.Found().size() == (infected ? 1u : 0u))
                    ++right;
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(right.load(), 80);
}

TEST_F(EngineTest, ClosedHandleNoLongerScans) {
    OpenEngine engine(lib, ShippedEngineDir());
    ASSERT_EQ(engine.status, AVERR_OK);
    ASSERT_EQ(lib.close(engine.Handle()), AVERR_OK);
    ScanObject object(TestFile());
    // The object holds the test file and would be scanned normally through a live handle, so the
    // status must come from the handle.
    EXPECT_EQ(object.Scan(lib, engine.Handle(), {}), AVERR_HANDLE);
    engine.status = AVERR_HANDLE; // already closed
}

// Signature directories of the tests' own: what makes an initialisation fail, and the warnings.
TEST_F(EngineTest, SignatureDirectoriesGiveTheirConditionWords) {
    // The fields are name, kind, repair and pattern. A dash stands where a repairable signature
    // has the word "repair".
    const std::string sig = "sig T.One virus - " + Hex(kPlain) + "\n";
    // condition1 speaks for the main file and condition2 for the extra ones. A failure sets the
    // word of the file that caused it and leaves the other at 0.
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;
        uint16_t status, condition1, condition2;
    };
    // A damaged or repeated extra file fails the whole initialisation even though the main file is
    // good, whereas age, a different DAT number or too many extras only warn. In the cut case the
    // two header lines take 8 + 9 = 17 of the 30 bytes, so the signature line breaks off as "sig
    // T.One vir".
    const Case cases[] = {
        {"no signature file", {}, AVERR_SIGNATURES, ENGINE_COND_FAILED, 0},
        {"empty file", {{"txscan32.dat", ""}}, AVERR_SIGNATURES, ENGINE_COND_FAILED, 0},
        {"no magic", {{"txscan32.dat", "dat 1\n" + sig}}, AVERR_SIGNATURES, ENGINE_COND_FAILED, 0},
        {"odd hex",
         {{"txscan32.dat", SigFile("sig T.One virus - 414\n")}},
         AVERR_SIGNATURES,
         ENGINE_COND_FAILED,
         0},
        {"unknown type",
         {{"txscan32.dat", SigFile("sig T.One worm - 41414141\n")}},
         AVERR_SIGNATURES,
         ENGINE_COND_FAILED,
         0},
        {"cut mid line",
         {{"txscan32.dat", SigFile(sig).substr(0, 30)}},
         AVERR_SIGNATURES,
         ENGINE_COND_FAILED,
         0},
        {"good", {{"txscan32.dat", SigFile(sig)}}, AVERR_OK, 0, 0},
        {"30 days old",
         {{"txscan32.dat", SigFile("date " + DateDaysAgo(40) + "\n" + sig)}},
         AVERR_OK,
         ENGINE_COND_WARN,
         0},
        {"90 days old",
         {{"txscan32.dat", SigFile("date " + DateDaysAgo(100) + "\n" + sig)}},
         AVERR_OK,
         ENGINE_COND_OLD,
         0},
        {"damaged extra",
         {{"txscan32.dat", SigFile(sig)}, {"txextra1.dat", SigFile("sig T.Two virus - zz\n")}},
         AVERR_SIGNATURES,
         0,
         ENGINE_COND_FAILED},
        {"extra repeats a name",
         {{"txscan32.dat", SigFile(sig)}, {"txextra1.dat", SigFile(sig)}},
         AVERR_SIGNATURES,
         0,
         ENGINE_COND_FAILED},
        {"extra for another DAT",
         {{"txscan32.dat", SigFile(sig)}, {"txextra1.dat", SigFile("sig T.Two virus - 42424242\n", 4000)}},
         AVERR_OK,
         0,
         ENGINE_COND_OLD},
        {"too many extras",
         {{"txscan32.dat", SigFile(sig)},
          {"txextra1.dat", SigFile("sig T.A virus - 41414141\n")},
          {"txextra2.dat", SigFile("sig T.B virus - 42424242\n")},
          {"txextra3.dat", SigFile("sig T.C virus - 43434343\n")},
          {"txextra4.dat", SigFile("sig T.D virus - 44444444\n")}},
         AVERR_OK,
         0,
         ENGINE_COND_WARN},
    };
    for (const Case& c : cases) {
        // The directory is made anew for each case, so no file of one case is seen by the next.
        TempDir dir;
        for (const auto& [name, text] : c.files)
            dir.Write(name, text);
        OpenEngine engine(lib, dir.Path());
        EXPECT_EQ(engine.status, c.status) << c.what;
        EXPECT_EQ(+engine.language.wCondition1, c.condition1) << c.what;
        EXPECT_EQ(+engine.language.wCondition2, c.condition2) << c.what;
        if (c.status != AVERR_OK) {
            // A failed initialisation must leave the handle at 0 and give its reason exactly once.
            EXPECT_EQ(+engine.result.dwHandle, 0u) << c.what;
            EXPECT_EQ(engine.errors.size(), 1u) << c.what; // message 1025 with the reason
        }
    }
}

// The second extra file is written before the first, so the expected order has to come from the
// names and not from the order of creation.
TEST_F(EngineTest, ExtraFilesAddSignaturesInNameOrder) {
    TempDir dir;
    dir.Write("txscan32.dat", SigFile("sig T.Main virus - " + Hex(kPlain) + "\n"));
    dir.Write("txextra2.dat", SigFile("sig T.Late virus repair " + Hex("LATE-MARKER") + "\n"));
    dir.Write("txextra1.dat", SigFile("sig T.Early virus - " + Hex("EARLY-MARKER") + "\n"));
    dir.Write("notextra.dat", "garbage");
    OpenEngine engine(lib, dir.Path());
    ASSERT_EQ(engine.status, AVERR_OK);
    // One signature comes from each of the three files. The text of notextra.dat is no valid
    // signature file, so reading it would have failed the initialisation.
    EXPECT_EQ(+engine.result.dwSignatureCount, 3u);
    EXPECT_EQ(+engine.result.SigFile(1)->wType, ENGINE_SIGFILE_EXTRA);
    EXPECT_EQ(+engine.result.SigFile(2)->wType, ENGINE_SIGFILE_EXTRA);
    // The signature of txextra2.dat is the one with a repair, so this count shows that record 2
    // belongs to that file and record 1 to txextra1.dat.
    EXPECT_EQ(+engine.result.SigFile(2)->wRepairable, 1);
    ScanObject object("EARLY-MARKER " + kPlain + " LATE-MARKER");
    ASSERT_EQ(object.Scan(lib, engine.Handle(), {}), AVERR_OK);
    // Findings follow their place in the object. In the order of loading T.Main would come first.
    EXPECT_EQ(object.Found(), (Names{"T.Early", "T.Main", "T.Late"}));
}

// A backslash is an ordinary character in a path on this platform, so the engine has to turn the
// separators round before it opens anything.
TEST_F(EngineTest, EngineDirectoryMayUseBackslashes) {
    std::string dir = ShippedEngineDir();
    std::replace(dir.begin(), dir.end(), '/', '\\');
    OpenEngine engine(lib, dir);
    EXPECT_EQ(engine.status, AVERR_OK);
}

TEST_F(EngineTest, InitialiseRefusesMalformedCalls) {
    EngineInitResult result{};
    result.wSize = 100;
    Params params;
    std::string dir = ShippedEngineDir();
    // The directory is handed over as address and length, so the string must stay alive until the
    // calls are done.
    params.Add(AVP_ENGINE_DIR, static_cast<uint32_t>(dir.size()), reinterpret_cast<uintptr_t>(dir.data()));
    EXPECT_EQ(lib.init(params.Get(), &result), AVERR_PARAMETER); // result record of the wrong size
    // From here on the record is correct, which leaves the parameter list as the sole reason for
    // the refusals below.
    result.wSize = ENGINE_INIT_RESULT_SIZE;
    Params noDir;
    noDir.Add(AVP_SCAN);
    EXPECT_EQ(lib.init(noDir.Get(), &result), AVERR_PARAMETER);
    EXPECT_EQ(lib.init(nullptr, &result), AVERR_PARAMETER);
}

} // namespace
