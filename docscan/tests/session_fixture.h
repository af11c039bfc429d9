// A scanning session on a temporary instance with the anti-virus log database, the shipped message
// texts, a mail database with attachments, and a configuration made of the items a test gives.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <clocale>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include "ConfigMgr/Include/CVH_CM_Config.h"
#include "ConfigMgr/Include/CVH_CM_Item.h"
#include "docscan/CVH_NS_ScanSession.h"
#include "base/store/CVH_UT_Item.h"
#include "base/diag/CVH_UT_MsgString.h"
#include "base/store/CVH_UT_Note.h"
#include "base/diag/CVH_UT_Session.h"
#include "tools/nsffixture/fixture_writer.h"
#include "notesrt/attach.h"
#include "notesrt/nsfdb.h"
#include "notesrt/nsfitem.h"
#include "notesrt/nsfnote.h"
#include "notesrt/nsfsearch.h"
#include "scripted_engine.h"
#include "docscan/testing/session_access.h"
#include "testsupport/temp_instance.h"
#include "testsupport/test_objects.h"

namespace scantest {

using testsupport::TestFile;

// LC_ALL as it was before the test, and the process locale of that environment, given back at the end.
class SavedLocaleEnvironment {
  public:
    SavedLocaleEnvironment() {
        // The flag keeps an unset LC_ALL apart from an empty one, since m_strValue is empty in
        // both cases. The value is copied because a later setenv may invalidate the pointer that
        // getenv returned.
        const char* pszSaved = std::getenv("LC_ALL");
        m_bSet = pszSaved != nullptr;
        m_strValue = m_bSet ? pszSaved : "";
    }
    ~SavedLocaleEnvironment() {
        if (m_bSet)
            setenv("LC_ALL", m_strValue.c_str(), 1);
        else
            unsetenv("LC_ALL");
        // An empty name makes setlocale read the environment, so this must follow the restoring of
        // LC_ALL; done earlier it would adopt the locale the test had set.
        std::setlocale(LC_ALL, "");
    }
    // A copy would put the environment back a second time, at the end of its own life, perhaps in
    // the middle of another test.
    SavedLocaleEnvironment(const SavedLocaleEnvironment&) = delete;
    SavedLocaleEnvironment& operator=(const SavedLocaleEnvironment&) = delete;

  private:
    bool m_bSet = false;
    std::string m_strValue;
};

// A form design note with those of its items that are given ($TITLE, $Info, a $Body of one field);
// the database's default form when isDefault.  Its note id.
inline NOTEID MakeForm(DBHANDLE db, const char* pszTitle, const char* pszInfo, bool bBody,
                       bool bDefault = false) {
    NOTEHANDLE form = NULLHANDLE;
    EXPECT_EQ(NSFNoteCreate(db, &form), NOERROR);
    WORD formClass = bDefault ? NOTE_CLASS_FORM | NOTE_CLASS_DEFAULT : NOTE_CLASS_FORM;
    NSFNoteSetInfo(form, _NOTE_CLASS, &formClass);
    if (pszTitle != nullptr)
        NSFItemSetText(form, "$TITLE", pszTitle, MAXWORD);
    if (pszInfo != nullptr)
        NSFItemSetText(form, "$Info", pszInfo, MAXWORD);
    if (bBody) {
        const std::string name = "Field1"; // even: the record needs no pad byte
        // The fixed part is seven WORDs, 14 bytes, and the field name follows it. The second WORD
        // is the length of the whole record, 14 + 6 = 20 for "Field1"; the last one is the length
        // of the name, 6.
        const WORD record[7] = {0xFF8A, static_cast<WORD>(14 + name.size()), 0, 0, 0,
                                0,      static_cast<WORD>(name.size())};
        // The record holds zero bytes, so the string is built with an explicit length; as a C
        // string it would end at the first zero.
        std::string body(reinterpret_cast<const char*>(record), sizeof record);
        body += name;
        EXPECT_EQ(NSFItemAppend(form, 0, "$Body", 5, TYPE_COMPOSITE, body.data(), body.size()), NOERROR);
    }
    // A new note gets its id when it is first saved, so the update has to come before _NOTE_ID is
    // read.
    EXPECT_EQ(NSFNoteUpdate(form, 0), NOERROR);
    NOTEID id = 0;
    NSFNoteGetInfo(form, _NOTE_ID, &id);
    NSFNoteClose(form);
    return id;
}

// What a form gives, and what its copied items must then read.
struct FormCase {
    const char* name;
    const char* title; // nullptr: no $TITLE
    const char* info;  // nullptr: no $Info
    bool body;
    bool isDefault;   // the default form, for notes whose form has no design note
    const char* form; // the Form item of the note
};
inline const std::vector<FormCase>& FormCases() {
    // The table is static because callers get a reference to it. In the last row the note's form
    // "Unknown" is the title of no form in the table, so its values can come only from the default
    // form; the other rows name their own form's title.
    static const std::vector<FormCase> cases = {
        {"every item", "Memo", "memo info", true, false, "Memo"},
        {"no $Info", "Reply", nullptr, true, false, "Reply"},
        {"no $Body", "Note", "note info", false, false, "Note"},
        {"a title alone", "Task", nullptr, false, false, "Task"},
        {"a default form without a title", nullptr, "default info", true, true, "Unknown"},
    };
    return cases;
}

// A configuration that names its configuration document.
class NamedConfig : public CVH_CM_Config {
  public:
    void SetNoteID(NOTEID id) { m_NoteID = id; }
};

// A configuration of text items.
class Config {
  public:
    // The pairs go through Set in order, so when a name is given twice the later value stands.
    Config(std::initializer_list<std::pair<std::string, std::string>> items) {
        for (const auto& [name, value] : items)
            Set(name, value);
    }
    void Set(const std::string& name, const std::string& value) {
        CVH_UT_String text(value.c_str());
        CVH_UT_String* values[] = {&text};
        // Removing the name first makes Set a replacement: a test can change a setting it gave to
        // the constructor without leaving two items of one name.
        config.RemoveItem(CVH_UT_String(name.c_str()));
        config.AppendItem(new CVH_CM_Item(CVH_UT_String(name.c_str()), CM_ITEM_TEXT, values, 1));
    }
    void SetNumber(const std::string& name, double value) {
        config.RemoveItem(CVH_UT_String(name.c_str()));
        config.AppendItem(new CVH_CM_Item(CVH_UT_String(name.c_str()), CM_ITEM_NUMBER, &value, 1));
    }
    NamedConfig config;
};

// The fixture holds one session at a time. Start overwrites session_ without releasing the old
// one, so a test that starts several must call DeleteScanSession and null the pointer in between;
// the last one is left to TearDown.
class ScanSessionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The instance comes first because the fixture file, the scan directory and the databases
        // below are all created inside it.
        instance_ = std::make_unique<testsupport::TempInstance>(
            testsupport::IniLines{{"TALVEX_COMMON_PATH", TALVEX_BIN_DIR},
                                  {"TALVEX_DBDIRECTORY", "talvex"},
                                  {"TALVEX_VHX_LOGDB", "vhxlog.nsf"},
                                  {"TALVEX_VHX_QUARANTINEDB", "vhxquar.nsf"}});
        std::string error;
        ASSERT_EQ(nsffixture::WriteFixtureFile(std::string(TALVEX_SOURCE_DIR) + "/data/fixtures/vhxlog.json",
                                               &error),
                  NOERROR)
            << error;
        scanDir_ = instance_->dataDir() + "/scan";
        ::mkdir(scanDir_.c_str(), 0700);
        // A session reads this variable while it is being set up, so it has to be in place before
        // Start; a test may still override it until then.
        CVH_UT_Session::SetEnvironmentValue(CVH_UT_String("TALVEX_VHX_SCAN_DIR"),
                                            CVH_UT_String(scanDir_.c_str()));
        messages_ = std::make_unique<CVH_UT_MsgString>(VH_MSG_PROG_OA, FALSE, TRUE);
        ASSERT_EQ(NSFDbCreate("mail/user.nsf", 1, FALSE), NOERROR);
        ASSERT_EQ(NSFDbOpen("mail/user.nsf", &db_), NOERROR);
    }
    // Also runs when an ASSERT ended SetUp early, hence the checks for null. The order matters:
    // the notes go before the database they were opened from, the session before the message texts
    // it was given by plain pointer, and the instance with its data directory last.
    void TearDown() override {
        notes_.clear();
        if (session_ != nullptr)
            CVH_NS_ScanSession::DeleteScanSession(session_);
        if (db_ != NULLHANDLE)
            NSFDbClose(db_);
        messages_.reset();
        instance_.reset();
    }

    // A saved note with one attachment of these bytes under this name; its id.
    NOTEID MakeNote(const std::string& fileName, const std::string& bytes, WORD encoding = 0) {
        std::string source = instance_->dataDir() + "/source.bin";
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the bytes are on disk when NSFNoteAttachFile reads the file. Truncation lets each call
        // reuse the same path.
        std::ofstream(source, std::ios::binary | std::ios::trunc) << bytes;
        NOTEHANDLE note = NULLHANDLE;
        EXPECT_EQ(NSFNoteCreate(db_, &note), NOERROR);
        NSFItemSetText(note, "Form", "Memo", 4);
        EXPECT_EQ(NSFNoteAttachFile(note, "$FILE", 5, source.c_str(), fileName.c_str(), encoding), NOERROR);
        EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
        NOTEID id = 0;
        NSFNoteGetInfo(note, _NOTE_ID, &id);
        NSFNoteClose(note);
        return id;
    }
    // The note opened with its items loaded; its first attachment.
    CVH_UT_Item* OpenAttachment(NOTEID id) {
        auto note = std::make_unique<CVH_UT_Note>();
        EXPECT_EQ(note->Open(db_, id, 0), NOERROR);
        EXPECT_EQ(note->LoadItems(VH_ITEMS_ALL, CVH_UT_String()), NOERROR);
        EXPECT_GE(note->m_numAttachments, 1);
        // EXPECT_GE does not stop the function, so a note without attachments is handled here and
        // gives nullptr.
        CVH_UT_Item* item = note->m_numAttachments > 0 ? note->m_pAttachments[0] : nullptr;
        // The returned item belongs to the note. Keeping the note in notes_ keeps the pointer
        // valid until TearDown clears the list; moving the unique_ptr does not move the note
        // itself.
        notes_.push_back(std::move(note));
        return item;
    }

    // A session set up for the note with the configuration; the engine is the script.
    CVH_NS_ScanSessionTestAccess& Start(Config& config, scripted::Script* script, NOTEID note = 0,
                                        SCANTYPE type = 1, CVH_NS_ExtractFunction extract = nullptr) {
        session_ = CVH_NS_ScanSession::NewScanSession();
        EXPECT_TRUE(session_->Initialise(messages_.get(), nullptr, extract, 64));
        // The script is passed as the engine handle, and ScriptedScan casts it back to a Script.
        // It must therefore stay alive for as long as the session may scan.
        session_->SetScanEngine(&scripted::ScriptedScan, script, 4321, "4.3.21 engine");
        session_->SetScannerObject(db_, note);
        EXPECT_TRUE(session_->SetCommonData(type, nullptr, nullptr, nullptr));
        session_->SetAVConfig(config.config, nullptr, nullptr);
        // This replaces the accessor of the previous Start, so a reference returned by an earlier
        // call must not be used any more.
        access_ = std::make_unique<CVH_NS_ScanSessionTestAccess>(session_);
        return *access_;
    }

    // The items of the log documents written so far: one map per document.
    std::vector<std::map<std::string, std::vector<std::string>>> LogDocuments() {
        std::vector<std::map<std::string, std::vector<std::string>>> docs;
        DBHANDLE log = NULLHANDLE;
        // A log database that cannot be opened gives an empty list, which a test cannot tell from
        // a log without documents.
        if (NSFDbOpen("talvex/vhxlog.nsf", &log) != NOERROR)
            return docs;
        std::vector<NOTEID> ids;
        NSFSearch(
            log, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr,
            [](void* context, SEARCH_MATCH* match, ITEM_TABLE*) -> STATUS {
                // The search takes a plain function, so the lambda cannot capture and gets the
                // vector through the context pointer. Only ids are gathered here; the notes are
                // opened after the search has ended.
                static_cast<std::vector<NOTEID>*>(context)->push_back(match->ID.NoteID);
                return NOERROR;
            },
            &ids, nullptr);
        for (NOTEID id : ids) {
            NOTEHANDLE note = NULLHANDLE;
            if (NSFNoteOpen(log, id, 0, &note) != NOERROR)
                continue;
            // Documents without a LogAction item are left out, so the count a test sees is that of
            // documents carrying an action.
            if (!NSFItemIsPresent(note, "LogAction", 9)) {
                NSFNoteClose(note);
                continue;
            }
            std::map<std::string, std::vector<std::string>> items;
            for (const char* name :
                 {"LogTypeOfScan", "LogAction", "LogServer", "LogDatabase", "LogNoteID", "UnprocessedRecord",
                  "LogJobId", "LogEngineVersion", "LogDATVersion", "LogExceptionType", "LogExceptionDetails",
                  "LogActionTaken", "LogSubject", "LogSender", "LogQuarantineID", "LogFailureReason"}) {
                // An absent item has zero entries and the map then gets no key for it, so a test
                // can check absence with count or find.
                WORD count = NSFItemGetTextListEntries(note, name);
                for (WORD i = 0; i < count; ++i) {
                    char text[1024] = {};
                    // The returned length sets the size of the string; the buffer leaves room for
                    // at most 1023 bytes of an entry.
                    WORD length = NSFItemGetTextListEntry(note, name, i, text, sizeof text - 1);
                    items[name].push_back(std::string(text, length));
                }
            }
            docs.push_back(items);
            NSFNoteClose(note);
        }
        NSFDbClose(log);
        return docs;
    }

    std::string Text(WORD message) { return std::string(messages_->GetMessage(message).GetNative()); }

    std::unique_ptr<testsupport::TempInstance> instance_;
    std::unique_ptr<CVH_UT_MsgString> messages_;
    std::string scanDir_;
    DBHANDLE db_ = NULLHANDLE;
    // Owned by the fixture but released through DeleteScanSession, hence a plain pointer. It must
    // be null whenever no session is alive, or TearDown would delete it again.
    CVH_NS_ScanSession* session_ = nullptr;
    std::unique_ptr<CVH_NS_ScanSessionTestAccess> access_;
    std::vector<std::unique_ptr<CVH_UT_Note>> notes_;
};

} // namespace scantest
