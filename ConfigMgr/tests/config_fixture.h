// Builds configuration notes in a test database and opens them with their items loaded.
#pragma once
#include <memory>
#include "tests/fixtures/nsf_fixture.h"
#include "ConfigMgr/Include/CVH_CM_Config.h"
#include "base/store/CVH_UT_Note.h"
#include "winrt/kernel.h"

// Each test starts with a database of its own. AddConfig writes a note, saves and closes it, and
// hands back just its id; OpenLoaded opens that id afresh with its items loaded, so a test sees
// what was stored and not the handle it was written through. Number and Time build payloads for
// AddConfig's raw items, and Names joins a configuration's item names in index order for
// comparison with one string.
class ConfigTest : public nsftest::NsfTest {
  protected:
    void SetUp() override {
        NsfTest::SetUp();
        // The running mark tests give their child process this same path as its root, so the two
        // must stay equal.
        WinRtSetRoot((DataDir() + "/.win").c_str());
        m_hDb = CreateDb("talvex/config.nsf");
    }

    // A saved note with text items and, optionally, number and time items given as raw payloads.
    NOTEID AddConfig(const nsftest::Fields& texts,
                     const std::vector<std::tuple<std::string, WORD, nsftest::Bytes>>& raws = {}) {
        NOTEHANDLE hNote = NewNote(m_hDb);
        for (const auto& [name, value] : texts) {
            // The length passed on is that of the converted bytes, which can differ from the
            // value's, and it must fit a WORD.
            const std::string lmbcs = LMBCS(value);
            NSFItemSetText(hNote, name.c_str(), lmbcs.c_str(), static_cast<WORD>(lmbcs.size()));
        }
        for (const auto& [name, type, payload] : raws)
            AppendRaw(hNote, name, type, payload);
        NOTEID id = Save(hNote);
        NSFNoteClose(hNote);
        Forget(hNote);
        return id;
    }

    std::unique_ptr<CVH_UT_Note> OpenLoaded(NOTEID id) {
        auto pNote = std::make_unique<CVH_UT_Note>();
        EXPECT_EQ(pNote->Open(m_hDb, id, 0), NOERROR);
        EXPECT_EQ(pNote->LoadItems(VH_ITEMS_ALL, CVH_UT_String()), NOERROR);
        return pNote;
    }

    static nsftest::Bytes Number(double d) { return nsftest::Raw(d); }
    static nsftest::Bytes Time(DWORD a, DWORD b) { return nsftest::Raw(TIMEDATE{{a, b}}); }

    static std::string Names(CVH_CM_Config& config) {
        std::string out;
        for (WORD i = 0; i < config.GetItemCount(); ++i) {
            CVH_CM_Item* pItem = nullptr;
            // The DWORD cast picks the lookup by index over the one by name.
            config.GetItem(DWORD(i), &pItem);
            out += (out.empty() ? "" : ",") + nsftest::Native(pItem->GetName());
        }
        return out;
    }

    DBHANDLE m_hDb = NULLHANDLE;
};
