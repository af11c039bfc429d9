// Shared fixture of the anti-spam statistics tests: a temporary instance with the anti-spam
// configuration database and its view "Home", an open statistics object, and a switch that makes
// every note save of the process fail.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>
#include "CVH_UT_Session.h"
#include "CVH_UT_SharedMemoryFile.h"
#include "CVH_UT_SpamStats.h"
#include "CVH_UT_ViewFolder.h"
#include "notesrt/extmgr.h"
#include "notesrt/nsferr.h"
#include "notesrt/ostime.h"
#include "nsf_fixture.h"
#include "testsupport/nsf_handles.h"

// Found by argument lookup: the record lives in the global namespace.
inline bool operator==(const VH_SPAMSTATS_COUNTERS& a, const VH_SPAMSTATS_COUNTERS& b) {
    return a.dwScanned == b.dwScanned && a.dwMarked == b.dwMarked && a.dwQuarantined == b.dwQuarantined &&
           a.dwDiscarded == b.dwDiscarded && a.dwScanTime == b.dwScanTime;
}

inline std::ostream& operator<<(std::ostream& out, const VH_SPAMSTATS_COUNTERS& c) {
    return out << "{scanned " << c.dwScanned << ", marked " << c.dwMarked << ", quarantined "
               << c.dwQuarantined << ", discarded " << c.dwDiscarded << ", time " << c.dwScanTime << "}";
}

namespace spamstatstest {

using Counters = VH_SPAMSTATS_COUNTERS;

inline constexpr char kConfigDb[] = "talvex/zbxcfg.nsf";
inline constexpr char kServer[] = "CN=Srv1/O=Org1";

// Refuses every note save of this process while registered, as a database that cannot be written.
inline constexpr STATUS kRefused = ERR_DB_STORE;
inline STATUS RefuseSave(EMRECORD* pRecord) {
    return pRecord->NotificationType == EM_BEFORE ? kRefused : ERR_EM_CONTINUE;
}

class SpamStatsTest : public nsftest::NsfTest {
  protected:
    void SetUp() override {
        NsfTest::SetUp();
        WinRtSetRoot(WinRoot().c_str());
        CVH_UT_Session::SetEnvironmentValue("TALVEX_DBDIRECTORY", "talvex");
        CVH_UT_Session::SetEnvironmentValue("TALVEX_ZBX_CONFIGDB", "zbxcfg.nsf");
        CVH_UT_Session::SetEnvironmentValue("TALVEX_COMMON_PATH", TALVEX_BIN_DIR);
        std::filesystem::create_directories(DataDir() + "/talvex");
        m_hDb = CreateDb(kConfigDb);
        AddView(m_hDb, "Home", R"(SELECT Form = "Home")", {"ManagingServer"});
        // A day ago: a time this test's own updates can never write.
        OSCurrentTIMEDATE(&m_Reset);
        TimeDateAdjust(&m_Reset, -86400);
        ASSERT_EQ(m_Stats.Open(), NOERROR);
    }
    void TearDown() override {
        AllowSaves();
        m_Stats.Close();
        NsfTest::TearDown();
    }

    std::string WinRoot() const { return DataDir() + "/.win"; }
    std::string IniArg() const { return "=" + DataDir() + "/notes.ini"; }

    void RefuseSaves() {
        RECURSION_ID recursion = 0;
        ASSERT_EQ(EMCreateRecursionID(&recursion), NOERROR);
        ASSERT_EQ(EMRegister(EM_NSFNOTEUPDATE, EM_REG_BEFORE, RefuseSave, recursion, &m_hRefusal), NOERROR);
    }
    void AllowSaves() {
        if (m_hRefusal != NULLHANDLE)
            EMDeregister(m_hRefusal);
        m_hRefusal = NULLHANDLE;
    }

    Counters Take() {
        VH_SPAMSTATS_COUNTERS* pCopy = nullptr;
        EXPECT_EQ(m_Stats.TakeCounters(&pCopy), NOERROR);
        EXPECT_NE(pCopy, nullptr);
        Counters copy = pCopy != nullptr ? *pCopy : Counters{};
        delete pCopy;
        return copy;
    }
    // Takes the counters and saves them, as the statistics thread does each round.
    STATUS Round() {
        Counters copy = Take();
        return copy.dwScanned == 0 ? NOERROR : m_Stats.UpdateHomeCounters(&copy);
    }

    // Sets the shared block as other tasks would have left it.
    void SetBlock(const Counters& value) {
        CVH_UT_String strName;
        CVH_UT_SharedMemoryFile::BuildName(CVH_UT_String("SP"), &strName);
        CVH_UT_SharedMemoryFile block;
        void* pData = nullptr;
        BOOL bFirst = TRUE;
        ASSERT_EQ(block.Create(strName, sizeof(Counters), &pData, &bFirst), NOERROR);
        EXPECT_FALSE(bFirst) << "the counters' block is the one the test's object opened";
        std::memcpy(pData, &value, sizeof value);
    }

    // The documents of the view "Home", in view order.
    std::vector<NOTEID> HomeNotes() {
        CVH_UT_ViewFolder view;
        std::vector<NOTEID> ids;
        EXPECT_EQ(view.Open(m_hDb, CVH_UT_String("Home"), 0), NOERROR);
        view.GetNextConfig(
            [](NOTEID id, void* pContext) -> STATUS {
                static_cast<std::vector<NOTEID>*>(pContext)->push_back(id);
                return NOERROR;
            },
            &ids);
        return ids;
    }
    // The one Home document there is.
    NOTEID OnlyHome() {
        std::vector<NOTEID> ids = HomeNotes();
        EXPECT_EQ(ids.size(), 1u);
        return ids.empty() ? 0 : ids.front();
    }

    // A Home document as an administrator's copy of the database would have it.
    NOTEID AddHome(const std::string& strServer, double dScanned, double dAverage) {
        NOTEHANDLE hNote = NewNote(m_hDb);
        NSFItemSetText(hNote, "Form", "Home", MAXWORD);
        NSFItemSetText(hNote, "ManagingServer", strServer.c_str(), MAXWORD);
        NSFItemSetNumber(hNote, "HM_ScannedItems", &dScanned);
        NSFItemSetNumber(hNote, "HM_AverageScanTime", &dAverage);
        NSFItemSetTime(hNote, "HM_LastReset", &m_Reset);
        NOTEID id = Save(hNote);
        NSFNoteClose(hNote);
        Forget(hNote);
        return id;
    }

    // Opens the note fresh, closed again at the end of the test.
    NOTEHANDLE Open(NOTEID id) {
        NOTEHANDLE hNote = NULLHANDLE;
        EXPECT_EQ(NSFNoteOpen(m_hDb, id, 0, &hNote), NOERROR);
        m_Opened.emplace_back(hNote);
        return hNote;
    }
    double Number(NOTEID id, const char* pszField) {
        double d = -1;
        EXPECT_TRUE(NSFItemGetNumber(Open(id), pszField, &d)) << pszField;
        return d;
    }
    std::string Text(NOTEID id, const char* pszField) {
        char sz[300] = {};
        NSFItemGetText(Open(id), pszField, sz, sizeof sz);
        return sz;
    }
    bool HasTime(NOTEID id, const char* pszField, TIMEDATE* pTime = nullptr) {
        TIMEDATE t{};
        bool bHas = NSFItemGetTime(Open(id), pszField, &t);
        if (pTime != nullptr)
            *pTime = t;
        return bHas;
    }
    DWORD Sequence(NOTEID id) {
        ORIGINATORID oid{};
        NSFNoteGetInfo(Open(id), _NOTE_OID, &oid);
        return oid.Sequence;
    }

    size_t ConsoleCount(const std::string& strPart) {
        std::ifstream in(DataDir() + "/console.log");
        size_t count = 0;
        for (std::string line; std::getline(in, line);)
            count += line.find(strPart) != std::string::npos ? 1 : 0;
        return count;
    }

    DBHANDLE m_hDb = NULLHANDLE;
    CVH_UT_SpamStats m_Stats;
    HEMREGISTRATION m_hRefusal = NULLHANDLE;
    TIMEDATE m_Reset{};
    std::vector<testsupport::ScopedNote> m_Opened;
};

} // namespace spamstatstest
