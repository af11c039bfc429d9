// The binding's mail operations on mail notes built from the shipped samples as the router stores
// them: which notes are scored, their scan text within the configured size, the engine's verdict and
// the headers written back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>
#include "ConfigMgr/Include/CVH_CM_Config.h"
#include "ConfigMgr/Include/CVH_CM_Item.h"
#include "antispam/CVH_NS_ScanSpamData.h"
#include "antispam/CVH_UT_ScanSpam.h"
#include "antispam/CVH_UT_ScanSpamText.h"
#include "base/diag/CVH_UT_Session.h"
#include "notesrt/ods.h"
#include "tests/fixtures/spam_fixture.h"
#include "winrt/kernel.h"
#include "codes/VH_Codes.h"

namespace {

// Reads in binary mode so that the line ends stay as stored; MailNote has to tell CRLF from LF. A
// sample that cannot be opened gives an empty string, on which MailNote throws.
std::string ReadSample(const char* pszName) {
    std::ifstream in(std::string(TALVEX_SOURCE_DIR) + "/data/antispam/samples/" + pszName, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A text item of the document the binding takes over.
CVH_CM_Item* TextItem(const char* pszName, const char16_t* pwszValue) {
    CVH_UT_String strValue(pwszValue);
    CVH_UT_String* apValues[] = {&strValue};
    return new CVH_CM_Item(CVH_UT_String(pszName), CM_ITEM_TEXT, apValues, 1);
}

class ScanSpamMailTest : public nsftest::NsfTest {
  protected:
    void SetUp() override {
        NsfTest::SetUp();
        WinRtSetRoot((DataDir() + "/.win").c_str());
        m_hDb = CreateDb("mail.box");
    }

    // A binding on the stand-in engine, with the notes.ini maximum message size (KB; 0 = default).
    std::unique_ptr<CVH_UT_ScanSpam> Binding(LONG lMaxMsgSizeKB = 0) {
        // Set before the binding is constructed, so the limit is in place whenever the binding
        // reads it.
        if (lMaxMsgSizeKB != 0)
            CVH_UT_Session::SetEnvironmentValue(CVH_UT_String("TALVEX_ZBX_MAXMSGSIZE"), lMaxMsgSizeKB);
        auto pBinding = std::make_unique<CVH_UT_ScanSpam>(nullptr);
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot
        // be used in a function that returns one.
        EXPECT_EQ(pBinding->Initialise(CVH_UT_String(m_Engine.EnginePath().c_str()), FALSE), NOERROR);
        return pBinding;
    }

    // The mail as the router keeps it: every top-level header an RFC822 item (the message id as its
    // own item), and one MIME part with the content headers and the body as it came.
    NOTEHANDLE MailNote(const std::string& strMail) {
        NOTEHANDLE hNote = NewNote(m_hDb);
        // The first blank line ends the headers, sought in CRLF form first and in LF form
        // otherwise. A mail without one leaves npos, and the compare that follows then throws
        // out_of_range.
        size_t nEnd =
            strMail.find("\r\n\r\n") != std::string::npos ? strMail.find("\r\n\r\n") : strMail.find("\n\n");
        const std::string strEol = strMail.compare(nEnd, 2, "\r\n") == 0 ? "\r\n" : "\n";
        std::vector<std::pair<std::string, std::string>> headers;
        std::istringstream in(strMail.substr(0, nEnd));
        for (std::string line; std::getline(in, line);) {
            // getline splits at the line feed alone, so a CRLF mail leaves a carriage return at
            // the end of each line.
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            // A line that starts with a blank or tab continues the header before it. It is joined
            // with CRLF and keeps its leading blank, so the value stays folded as in the mail.
            if (!headers.empty() && (line[0] == ' ' || line[0] == '\t'))
                headers.back().second += "\r\n" + line;
            else
                headers.emplace_back(line.substr(0, line.find(':')), line.substr(line.find(':') + 2));
        }
        std::string strPartHeaders;
        for (const auto& [name, value] : headers) {
            // rfind with position 0 is a test for the prefix. These headers describe the body, so
            // they travel inside the MIME part and get no item of their own.
            if (name.rfind("Content-", 0) == 0)
                strPartHeaders += name + ": " + value + "\r\n";
            else if (name == "Message-ID")
                AppendRaw(hNote, "$MessageID", TYPE_TEXT, value);
            else if (name == "MIME-Version")
                AppendRaw(hNote, "MIME_Version", TYPE_TEXT, value);
            else
                AppendRaw(hNote, name, TYPE_RFC822_TEXT, spamtest::HeaderItem(name, value));
        }
        // The blank line that separates the part's headers from its body.
        strPartHeaders += "\r\n";
        // The body starts after two line ends, the one closing the last header and the blank line:
        // 4 characters past nEnd for CRLF, 2 for LF.
        AppendRaw(hNote, "Body", TYPE_MIME_PART,
                  spamtest::MimePartItem(MIME_PART_HAS_HEADERS, "", strPartHeaders,
                                         strMail.substr(nEnd + 2 * strEol.size())));
        return hNote;
    }

    static std::string ScanTextOf(CVH_UT_ScanSpam& rBinding, NOTEHANDLE hNote, STATUS* pStatus = nullptr) {
        // Starts as a non-null dummy so that the check below proves BuildScanText itself sets the
        // pointer to null when it fails.
        char* pszText = reinterpret_cast<char*>(1);
        STATUS status = rBinding.BuildScanText(hNote, &pszText);
        if (pStatus != nullptr)
            *pStatus = status;
        if (status != NOERROR) {
            EXPECT_EQ(pszText, nullptr);
            return "";
        }
        std::string strText(pszText);
        // The text is handed over as a malloc block, so it is copied and then released with free,
        // not delete.
        std::free(pszText);
        return strText;
    }

    DBHANDLE m_hDb = NULLHANDLE;
    spamtest::RealEngineDir m_Engine;
};

TEST_F(ScanSpamMailTest, TheSpamSampleScoresAboveTheThresholdAndTheHamSampleBelow) {
    auto pBinding = Binding();
    struct Case {
        const char* pszSample;
        bool bSpam;
    } cases[] = {{"spam.eml", true}, {"ham.eml", false}};
    for (const Case& c : cases) {
        NOTEHANDLE hNote = MailNote(ReadSample(c.pszSample));
        std::string strText = ScanTextOf(*pBinding, hNote);
        // ScanTextOf returns an empty string on failure; stopping here keeps a failed build from
        // looking like a low score.
        ASSERT_FALSE(strText.empty()) << c.pszSample;
        CVH_NS_ScanSpamData data;
        ASSERT_EQ(pBinding->ScanText(strText.c_str(), &data), NOERROR) << c.pszSample;
        // Comparing the outcome with bSpam lets one line check both directions: the spam sample
        // must exceed 5.0 and the ham sample must not.
        EXPECT_EQ(data.m_dScore > 5.0, c.bSpam) << c.pszSample << " scored " << data.m_dScore;
        EXPECT_FALSE(data.m_strCheckerVersion.IsEmpty());
        if (c.bSpam) {
            EXPECT_GE(data.m_wRuleCount, 3) << nsftest::Native(data.m_strRuleSummary);
        }
    }
}

TEST_F(ScanSpamMailTest, TheScanTextKeepsToTheConfiguredMaximumSize) {
    auto pBinding = Binding(1); // KB: less than the spam sample
    STATUS status = NOERROR;
    ScanTextOf(*pBinding, MailNote(ReadSample("spam.eml")), &status);
    EXPECT_EQ(status, VHERR_SPAM_TOO_LARGE);
    // The cut brings the ham sample under the limit of 1 KB. It must still contain the blank line
    // after the headers, because MailNote throws without it.
    ScanTextOf(*pBinding, MailNote(ReadSample("ham.eml").substr(0, 700)), &status);
    EXPECT_EQ(status, NOERROR);
}

TEST_F(ScanSpamMailTest, MailIsACandidateOnlyOnceTheServerSettingsAreApplied) {
    auto pBinding = Binding();
    NOTEHANDLE hNote = MailNote(ReadSample("spam.eml"));
    // The same note is tested before and after the settings are applied, so the changed answer can
    // come only from the settings.
    EXPECT_FALSE(pBinding->IsScanCandidate(hNote));

    auto pDoc = std::make_unique<CVH_CM_Config>();
    ASSERT_EQ(pDoc->AppendItem(TextItem("AS_Enabled", u"1")), NOERROR);
    ASSERT_EQ(pDoc->AppendItem(TextItem("AS_MarkToleranceLevel", u"1")), NOERROR);
    ASSERT_EQ(pDoc->AppendItem(TextItem("AS_MarkOptions", u"1")), NOERROR);
    // release() hands the document to the binding. Until then the unique_ptr owns it, so an
    // assertion that ends the test early does not leak it.
    ASSERT_EQ(pBinding->SetServerLists(pDoc.release()), NOERROR);
    EXPECT_TRUE(pBinding->IsScanCandidate(hNote));

    // The verdict of a marked mail goes back into it.
    CVH_NS_ScanSpamData data;
    // The temporary string lives until the end of the full statement, so its c_str() stays valid
    // during the scan.
    ASSERT_EQ(pBinding->ScanText(ScanTextOf(*pBinding, hNote).c_str(), &data), NOERROR);
    CVH_UT_SpamSettings* pSettings = nullptr;
    pBinding->GetSettings(&pSettings);
    ASSERT_NE(pSettings, nullptr);
    // Checks the premise of the rest: the sample has to reach the mark threshold that the
    // tolerance level produced before marking it makes sense.
    ASSERT_GE(data.m_dScore, pSettings->dMarkThreshold);
    pBinding->MarkMessage(pSettings, hNote, &data);
    // The settings obtained from GetSettings belong to the caller, who gives them back once
    // MarkMessage no longer needs them.
    CVH_UT_ScanSpam::FreeSettings(&pSettings);
    bool bFlag = false;
    // Walks all items of the note, because the flag header may stand anywhere among them.
    for (const spamtest::WalkedItem& item : spamtest::Items(hNote))
        bFlag = bFlag || item.strName == "X-KVG-Spam-Flag";
    EXPECT_TRUE(bFlag);
}

} // namespace
