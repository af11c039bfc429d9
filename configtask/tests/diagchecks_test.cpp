// The diagnostics' checks: free disk space against falling levels with the interval halving until
// space returns, and the product databases (made from their template, made writable, warned about
// as they grow towards their size limit).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include "notesrt/nsfdb.h"
#include "notesrt/nsfnote.h"
#include "notesrt/nsfitem.h"
#include "notesrt/idtable.h"
#include "notesrt/osenv.h"
#include "notesrt/ostime.h"
#include "winrt/devices.h"
#include "winrt/kernel.h"
#include "configtask/Include/CVH_CM_DiagDisk.h"
#include "configtask/Include/CVH_CM_DiagFiles.h"
#include "base/store/CVH_UT_ProductSettings.h"
#include "diag_fixture.h"
#include "testsupport/temp_instance.h"
#include "codes/VH_Codes.h"

namespace {

namespace fs = std::filesystem;
using diagtest::RecordingReport;

class DiagDiskTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(Engine());
        OSSetEnvironmentVariable("TALVEX_VHX_ENGINE_PATH", (Engine() + "/").c_str());
        WinRtSetRoot(m_Instance.winRoot().c_str());
        // The %u in these texts is filled with the free megabytes, which lets a recorded line show
        // both the message chosen and the figure.
        m_Report.texts = {{VHMSG_DIAG_ENGINE_LOW, "engine low %u"},
                          {VHMSG_DIAG_ENGINE_VERY_LOW, "engine very low %u"},
                          {VHMSG_DIAG_NOTES_LOW, "notes low %u"},
                          {VHMSG_DIAG_NOTES_VERY_LOW, "notes very low %u"},
                          {VHMSG_DIAG_SUBJECT_DISK, "disk"}};
    }
    std::string Engine() const { return m_Instance.dataDir() + "/../engine"; }
    // Free MB (of 1,050,000 bytes) under the engine and the data directory.
    void Free(LONGLONG engineMB, LONGLONG notesMB) {
        // The engine gets one byte less than a further megabyte, so the check has to round down:
        // 90 MB becomes 95549999 bytes and must still read as 90. The data directory gets an exact
        // multiple.
        ASSERT_TRUE(WinRtSetTestDiskFree(Engine().c_str(), engineMB * CM_DIAG_MB + 1049999));
        ASSERT_TRUE(WinRtSetTestDiskFree(m_Instance.dataDir().c_str(), notesMB * CM_DIAG_MB));
    }
    // Runs one check and gives its console line, or an empty text when nothing was reported. A
    // line must come with exactly one memo of the same text, so callers compare just the line.
    // Clearing first keeps earlier checks out of the result.
    std::string Check(CVH_CM_DiagDisk& disk) {
        m_Report.Clear();
        disk.Check(m_Report);
        if (m_Report.lines.empty())
            return "";
        EXPECT_EQ(m_Report.memos.size(), 1u);
        EXPECT_EQ(m_Report.memos[0].subject, "disk");
        EXPECT_EQ(m_Report.memos[0].text, m_Report.lines[0]);
        return m_Report.lines[0];
    }

    testsupport::TempInstance m_Instance;
    RecordingReport m_Report;
};

TEST_F(DiagDiskTest, LevelsFallByAStepTheIntervalHalvesAndBothComeBackWithTheSpace) {
    CM_DiagSettings settings; // start levels 100 MB, steps 20 MB, every 20 minutes
    CVH_CM_DiagDisk disk(settings);
    Free(500, 500);
    EXPECT_EQ(Check(disk), "");
    EXPECT_EQ(disk.GetIntervalMinutes(), 20u);

    struct Step {
        LONGLONG engine, notes;
        const char* pszLine;
        DWORD dwEngineLevel, dwNotesLevel, dwInterval;
    };
    // Rows build on each other, since the levels and the interval stay in the one disk object. At
    // 90 MB the engine is under its level of 100: the level drops to 80 and the interval from 20
    // to 10 minutes. At 80 MB the level drops to 60 and the interval to 5, where it stays until
    // the reset.
    const Step steps[] = {
        {90, 500, "engine low 90", 80, 100, 10},
        {80, 500, "engine low 80", 60, 100, 5}, // exactly at the level counts as low
        {61, 500, "", 60, 100, 5},              // above the level, not above the start: nothing
        {60, 500, "engine very low 60", 40, 100, 5},
        {39, 10, "engine very low 39", 20, 100, 5},  // the engine first
        {15, 500, "engine very low 15", 20, 100, 5}, // not lowered below two steps
        {500, 100, "notes low 100", 20, 80, 5},
        {500, 60, "notes very low 60", 20, 60, 5},
        {100, 500, "", 20, 60, 5}, // the engine not above its start level yet
        {101, 101, "", 100, 100, 20},
    };
    // The wording does not follow from the level alone: the engine's 80 at level 80 is low, the
    // data directory's 60 at level 80 very low. One check reports one place, so the data
    // directory's 10 MB beside the engine's 39 leave its level at 100. Levels and interval are
    // reset only when both places are above their start level, as at 101 and 101.
    for (const Step& step : steps) {
        SCOPED_TRACE(std::to_string(step.engine) + " / " + std::to_string(step.notes));
        Free(step.engine, step.notes);
        EXPECT_EQ(Check(disk), step.pszLine);
        EXPECT_EQ(disk.GetEngineLevel(), step.dwEngineLevel);
        EXPECT_EQ(disk.GetNotesLevel(), step.dwNotesLevel);
        EXPECT_EQ(disk.GetIntervalMinutes(), step.dwInterval);
    }
}

TEST_F(DiagDiskTest, WithoutTheEnginePathNothingIsChecked) {
    CVH_CM_DiagDisk disk(CM_DiagSettings{});
    // One megabyte free would be reported if anything were measured, so an empty line shows that
    // the check gave up first.
    Free(1, 1);
    OSSetEnvironmentVariable("TALVEX_VHX_ENGINE_PATH", "");
    EXPECT_EQ(Check(disk), "");
    OSSetEnvironmentVariable("TALVEX_VHX_ENGINE_PATH", (m_Instance.dataDir() + "/none").c_str());
    EXPECT_EQ(Check(disk), "") << "a directory that cannot be read";
    EXPECT_EQ(disk.GetIntervalMinutes(), 20u);
}

class DiagFilesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Databases live in the talvex directory under the data directory, while their templates
        // are looked for in the data directory itself, under the database's name with the ending
        // ntf.
        OSSetEnvironmentVariable("TALVEX_DBDIRECTORY", "talvex");
        OSSetEnvironmentVariable("TALVEX_VHX_LOGDB", "vhxlog.nsf");
        OSSetEnvironmentVariable("TALVEX_VHX_QUARANTINEDB", "vhxquar.nsf");
        fs::create_directories(m_Instance.dataDir() + "/talvex");
        m_Report.texts = {{VHMSG_DIAG_CREATED, "created %s"},
                          {VHMSG_DIAG_NOT_CREATED, "not created %s"},
                          {VHMSG_DIAG_NO_TEMPLATE, "no template %s %s"},
                          {VHMSG_DIAG_READ_ONLY, "read-only %s"},
                          {VHMSG_DIAG_MADE_WRITABLE, "writable %s"},
                          {VHMSG_DIAG_HALF_FULL, "half %s %u %u"},
                          {VHMSG_DIAG_SIZE_STEP, "step %u %s %u %u"},
                          {VHMSG_DIAG_SUBJECT_MISSING, "missing"},
                          {VHMSG_DIAG_SUBJECT_SIZE, "size"}};
    }
    std::string Path(const std::string& rest) const { return m_Instance.dataDir() + "/" + rest; }
    // Until NSFNoteUpdate the new note exists only in memory. The item length is a WORD, so
    // strText must stay below 65536 bytes. A failed ASSERT leaves just this helper, and the
    // calling test goes on.
    static void AddNote(DBHANDLE hDb, WORD wClass, const std::string& strText) {
        NOTEHANDLE hNote = NULLHANDLE;
        ASSERT_EQ(NSFNoteCreate(hDb, &hNote), NOERROR);
        NSFNoteSetInfo(hNote, _NOTE_CLASS, &wClass);
        ASSERT_EQ(NSFItemSetText(hNote, "Body", strText.c_str(), WORD(strText.size())), NOERROR);
        ASSERT_EQ(NSFNoteUpdate(hNote, 0), NOERROR);
        NSFNoteClose(hNote);
    }
    static DWORD SizeOf(const char* pszPath) {
        DBQUOTAINFO quota{};
        EXPECT_EQ(NSFDbQuotaGet(pszPath, &quota), NOERROR);
        return quota.CurrentDbSize;
    }

    testsupport::TempInstance m_Instance;
    RecordingReport m_Report;
};

TEST_F(DiagFilesTest, AMissingDatabaseIsMadeFromItsTemplateWithoutDocuments) {
    ASSERT_EQ(NSFDbCreate("vhxlog.ntf", DBCLASS_TEMPLATE, FALSE), NOERROR);
    DBHANDLE hTemplate = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen("vhxlog.ntf", &hTemplate), NOERROR);
    AddNote(hTemplate, NOTE_CLASS_VIEW, "a view");
    AddNote(hTemplate, NOTE_CLASS_DOCUMENT, "a document");
    NSFDbClose(hTemplate);

    CVH_CM_DiagFiles files(10);
    // Both databases are missing, but only the log has a template, so this one call goes through
    // the successful and the failing branch.
    files.CheckAll(TRUE, FALSE, m_Report);
    ASSERT_EQ(m_Report.lines.size(), 2u);
    EXPECT_EQ(m_Report.lines[0], "created vhxlog.nsf");
    EXPECT_EQ(m_Report.lines[1], "no template vhxquar.nsf " + Path("vhxquar.ntf"));
    ASSERT_EQ(m_Report.memos.size(), 1u) << "only the missing template is mailed";
    EXPECT_EQ(m_Report.memos[0].subject, "missing");
    EXPECT_EQ(m_Report.memos[0].text, m_Report.lines[1]);

    DBHANDLE hDb = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen("talvex/vhxlog.nsf", &hDb), NOERROR);
    DHANDLE hTable = NULLHANDLE;
    TIMEDATE until;
    TIMEDATE since;
    // Starting at the earliest time makes every note of the class count as modified, so the table
    // covers the whole database.
    TimeConstant(TIMEDATE_MINIMUM, &since);
    // No documents are copied: an empty table, or none at all.
    const STATUS status = NSFDbGetModifiedNoteTable(hDb, NOTE_CLASS_DOCUMENT, since, &until, &hTable);
    if (status == NOERROR) {
        EXPECT_EQ(IDEntries(hTable), 0u);
        IDDestroyTable(hTable);
    } else {
        EXPECT_EQ(status, 0x23C);
    }
    ASSERT_EQ(NSFDbGetModifiedNoteTable(hDb, NOTE_CLASS_VIEW, since, &until, &hTable), NOERROR);
    EXPECT_EQ(IDEntries(hTable), 1u) << "the design is";
    IDDestroyTable(hTable);
    NSFDbClose(hDb);

    m_Report.Clear();
    // This call looks at the log alone, so the quarantine database, still missing, adds no line
    // here.
    files.Check(VH_PRODUCT_ANTIVIRUS, VH_DB_LOG, m_Report);
    EXPECT_TRUE(m_Report.lines.empty()) << "made once";
}

TEST_F(DiagFilesTest, AReadOnlyDatabaseIsMadeWritable) {
    ASSERT_EQ(NSFDbCreate("talvex/vhxlog.nsf", DBCLASS_NOTEFILE, FALSE), NOERROR);
    // Mode 0444 takes the write bit from the owner too. The check has to put it back, which the
    // end of the test reads from the file itself instead of relying on the report.
    ASSERT_EQ(chmod(Path("talvex/vhxlog.nsf").c_str(), 0444), 0);
    CVH_CM_DiagFiles files(10);
    files.Check(VH_PRODUCT_ANTIVIRUS, VH_DB_LOG, m_Report);
    EXPECT_EQ(m_Report.lines, (std::vector<std::string>{"read-only vhxlog.nsf", "writable vhxlog.nsf"}));
    struct stat st;
    ASSERT_EQ(stat(Path("talvex/vhxlog.nsf").c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IWUSR);
}

TEST_F(DiagFilesTest, SizeWarningsComeAtHalfTheLimitAndAtEachStepAfter) {
    ASSERT_EQ(NSFDbCreate("talvex/vhxlog.nsf", DBCLASS_NOTEFILE, FALSE), NOERROR);
    DBHANDLE hDb = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen("talvex/vhxlog.nsf", &hDb), NOERROR);
    // Large enough that the size moves little while the limit is set.
    AddNote(hDb, NOTE_CLASS_DOCUMENT, std::string(60000, 'a'));
    AddNote(hDb, NOTE_CLASS_DOCUMENT, std::string(60000, 'b'));
    AddNote(hDb, NOTE_CLASS_DOCUMENT, std::string(60000, 'c'));
    NSFDbClose(hDb);
    const char* pszDb = "talvex/vhxlog.nsf";
    ASSERT_EQ(NSFDbQuotaSet(pszDb, 0, 0), NOERROR);
    // This object remembers the half warning and the next step across the calls below, so their
    // order matters. With steps of 10 percent, 0.52 gives the half warning, 0.65 step 1 and 0.75
    // step 2.
    CVH_CM_DiagFiles files(10);
    auto checkWith = [&](double dRatio) {
        // The limit is fitted to the size, not the size to the limit: a size of 520 with the ratio
        // 0.52 gives a limit of 1000.
        const DWORD dwLimit = DWORD(SizeOf(pszDb) / dRatio);
        EXPECT_EQ(NSFDbQuotaSet(pszDb, 0, dwLimit), NOERROR);
        m_Report.Clear();
        files.Check(VH_PRODUCT_ANTIVIRUS, VH_DB_LOG, m_Report);
        EXPECT_EQ(m_Report.memos.size(), m_Report.lines.size());
        for (const auto& memo : m_Report.memos)
            EXPECT_EQ(memo.subject, "size");
        // The figures vary, so the text is cut before the database name: "step 1 vhxlog.nsf ..."
        // becomes "step 1".
        return m_Report.lines.empty() ? std::string()
                                      : m_Report.lines[0].substr(0, m_Report.lines[0].find(" vhx"));
    };
    files.Check(VH_PRODUCT_ANTIVIRUS, VH_DB_LOG, m_Report);
    EXPECT_TRUE(m_Report.lines.empty()) << "no limit: nothing to warn about";
    EXPECT_EQ(checkWith(0.45), "");
    EXPECT_EQ(checkWith(0.52), "half");
    EXPECT_TRUE(files.HasWarnedHalf());
    EXPECT_EQ(checkWith(0.55), "") << "half a step above half";
    EXPECT_EQ(checkWith(0.65), "step 1");
    EXPECT_EQ(checkWith(0.65), "") << "each step once";
    EXPECT_EQ(checkWith(0.75), "step 2");
    // The level is the number of the next step to warn about, hence 3 after step 2.
    EXPECT_EQ(files.GetLevel(), 3u);
    const DWORD dwSize = SizeOf(pszDb);
    // From 0.75 to 0.95 is two steps, yet one check gives one line, step 3. The limit is worked
    // out here and not in checkWith because the figures in the line are compared as well.
    const DWORD dwLimit = DWORD(dwSize / 0.95);
    ASSERT_EQ(NSFDbQuotaSet(pszDb, 0, dwLimit), NOERROR);
    m_Report.Clear();
    files.Check(VH_PRODUCT_ANTIVIRUS, VH_DB_LOG, m_Report);
    ASSERT_EQ(m_Report.lines.size(), 1u);
    // The size is read again, as setting the limit may have moved it.
    EXPECT_EQ(m_Report.lines[0],
              "step 3 vhxlog.nsf " + std::to_string(SizeOf(pszDb)) + " " + std::to_string(dwLimit));
}

} // namespace
