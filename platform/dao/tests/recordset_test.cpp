// Recordsets as the viewers and the log service use them: moves and counts, edits, deletes, filters
// and sorts over source fields, seeks, two connections on one file, and exports into another file.
#include "log_schema.h"
#include "dao/dao.h"
#include <testsupport/temp_dir.h>
#include <gtest/gtest.h>
#include <filesystem>

using namespace dao;

namespace {

// Checks recordset behaviour against a log database built anew for each fixture test. SetUp
// creates the file, opens it through db_ and adds four rows to Viruses in the order Q3, Q1, Q2,
// Q4, so stored order and sorted order differ and a wrong order shows. Tests open their own
// recordsets on db_, and some add a second connection on path_ or another file in dir_. Column
// reads a set from its first row and leaves it at the end, so a test that goes on reading must
// move first.
class Recordsets : public ::testing::Test {
  protected:
    void SetUp() override {
        path_ = dir_ / "log.mdb";
        daotest::CreateLogDatabase(path_);
        db_.Open(path_);
        // QNumber, VirusName, Owner, Action
        const char* rows[][3] = {{"Q3", "EICAR", "CN=Bea/O=Org"},
                                 {"Q1", "Ärger", "cn=ann/o=org"},
                                 {"Q2", "EICAR", "CN=Carl/O=Org"},
                                 {"Q4", "Worm", "CN=Ann/O=Org"}};
        CDaoRecordset rs(&db_);
        rs.Open(dbOpenDynaset, "Viruses");
        int action = 0;
        for (auto& r : rows) {
            rs.AddNew();
            rs.SetFieldValue("QNumber", Value(r[0]));
            rs.SetFieldValue("VirusName", Value(r[1]));
            rs.SetFieldValue("Owner", Value(r[2]));
            // Gives 0, 1, 0, 1 down the rows, so Q3 and Q2 have Action 0 while Q1 and Q4 have 1.
            rs.SetFieldValue("Action", Value(action++ % 2));
            rs.Update();
        }
    }

    std::vector<std::string> Column(CDaoRecordset& rs, const std::string& field) {
        std::vector<std::string> out;
        // Both flags are set only when the set has no rows; returning here keeps MoveFirst from
        // being called on an empty set.
        if (rs.IsBOF() && rs.IsEOF()) {
            return out;
        }
        for (rs.MoveFirst(); !rs.IsEOF(); rs.MoveNext()) {
            out.push_back(rs.GetFieldValue(field).AsText());
        }
        return out;
    }

    // Members are destroyed in reverse order, so db_ goes before the directory that holds its
    // file. Keep dir_ declared first.
    testsupport::TempDir dir_;
    std::string path_;
    CDaoDatabase db_;
};

TEST_F(Recordsets, MovesCountTheRowsVisitedSoFar) {
    CDaoRecordset rs(&db_);
    rs.Open(dbOpenDynaset, "SELECT QNumber FROM Viruses ORDER BY QNumber");
    // Four rows match, but a dynaset counts only the rows reached so far, and opening it reaches
    // just the first.
    EXPECT_EQ(rs.GetRecordCount(), 1);
    EXPECT_EQ(rs.GetFieldValue(0).AsText(), "Q1");
    rs.Move(2);
    EXPECT_EQ(rs.GetFieldValue(0).AsText(), "Q3");
    // Move(2) went from position 0 to 2, so three rows have been visited; positions count from
    // zero.
    EXPECT_EQ(rs.GetRecordCount(), 3);
    EXPECT_EQ(rs.GetAbsolutePosition(), 2);
    rs.Move(-1);
    EXPECT_EQ(rs.GetFieldValue(0).AsText(), "Q2");
    // Five back from position 1 runs past the start. That lands on BOF without an exception; only
    // a further step back from BOF throws.
    rs.Move(-5);
    EXPECT_TRUE(rs.IsBOF());
    EXPECT_THROW(rs.MovePrev(), CDaoException);
    rs.SetAbsolutePosition(3);
    EXPECT_EQ(rs.GetFieldValue(0).AsText(), "Q4");
    rs.MoveNext();
    EXPECT_TRUE(rs.IsEOF());
    // Reaching the end has visited the whole set, so the count is now the true total.
    EXPECT_EQ(rs.GetRecordCount(), 4);
    rs.Requery();
    EXPECT_EQ(rs.GetAbsolutePosition(), 0);
    EXPECT_TRUE(rs.CanRestart());
}

TEST_F(Recordsets, EditWritesTheRowAndDeleteMovesOnToTheNext) {
    CDaoRecordset rs(&db_);
    rs.Open(dbOpenDynaset, "SELECT * FROM Viruses ORDER BY QNumber");
    rs.Edit();
    rs.SetFieldValue("Location", Value("Mail/inbox.nsf"));
    // Drops the pending edit, so Location is still Null as SetUp left it. The second Edit must
    // start over and set the value again.
    rs.CancelUpdate();
    EXPECT_TRUE(rs.GetFieldValue("Location").IsNull());
    rs.Edit();
    rs.SetFieldValue("Location", Value("Mail/inbox.nsf"));
    rs.Update();
    EXPECT_EQ(rs.GetFieldValue("Location").AsText(), "Mail/inbox.nsf");
    EXPECT_THROW(rs.SetFieldValue("ID", Value(5)), CDaoException); // a counter is not written

    rs.MoveNext(); // Q2
    rs.Delete();
    // The deleted row stays current until the next move, so reading a field throws instead of
    // giving Q3's values.
    EXPECT_THROW(rs.GetFieldValue("QNumber"), CDaoException);
    rs.MoveNext();
    EXPECT_EQ(rs.GetFieldValue("QNumber").AsText(), "Q3");

    CDaoRecordset again(&db_);
    // A second set reads the table afresh, which shows that the edit and the delete reached the
    // file and not just rs. Being a snapshot, it also refuses Edit below.
    again.Open(dbOpenSnapshot, "SELECT QNumber, Location FROM Viruses ORDER BY QNumber");
    EXPECT_EQ(Column(again, "QNumber"), (std::vector<std::string>{"Q1", "Q3", "Q4"}));
    again.MoveFirst();
    EXPECT_EQ(again.GetFieldValue("Location").AsText(), "Mail/inbox.nsf");
    EXPECT_THROW(again.Edit(), CDaoException);
}

// Deletes while only the first row has been visited: the row after it must be neither skipped nor
// lost. Q1 goes, MoveNext gives Q2, and after Q2 is deleted too, a walk from the start finds Q3
// and Q4.
TEST_F(Recordsets, DeletingTheFirstRowOfAFreshSetLosesNoOther) {
    CDaoRecordset rs(&db_);
    rs.Open(dbOpenDynaset, "SELECT QNumber FROM Viruses ORDER BY QNumber");
    rs.Delete();
    rs.MoveNext();
    EXPECT_EQ(rs.GetFieldValue("QNumber").AsText(), "Q2");
    rs.Delete();
    EXPECT_EQ(Column(rs, "QNumber"), (std::vector<std::string>{"Q3", "Q4"}));
}

TEST_F(Recordsets, FiltersAndSortsUseSourceFieldsAndCompareWithoutCase) {
    CDaoRecordset rs(&db_);
    // The viewer's set names its columns otherwise; its filters name the table's fields.
    rs.Open(dbOpenDynaset,
            "SELECT QNumber AS [Quarantine number], VirusName AS Virus, Owner, Action FROM Viruses");
    CDaoFieldInfo info;
    // Field numbers count from zero, so 1 is the column shown as Virus; the info keeps both that
    // name and the field and table it comes from.
    rs.GetFieldInfo(1, info);
    EXPECT_EQ(info.m_strName, "Virus");
    EXPECT_EQ(info.m_strSourceField, "VirusName");
    EXPECT_EQ(info.m_strSourceTable, "Viruses");
    EXPECT_EQ(info.m_nType, dbText);
    EXPECT_EQ(info.m_lSize, 50);

    // Filter and sort are only text until Requery applies them. Lower-case "eicar" matches the
    // stored EICAR, and without a sort the rows come in stored order, Q3 before Q2.
    rs.m_strFilter = "[VirusName] = \"eicar\" AND [Action] = 0";
    rs.Requery();
    EXPECT_EQ(Column(rs, "Quarantine number"), (std::vector<std::string>{"Q3", "Q2"}));
    // The star matches any ending, and case is ignored, so both cn=ann/o=org and CN=Ann/O=Org
    // pass. The sort names the shown column, where the earlier filter named the source field.
    rs.m_strFilter = "[Owner] LIKE \"CN=ann*\"";
    rs.m_strSort = "[Quarantine number] DESC";
    rs.Requery();
    EXPECT_EQ(Column(rs, "Quarantine number"), (std::vector<std::string>{"Q4", "Q1"}));
    // Case is ignored beyond ASCII as well: ä finds the stored Ä. The filter may also use the
    // shown name, Virus.
    rs.m_strFilter = "[Virus] = \"ärger\"";
    rs.m_strSort = "";
    rs.Requery();
    EXPECT_EQ(Column(rs, "Quarantine number"), (std::vector<std::string>{"Q1"}));
    rs.m_strFilter = "[Virus] = 'EICAR'";
    rs.m_strSort = "[Owner] ASC,[Action] DESC";
    rs.Requery();
    EXPECT_EQ(Column(rs, "Owner"), (std::vector<std::string>{"CN=Bea/O=Org", "CN=Carl/O=Org"}));

    rs.m_strFilter = "[NoSuchField] = 1"; // an unknown name is a parameter without a value
    EXPECT_THROW(rs.Requery(), CDaoException);
}

TEST_F(Recordsets, DatesFilterThroughCDateAndLiterals) {
    db_.Execute(
        "UPDATE Viruses SET DateTimeStored = #12/24/2026 08:00#, Location = 'x' WHERE QNumber = 'Q1'");
    EXPECT_EQ(db_.GetRecordsAffected(), 1);
    CDaoRecordset rs(&db_);
    rs.Open(dbOpenDynaset, "SELECT QNumber, DateTimeStored FROM Viruses");
    // Only Q1 was given a date. The other rows have none, and a comparison with Null does not let
    // them through.
    rs.m_strFilter = "[DateTimeStored] < CDate('2026-12-25 00:00:00')";
    rs.Requery();
    EXPECT_EQ(Column(rs, "QNumber"), (std::vector<std::string>{"Q1"}));
    rs.MoveFirst();
    EXPECT_EQ(rs.GetFieldValue("DateTimeStored").AsText(), "2026-12-24 08:00:00");
    EXPECT_THROW(
        {
            rs.m_strFilter = "[DateTimeStored] < CDate('not a date')";
            rs.Requery();
        },
        CDaoException);
}

TEST_F(Recordsets, SeekFindsByTheCurrentIndex) {
    CDaoRecordset rs(&db_);
    rs.Open(dbOpenTable, "Viruses");
    // A table-type set knows its full count at once, unlike a dynaset, which starts at 1.
    EXPECT_EQ(rs.GetRecordCount(), 4);
    EXPECT_THROW(rs.Seek("=", {Value(2)}), CDaoException); // no current index
    rs.SetCurrentIndex("PrimaryKey");
    // The counter numbered the rows as SetUp added them: Q3 is 1, Q1 is 2, Q2 is 3 and Q4 is 4. So
    // key 3 finds Q2.
    ASSERT_TRUE(rs.Seek("=", {Value(3)}));
    EXPECT_EQ(rs.GetFieldValue("QNumber").AsText(), "Q2");
    ASSERT_TRUE(rs.Seek(">", {Value(3)}));
    EXPECT_EQ(rs.GetFieldValue("ID").AsLong(), 4);
    // Seeking "<" gives the nearest lower key, 2, and not the lowest in the index, 1.
    ASSERT_TRUE(rs.Seek("<", {Value(3)}));
    EXPECT_EQ(rs.GetFieldValue("ID").AsLong(), 2);
    EXPECT_FALSE(rs.Seek(">=", {Value(99)}));
    EXPECT_TRUE(rs.IsEOF());

    CDaoRecordset dynaset(&db_);
    dynaset.Open(dbOpenDynaset, "Viruses");
    EXPECT_THROW(dynaset.SetCurrentIndex("PrimaryKey"), CDaoException);
}

TEST_F(Recordsets, LargeSetsReadTheirRowsOnceEachWithAddsAtTheEnd) {
    for (int i = 0; i < 300; ++i) {
        db_.Execute("INSERT INTO Generic (Machine, Component) VALUES ('M" + std::to_string(i) + "', " +
                    std::to_string(i) + ")");
    }
    CDaoRecordset rs(&db_);
    rs.Open(dbOpenDynaset, "SELECT * FROM Generic ORDER BY Component DESC");
    EXPECT_EQ(rs.GetFieldValue("Component").AsLong(), 299);
    // From 299 downwards, a hundred rows on is Component 199. The add must leave this row current,
    // which is checked after Update.
    rs.Move(100);
    rs.AddNew();
    rs.SetFieldValue("Machine", Value("added"));
    rs.SetFieldValue("Component", Value(1000)); // sorts first, but an add comes last
    rs.Update();
    EXPECT_EQ(rs.GetFieldValue("Component").AsLong(), 199);
    std::vector<int> seen;
    for (rs.MoveFirst(); !rs.IsEOF(); rs.MoveNext()) {
        seen.push_back(rs.GetFieldValue("Component").AsLong());
    }
    // The 300 inserted rows take indexes 0 to 299, running from 299 down to 0, and the added row
    // follows at index 300.
    ASSERT_EQ(seen.size(), 301u);
    EXPECT_EQ(seen.front(), 299);
    EXPECT_EQ(seen[299], 0);
    EXPECT_EQ(seen.back(), 1000);
    EXPECT_EQ(rs.GetRecordCount(), 301);
    // Running the query again sorts the added row into its place, so 1000 is now first.
    rs.Requery();
    EXPECT_EQ(rs.GetFieldValue("Component").AsLong(), 1000);
}

TEST(JoinAdds, AFailedManySideLeavesNoOneSideRow) {
    testsupport::TempDir dir;
    CDaoDatabase db;
    db.Create(dir / "join.mdb");
    CDaoTableDef a(&db);
    a.Create("Head");
    a.CreateField("ID", dbLong, 4, dbFixedField | dbAutoIncrField);
    a.CreateField("Name", dbText, 20);
    a.Append();
    CDaoTableDef b(&db);
    b.Create("Line");
    b.CreateField("Head", dbLong, 4);
    CDaoFieldInfo code;
    code.m_strName = "Code";
    code.m_nType = dbText;
    code.m_lSize = 5;
    // Makes the table refuse an empty Code, which is how the second add is made to fail on the
    // many side.
    code.m_bAllowZeroLength = false;
    b.CreateField(code);
    CDaoIndexInfo pk;
    pk.m_strName = "PrimaryKey";
    pk.m_fields.push_back({"Head", false});
    pk.m_bPrimary = true;
    b.CreateIndex(pk);
    b.Append();

    CDaoRecordset rs(&db);
    // The many side comes first in FROM; the one side is still written first.
    rs.Open(dbOpenDynaset, "SELECT Line.Code, Head.Name FROM Line INNER JOIN Head ON Line.Head = Head.ID");
    // Neither key field is set here. The new Head row's counter value has to be carried into
    // Line.Head, or the inner join below would not find the pair.
    rs.AddNew();
    rs.SetFieldValue("Name", Value("first"));
    rs.SetFieldValue("Code", Value("A1"));
    rs.Update();
    rs.AddNew();
    rs.SetFieldValue("Name", Value("second"));
    rs.SetFieldValue("Code", Value(""));
    try {
        rs.Update();
        ADD_FAILURE() << "a zero-length code was taken";
    } catch (const CDaoException& e) {
        EXPECT_EQ(e.GetErrorCode(), kErrZeroLength);
    }
    rs.CancelUpdate();
    CDaoTableDefInfo info;
    db.GetTableDefInfo("Head", info);
    // One row means that the Head row for "second" was taken back when its Line row was refused.
    EXPECT_EQ(info.m_lRecordCount, 1);
    rs.Requery();
    EXPECT_EQ(rs.GetFieldValue("Name").AsText(), "first");
    EXPECT_EQ(rs.GetFieldValue("Code").AsText(), "A1");
    rs.MoveNext();
    EXPECT_TRUE(rs.IsEOF());
}

TEST_F(Recordsets, ANewFileAtAMovedFilesPathStartsEmpty) {
    // Moved aside while a viewer still has it open, as the log writer does with a full database.
    CDaoDatabase viewer;
    viewer.Open(path_);
    // Written through the connection that stays open across the rename. Were anything still tied
    // to the path instead of the file, this row would show up in the new database.
    viewer.Execute("INSERT INTO Generic (Machine) VALUES ('kept')");
    db_.Close();
    std::filesystem::rename(path_, dir_ / "log0.mdb");
    daotest::CreateLogDatabase(path_);
    CDaoDatabase fresh;
    fresh.Open(path_);
    CDaoTableDefInfo info;
    fresh.GetTableDefInfo("Generic", info);
    EXPECT_EQ(info.m_lRecordCount, 0);
    fresh.GetTableDefInfo("Viruses", info);
    EXPECT_EQ(info.m_lRecordCount, 0);
}

TEST_F(Recordsets, TwoConnectionsShareTheFile) {
    CDaoDatabase viewer;
    viewer.Open(path_, false, false, "");
    CDaoRecordset seen(&viewer);
    // Opened before the delete, so the set still lists Q3, which was stored first and is therefore
    // the row MoveFirst goes to.
    seen.Open(dbOpenDynaset, "Viruses");
    db_.Execute("DELETE * FROM Viruses WHERE QNumber = 'Q3'");
    // The row the viewer's set still names is gone: reading it says so.
    seen.MoveFirst();
    EXPECT_THROW(seen.GetFieldValue("QNumber"), CDaoException);
    seen.Requery();
    // The count covers only visited rows, so the set must run to its last row before 3 can be
    // expected.
    seen.MoveLast();
    EXPECT_EQ(seen.GetRecordCount(), 3);
    // A row the viewer adds is there for the writer at once.
    viewer.Execute("INSERT INTO Generic (Machine) VALUES ('SRV9')");
    CDaoRecordset rs(&db_);
    rs.Open(dbOpenDynaset, "SELECT * FROM Generic WHERE Machine = 'srv9'");
    EXPECT_FALSE(rs.IsEOF());
}

TEST_F(Recordsets, SelectIntoAnotherFileCopiesTheShownRowsInOrder) {
    std::string target = dir_ / "export.mdb";
    CDaoDatabase out;
    out.Create(target, dbLangGeneral, dbVersion30);
    CDaoRecordset rs(&db_);
    rs.Open(dbOpenDynaset, "SELECT * FROM Viruses");
    // These strings serve only as text for the WHERE and ORDER BY below; rs itself is not
    // requeried.
    rs.m_strFilter = "[VirusName] <> \"Worm\"";
    rs.m_strSort = "[QNumber] DESC";
    db_.Execute("SELECT [Viruses].* INTO [Viruses] IN '" + target + "' FROM [Viruses] WHERE " +
                    rs.m_strFilter + " ORDER BY " + rs.m_strSort + " ;",
                dbFailOnError);
    EXPECT_EQ(db_.GetRecordsAffected(), 3);

    CDaoRecordset copied(&out);
    copied.Open(dbOpenDynaset, "Viruses");
    // Read without a sort, so Q3, Q2, Q1 is the order in which the export wrote the rows.
    EXPECT_EQ(Column(copied, "QNumber"), (std::vector<std::string>{"Q3", "Q2", "Q1"}));
    CDaoTableDef td(&out);
    td.Open("Viruses");
    EXPECT_EQ(td.GetFieldCount(), 10);
    CDaoFieldInfo f;
    td.GetFieldInfo("QNumber", f);
    EXPECT_EQ(f.m_lSize, 50);
    td.GetFieldInfo("Virus", f);
    EXPECT_EQ(f.m_nType, dbLongBinary);

    // A second export into the same file finds the table there; a missing file is no target.
    EXPECT_THROW(db_.Execute("SELECT Viruses.* INTO Viruses IN '" + target + "' FROM Viruses"),
                 CDaoException);
    EXPECT_THROW(db_.Execute("SELECT Viruses.* INTO Viruses IN '" + (dir_ / "none.mdb") + "' FROM Viruses"),
                 CDaoException);
    // A quote in the path stays part of the path.
    EXPECT_THROW(db_.Execute("SELECT Viruses.* INTO Viruses IN 'x'' AS y; --' FROM Viruses"), CDaoException);
}

TEST_F(Recordsets, QueryDefinitionsKeepTheirTextAndParameters) {
    CDaoQueryDef qd(&db_);
    qd.Create("Owned by",
              "PARAMETERS [Who] Text; SELECT QNumber FROM Viruses WHERE Owner = [Who] ORDER BY QNumber");
    qd.Append();
    CDaoQueryDef stored(&db_);
    // Names are found without regard to case, while GetName gives the spelling used at creation.
    stored.Open("owned BY");
    EXPECT_EQ(stored.GetSQL(), qd.GetSQL());
    EXPECT_EQ(stored.GetName(), "Owned by");
    ASSERT_EQ(stored.GetParameterCount(), 1);
    stored.SetParamValue("who", Value("CN=ANN/O=ORG"));
    CDaoRecordset rs(&db_);
    rs.Open(&stored);
    // The parameter value is compared without case, so it finds the owners of both Q1 and Q4.
    EXPECT_EQ(Column(rs, "QNumber"), (std::vector<std::string>{"Q1", "Q4"}));

    // Selected from, the stored query is inlined with its parameter.
    CDaoQueryDef outer(&db_);
    outer.Create("", "SELECT [Owned by].QNumber FROM [Owned by] WHERE QNumber > 'Q1'");
    // Who is declared only in the stored query, yet it is set on the outer one, which takes it
    // over. Of Q1 and Q4, the outer condition then leaves Q4.
    outer.SetParamValue("Who", Value("cn=ann/o=org"));
    CDaoRecordset inlined(&db_);
    inlined.Open(&outer);
    EXPECT_EQ(Column(inlined, "QNumber"), (std::vector<std::string>{"Q4"}));
    // And its rows stay writable through it.
    inlined.MoveFirst();
    inlined.Edit();
    inlined.SetFieldValue("QNumber", Value("Q5"));
    inlined.Update();
    EXPECT_EQ(inlined.GetFieldValue("QNumber").AsText(), "Q5");

    EXPECT_THROW(db_.Execute("DELETE FROM [Owned by]"), CDaoException);
    db_.DeleteQueryDef("Owned by");
    EXPECT_THROW(stored.Open("Owned by"), CDaoException);
}

} // namespace
