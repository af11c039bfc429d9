// A temporary instance with one open database for the configuration wizard's tests, and the notes
// and views they put in it.
#pragma once
#include "notesrt/nif.h"
#include "notesrt/nsfdb.h"
#include "notesrt/nsfitem.h"
#include "notesrt/nsfnote.h"
#include "testsupport/temp_instance.h"

#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace cwtest {

using Fields = std::vector<std::pair<std::string, std::string>>;

class NotesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(NSFDbCreate("cw.nsf", DBCLASS_NOTEFILE, FALSE), NOERROR);
        ASSERT_EQ(NSFDbOpen("cw.nsf", &db_), NOERROR);
    }
    void TearDown() override { NSFDbClose(db_); }

    NOTEID Add(const Fields& fields, WORD noteClass = NOTE_CLASS_DOCUMENT) {
        NOTEHANDLE note = NULLHANDLE;
        EXPECT_EQ(NSFNoteCreate(db_, &note), NOERROR);
        NSFNoteSetInfo(note, _NOTE_CLASS, &noteClass);
        for (const auto& [name, value] : fields)
            NSFItemAppendTextList(note, name.c_str(), value.c_str(), static_cast<WORD>(value.size()), TRUE);
        EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
        NOTEID id = 0;
        NSFNoteGetInfo(note, _NOTE_ID, &id);
        NSFNoteClose(note);
        return id;
    }
    // A view of the documents of one form, or of a selection formula when `form` starts with SELECT.
    NOTEID AddView(const std::string& title, const std::string& form, const std::string& column,
                   bool categorized = false) {
        std::string formula = form.rfind("SELECT", 0) == 0 ? form : "SELECT Form = \"" + form + "\"";
        Fields fields = {
            {VIEW_TITLE_ITEM, title}, {VIEW_FORMULA_ITEM, formula}, {VIEW_SORT_COLUMNS_ITEM, column}};
        if (categorized)
            fields.push_back({VIEW_CATEGORIZED_ITEM, "1"});
        return Add(fields, NOTE_CLASS_VIEW);
    }

    // The three views of a configuration database that the updater and the on-access page read.
    void AddConfigViews() {
        AddView("(ServerDocuments)",
                "SELECT Form = \"VHXConfig\" | Form = \"(AUConfig)\" | (Form = \"OASConfig\" & "
                "OA_DefaultDocFlag = "
                "\"2\")",
                "Form");
        AddView("(OnAccess)", "SELECT Form = \"OASConfig\"", "ConfigName", true);
        AddView("(OnDemand)", "ODSConfig", "ConfigName");
    }
    // Makes the database and takes it as the one Add writes to.
    void UseDatabase(const std::string& path) {
        ASSERT_EQ(NSFDbCreate(path.c_str(), DBCLASS_NOTEFILE, FALSE), NOERROR);
        NSFDbClose(db_);
        db_ = NULLHANDLE;
        ASSERT_EQ(NSFDbOpen(path.c_str(), &db_), NOERROR);
    }

    testsupport::TempInstance instance_;
    DBHANDLE db_ = NULLHANDLE;
};

} // namespace cwtest
