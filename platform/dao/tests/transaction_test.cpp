// Transactions on a database and the hidden table of record keys: what a rolled-back add leaves,
// nesting, and keys that stay out of the table definitions.
#include "log_schema.h"
#include "dao/dao.h"
#include <testsupport/temp_dir.h>
#include <gtest/gtest.h>

using namespace dao;

namespace {

// Checks that adds and record keys follow the transaction they were made in. AddVirus writes
// through db_ and so belongs to whatever transaction is open there, while Viruses counts through a
// connection of its own and sees committed rows only. Comparing the two shows what a commit, a
// rollback or a close left in the file.
class Transactions : public ::testing::Test {
  protected:
    void SetUp() override {
        path_ = dir_ / "log.mdb";
        daotest::CreateLogDatabase(path_);
        db_.Open(path_);
    }
    void AddVirus(const std::string& number) {
        CDaoRecordset rs(&db_);
        rs.Open(dbOpenDynaset, "Viruses");
        rs.AddNew();
        rs.SetFieldValue("QNumber", Value(number));
        rs.Update();
    }
    long Viruses() {
        CDaoDatabase other; // a second connection sees only what was committed
        other.Open(path_);
        CDaoRecordset rs(&other);
        rs.Open(dbOpenSnapshot, "SELECT Count(*) AS n FROM Viruses");
        return rs.GetFieldValue(0).AsLong();
    }

    testsupport::TempDir dir_;
    std::string path_;
    CDaoDatabase db_;
};

TEST_F(Transactions, CommitKeepsRollbackDropsAndAnInnerRollbackIsAlone) {
    db_.BeginTrans();
    AddVirus("Q1");
    db_.BeginTrans();
    AddVirus("Q2");
    // Ends the inner level only: Q2 is dropped, and Q1 stays pending until the outer commit, so
    // the final count is 1.
    db_.Rollback();
    EXPECT_EQ(Viruses(), 0) << "nothing shows before the outer commit";
    db_.CommitTrans();
    EXPECT_FALSE(db_.InTransaction());
    EXPECT_EQ(Viruses(), 1);

    db_.BeginTrans();
    AddVirus("Q3");
    db_.Rollback();
    EXPECT_EQ(Viruses(), 1);

    db_.BeginTrans();
    AddVirus("Q4");
    db_.Close(); // an open transaction is rolled back
    EXPECT_EQ(Viruses(), 1);
}

TEST_F(Transactions, CommitOrRollbackWithoutATransactionGives3034) {
    // Runs both calls through member pointers, each with no transaction open, and expects the same
    // error code.
    for (auto end : {&CDaoDatabase::CommitTrans, &CDaoDatabase::Rollback}) {
        try {
            (db_.*end)();
            ADD_FAILURE() << "no exception";
        } catch (const CDaoException& e) {
            EXPECT_EQ(e.GetErrorCode(), kErrNoTransaction);
        }
    }
}

TEST_F(Transactions, RecordKeysAreNotedOnceWithTheirTransactionAndStayHidden) {
    const Bytes a(16, 0xA5), b(16, 0x01);
    // TRUE means the key was new and is now noted; a repeat gives FALSE.
    EXPECT_TRUE(db_.NoteRecordKey(a));
    EXPECT_FALSE(db_.NoteRecordKey(a));

    db_.BeginTrans();
    EXPECT_TRUE(db_.NoteRecordKey(b));
    db_.Rollback();
    EXPECT_TRUE(db_.NoteRecordKey(b)) << "a rolled-back key was never noted";

    // Reopening drops the connection's own state, so the key can only be found again in the file.
    db_.Close();
    db_.Open(path_);
    EXPECT_FALSE(db_.NoteRecordKey(a)) << "keys live in the file";
    // The table that holds the keys is not among these nine, and no listed name contains MSys.
    EXPECT_EQ(db_.GetTableDefCount(), 9);
    CDaoTableDefInfo info;
    for (short i = 0; i < db_.GetTableDefCount(); ++i) {
        db_.GetTableDefInfo(i, info);
        EXPECT_EQ(info.m_strName.find("MSys"), std::string::npos) << info.m_strName;
    }
}

} // namespace
