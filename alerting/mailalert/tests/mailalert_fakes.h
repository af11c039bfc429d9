// Fakes of the configuration client and the memo for the notification tests, and a fixture with an
// instance whose messages.drv is the shipped one.
#pragma once
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>
#include "alerting/mailalert/CVH_UT_AlertConfig.h"
#include "alerting/mailalert/CVH_UT_AlertMemo.h"
#include "alerting/mailalert/CVH_UT_MailAlertTexts.h"
#include "notesrt/event.h"
#include "testsupport/temp_instance.h"
#include "codes/VH_Codes.h"

namespace mailalerttest {

// Replaces the two partners of the mail alert texts, the configuration source and the memo, with
// in-memory versions that tests fill beforehand and inspect afterwards. MailAlertTest wires them
// to a CVH_UT_MailAlertTexts object: the source through a member pointer, the memo through
// program-wide state that is reset before and after each test. Reports land in the event queue,
// which EventTexts reads back. Native and MakeConfig convert between the product's string types
// and standard ones.
inline std::string Native(const CVH_String& str) {
    CVH_UT_String copy(str);
    const char* psz = copy.GetNative();
    return psz ? psz : "";
}

using Items = std::vector<std::pair<std::string, std::vector<std::string>>>;

inline std::shared_ptr<CVH_UT_AlertConfig> MakeConfig(const Items& items) {
    auto pConfig = std::make_shared<CVH_UT_AlertConfig>();
    for (const auto& [name, values] : items) {
        std::vector<CVH_UT_String> texts;
        for (const std::string& value : values)
            texts.emplace_back(value.c_str());
        // Names are stored exactly as given, so tests pass them without a form prefix, the way the
        // real client delivers them.
        pConfig->SetItem(CVH_UT_String(name.c_str()), std::move(texts));
    }
    return pConfig;
}

// Answers from maps and notes every request, including the ones that fail. A key without an entry
// gives NOERROR and leaves the caller's config untouched, unlike the database client, which
// reports ERR_NOT_FOUND; a test that needs that status puts it in m_FailingKeys.
class FakeConfigSource : public CVH_UT_AlertConfigSource {
  public:
    STATUS GetAlertConfig(const CVH_UT_String& strKey, CVH_UT_AlertConfig* pConfig) override {
        std::string key = Native(strKey);
        m_AlertRequests.push_back(key);
        // Checked before the documents, so a key present in both maps fails.
        if (m_FailingKeys.count(key))
            return m_FailingKeys[key];
        if (auto it = m_Alerts.find(key); it != m_Alerts.end())
            *pConfig = *it->second;
        return NOERROR;
    }
    STATUS GetServerSpecificConfig(CVH_UT_AlertConfig* pConfig) override {
        ++m_ServerRequests;
        if (m_ServerStatus != NOERROR)
            return m_ServerStatus;
        if (m_pServer)
            *pConfig = *m_pServer;
        return NOERROR;
    }

    // Looked up by exact text, without the numeric reading of the real client: "101" and " 101"
    // are different keys here.
    std::map<std::string, std::shared_ptr<CVH_UT_AlertConfig>> m_Alerts;
    std::map<std::string, STATUS> m_FailingKeys;
    std::shared_ptr<CVH_UT_AlertConfig> m_pServer;
    STATUS m_ServerStatus = NOERROR;
    std::vector<std::string> m_AlertRequests;
    int m_ServerRequests = 0;
};

// Keeps two lists: m_Added holds every name with its kind, in order, while m_Recipients holds only
// the names of actual recipients. A test can fill m_Recipients directly to imitate a memo that was
// already addressed.
class FakeMemo : public CVH_UT_AlertMemo {
  public:
    STATUS AddRecipient(WORD wKind, const CVH_UT_String& strName) override {
        m_Added.emplace_back(wKind, Native(strName));
        // Kinds above blind copy are noted in m_Added but don't count as recipients, so
        // GetFirstRecipient doesn't return them.
        if (wKind <= VH_MEMO_BLINDCOPYTO)
            m_Recipients.push_back(Native(strName));
        return NOERROR;
    }
    BOOL HasAdministrators() override {
        for (const auto& [kind, name] : m_Added)
            if (kind == VH_MEMO_ADMINISTRATORS)
                return TRUE;
        return FALSE;
    }
    // Follows the flag alone; adding recipients doesn't change it, so tests set it themselves.
    BOOL HasRecipientList() override { return m_bHasList; }
    STATUS GetFirstRecipient(CVH_UT_String* pstrName) override {
        if (m_Recipients.empty())
            return VHERR_ITEM_NOT_FOUND;
        *pstrName = m_Recipients.front().c_str();
        return NOERROR;
    }
    std::vector<std::string> Names(WORD wKind) const {
        std::vector<std::string> names;
        for (const auto& [kind, name] : m_Added)
            if (kind == wKind)
                names.push_back(name);
        return names;
    }

    BOOL m_bHasList = FALSE;
    std::vector<std::string> m_Recipients;
    std::vector<std::pair<WORD, std::string>> m_Added;
};

// The entries of the instance's "Events" queue.
inline std::vector<std::string> EventTexts() {
    std::vector<std::string> texts;
    for (DWORD i = 0; i < EventQueueCount(EVENT_QUEUE_NAME); ++i) {
        // One larger than the longest text to leave room for the terminator, and cleared on each
        // pass so that no text from the previous entry remains.
        char text[EVENT_TEXT_MAX + 1] = {};
        EventQueueRead(EVENT_QUEUE_NAME, i, nullptr, nullptr, 0, text, sizeof text);
        texts.push_back(text);
    }
    return texts;
}

// An instance with the shipped message texts; the program-wide state of the mail alerts starts
// afresh and reports go to the event queue, where tests read them.  notes.ini values are set by the
// tests themselves.
class MailAlertTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Comes first, so that state left by an earlier test is gone and the report mode and memo
        // set next aren't undone.
        CVH_UT_MailAlertTexts::ResetProgramState();
        CVH_UT_MailAlertTexts::SetReportMode(1);
        CVH_UT_MailAlertTexts::SetCurrentMemo(&m_Memo);
        ASSERT_EQ(m_Texts.CreateMessageStrings(), NOERROR);
        m_Texts.m_pCMInterface = &m_Source;
    }
    // Runs while m_Memo still exists, so the program-wide pointer to it is dropped before the
    // fixture's members are destroyed.
    void TearDown() override { CVH_UT_MailAlertTexts::ResetProgramState(); }

    std::string Text(STATUS wNumber) { return Native(m_Texts.GetText(wNumber)); }
    std::string Substitute(const std::string& strText) {
        CVH_UT_String strIn(strText.c_str()), strOut;
        // EXPECT is used because the ASSERT macros return without a value and don't compile in a
        // function that returns a string.
        EXPECT_EQ(m_Texts.SubstituteVariables(&strIn, strOut), NOERROR);
        EXPECT_TRUE(strIn.IsEmpty()) << "the input is consumed";
        return Native(strOut);
    }

    // Declared first, so the instance exists before the texts object is constructed and outlives
    // it. The source and memo also stand before m_Texts, which keeps m_pCMInterface valid while
    // that object is being destroyed.
    testsupport::TempInstance m_Instance{{{"TALVEX_COMMON_PATH", TALVEX_BIN_DIR}}};
    FakeConfigSource m_Source;
    FakeMemo m_Memo;
    CVH_UT_MailAlertTexts m_Texts;
};

} // namespace mailalerttest
