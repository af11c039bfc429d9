// Shared helpers of the note-store tests: a fresh instance per test and small builders of notes.
#pragma once
#include "notesrt/kfm.h"
#include "notesrt/notesrt.h"
#include "testsupport/temp_instance.h"
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace storetest {

using Fields = std::vector<std::pair<std::string, std::string>>;

class StoreTest : public ::testing::Test {
  protected:
    void SetUp() override { instance_ = std::make_unique<testsupport::TempInstance>(); }
    void TearDown() override {
        for (DBHANDLE db : opened_) {
            NSFDbClose(db);
        }
    }

    const std::string& DataDir() const { return instance_->dataDir(); }

    // Creates and opens a database; closed at the end of the test.
    DBHANDLE CreateDb(const std::string& path) {
        EXPECT_EQ(NSFDbCreate(path.c_str(), DBCLASS_NOTEFILE, FALSE), NOERROR) << path;
        return OpenDb(path);
    }
    DBHANDLE OpenDb(const std::string& path) {
        DBHANDLE db = NULLHANDLE;
        EXPECT_EQ(NSFDbOpen(path.c_str(), &db), NOERROR) << path;
        opened_.push_back(db);
        return db;
    }

    // Saves a note of the class with text items; returns its note id.
    static NOTEID AddNote(DBHANDLE db, const Fields& fields, WORD noteClass = NOTE_CLASS_DOCUMENT) {
        NOTEHANDLE note = NULLHANDLE;
        EXPECT_EQ(NSFNoteCreate(db, &note), NOERROR);
        NSFNoteSetInfo(note, _NOTE_CLASS, &noteClass);
        for (const auto& [name, value] : fields) {
            EXPECT_EQ(NSFItemSetText(note, name.c_str(), value.c_str(), static_cast<WORD>(value.size())),
                      NOERROR);
        }
        EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
        NOTEID id = 0;
        NSFNoteGetInfo(note, _NOTE_ID, &id);
        EXPECT_EQ(NSFNoteClose(note), NOERROR);
        return id;
    }

    // A Directory (names.nsf) that finds the server and the people by their names: IDs made with
    // MakeId publish their keys into it, and notes are sealed to its entries.
    DBHANDLE CreateDirectory(const char* server, const std::vector<const char*>& people) {
        DBHANDLE names = CreateDb("names.nsf");
        AddView(names, "($Users)", "Person", "FullName");
        AddView(names, "($Servers)", "Server", "ServerName");
        AddNote(names, {{"Form", "Server"}, {"ServerName", server}});
        for (const char* person : people) {
            AddNote(names, {{"Form", "Person"}, {"FullName", person}});
        }
        return names;
    }
    // An ID file in the data directory, its keys published unless told otherwise.
    static std::string MakeId(const char* file, const char* name, bool publish = true) {
        EXPECT_EQ(SECKFMCreateIDFile(file, name), NOERROR) << file;
        if (publish) {
            EXPECT_EQ(SECKFMPublishPublicKeys(file), NOERROR) << file;
        }
        return file;
    }

    static std::string Text(DBHANDLE db, NOTEID id, const char* item) {
        NOTEHANDLE note = NULLHANDLE;
        if (NSFNoteOpen(db, id, 0, &note) != NOERROR) {
            return "<no note>";
        }
        char buffer[256];
        NSFItemGetText(note, item, buffer, sizeof buffer);
        NSFNoteClose(note);
        return buffer;
    }

    static std::vector<DWORD> Ids(DHANDLE table) {
        std::vector<DWORD> ids;
        DWORD id = 0;
        for (BOOL more = IDScan(table, TRUE, &id); more; more = IDScan(table, FALSE, &id)) {
            ids.push_back(id);
        }
        return ids;
    }

  private:
    static void AddView(DBHANDLE db, const char* title, const char* form, const char* column) {
        NOTEHANDLE view = NULLHANDLE;
        ASSERT_EQ(NSFNoteCreate(db, &view), NOERROR);
        WORD viewClass = NOTE_CLASS_VIEW;
        NSFNoteSetInfo(view, _NOTE_CLASS, &viewClass);
        NSFItemSetText(view, VIEW_TITLE_ITEM, title, MAXWORD);
        std::string formula = std::string("SELECT (Form = \"") + form + "\")";
        NSFItemSetText(view, VIEW_FORMULA_ITEM, formula.c_str(), MAXWORD);
        NSFItemAppendTextList(view, VIEW_SORT_COLUMNS_ITEM, column, MAXWORD, TRUE);
        ASSERT_EQ(NSFNoteUpdate(view, 0), NOERROR);
        NSFNoteClose(view);
    }

    std::unique_ptr<testsupport::TempInstance> instance_;
    std::vector<DBHANDLE> opened_;
};

} // namespace storetest
