// The writer's database operations on a database the schema library made: rows through the
// stored queries, look-ups, deletes, record sets, and every engine failure reported as one.
#include "daowriter/ab_dao.h"
#include "testsupport/files.h"
#include "testsupport/win_instance.h"
#include "winrt/libloader.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

namespace {

using namespace daowriter;
using logcommon::CAbstractQuery;
using logcommon::Variant;

// Each test gets its own database file, built through the same DoCreateDatabase entry that the
// writer uses, and an open connection whose trace lines are collected.
class DaoOperations : public ::testing::Test {
  protected:
    void SetUp() override {
        HMODULE schema = LoadLibraryA((std::string(TALVEX_BIN_DIR) + "/KVGDB_INS.so").c_str());
        ASSERT_NE(schema, nullptr);
        auto create = reinterpret_cast<BOOL (*)(const WCHAR*)>(GetProcAddress(schema, "DoCreateDatabase"));
        std::string path = win_.Path("log.mdb");
        std::u16string wide(path.begin(), path.end());
        ASSERT_TRUE(create(wide.c_str()));
        FreeLibrary(schema);
        path_ = path;
        Reopen();
    }
    // The new object replaces the old one before Open runs, so the earlier connection is gone when
    // the file is opened again. Lines already traced are kept.
    void Reopen() {
        db_ = std::make_unique<CABDaoDatabase>(nullptr,
                                               [this](const std::string& line) { traces_.push_back(line); });
        db_->Open(path_);
    }
    std::unique_ptr<CAbstractQuery> Query(const std::string& name) {
        return std::unique_ptr<CAbstractQuery>(db_->CreateQuery(name));
    }
    // Counts by walking a snapshot straight on the DAO database, so the checks do not depend on
    // the query classes under test.
    long Count(const std::string& sql) {
        dao::CDaoRecordset set(&db_->Dao());
        set.Open(dao::dbOpenSnapshot, sql);
        long n = 0;
        for (; !set.IsEOF(); set.MoveNext()) {
            ++n;
        }
        return n;
    }
    // Adds one exchange row. Tests vary the machine to tell rows apart and the description to make
    // them large.
    HRESULT AddExchange(const std::string& machine, const std::string& description = "text") {
        auto q = Query("ExchangeLog Query");
        q->Fields().SetString("Machine", machine.c_str());
        q->Fields().SetValue("Component", Variant(1).Get());
        q->Fields().SetValue("Type", Variant(1).Get());
        q->Fields().SetValue("Level", Variant(102).Get());
        q->Fields().SetString("Title", "title");
        q->Fields().SetString("Description", description.c_str());
        return q->AddRecord();
    }

    // Members are destroyed in reverse order: the database goes before the trace list its callback
    // writes to and before the instance that its file lives in.
    testsupport::WinInstance win_;
    std::string path_;
    std::vector<std::string> traces_;
    std::unique_ptr<CABDaoDatabase> db_;
};

TEST_F(DaoOperations, RowsThroughTheExchangeQueryAreLinked) {
    ASSERT_EQ(AddExchange("SRV1"), S_OK);
    ASSERT_EQ(AddExchange("SRV2"), S_OK);
    // A body row whose Generic value matched no Generic.ID would be missing from the join, so two
    // rows mean that both are linked.
    EXPECT_EQ(Count("SELECT * FROM Generic INNER JOIN Exchange_Body ON Generic.ID = Exchange_Body.Generic"),
              2);
    EXPECT_EQ(Count("SELECT * FROM Generic WHERE Machine = 'SRV2'"), 1);
    EXPECT_TRUE(traces_.empty());
}

TEST_F(DaoOperations, AComponentIsAddedOnceAndLookedUp) {
    auto lookup = [&](const char* name, int32_t& id) {
        auto q = Query("Components Query");
        q->Parameters().SetString("Name", name);
        q->Parameters().SetString("Version", "1.0");
        return q->LookupValue("Component", id);
    };
    // A negative start value cannot be mistaken for an added ID, which is checked below to be
    // above zero.
    int32_t id = -7;
    EXPECT_FALSE(lookup("Scanner", id));
    EXPECT_EQ(id, -7) << "untouched when there is no row";
    auto add = Query("SELECT * FROM Components");
    add->Fields().SetString("ComponentName", "Scanner");
    add->Fields().SetString("ComponentVersion", "1.0");
    int32_t added = add->AddRecordGetValue("Component");
    EXPECT_GT(added, 0);
    EXPECT_TRUE(lookup("Scanner", id));
    // The look-up has to give the ID that the add returned, which shows that both speak of the
    // same row.
    EXPECT_EQ(id, added);
}

TEST_F(DaoOperations, DeleteQueriesAndRecordDeletesDoWhatTheyName) {
    ASSERT_EQ(AddExchange("SRV1"), S_OK);
    auto old = Query("delete old exchange");
    old->Parameters().SetValue("TheTime",
                               [] {
                                   Variant v;
                                   v.Put()->vt = VT_DATE;
                                   // A DATE counts days, so adding 1 means this time tomorrow, and
                                   // the row just added falls before the limit.
                                   const_cast<VARIANT&>(v.Get()).date = dao::NowLocal().days + 1;
                                   return v;
                               }()
                                   .Get());
    EXPECT_EQ(old->Execute(), S_OK);
    EXPECT_EQ(Count("SELECT * FROM Generic"), 0);
    EXPECT_EQ(Count("SELECT * FROM Exchange_Body"), 0);

    auto trans = Query("SELECT * FROM TransactionID");
    trans->Fields().SetValue("Server PID", Variant(77).Get());
    trans->Fields().SetValue("ServerID", Variant(1).Get());
    int32_t id = trans->AddRecordGetValue("TransactionID");
    auto del = Query("GetTransID Query");
    // The parameters repeat the two values of the row added above, so that row is the one the
    // delete has to find.
    del->Parameters().SetValue("theServerPID", Variant(77).Get());
    del->Parameters().SetValue("theServerID", Variant(1).Get());
    EXPECT_EQ(del->DeleteRecords(), S_OK);
    EXPECT_EQ(Count("SELECT * FROM TransactionID WHERE TransactionID = " + std::to_string(id)), 0);
    EXPECT_EQ(del->DeleteRecords(), E_UNEXPECTED) << "nothing left to delete";
}

TEST_F(DaoOperations, EngineFailuresComeBackAsFailures) {
    EXPECT_EQ(Query("DELETE FROM NoSuchTable")->Execute(), E_UNEXPECTED);
    auto virus = Query("SELECT * FROM Viruses");
    // One character more than the field takes. The row count afterwards shows that the failed add
    // left nothing behind.
    virus->Fields().SetString("QNumber", std::string(51, 'q').c_str());
    EXPECT_EQ(virus->AddRecord(), E_UNEXPECTED) << "a 51-character QNumber (3163)";
    EXPECT_EQ(Count("SELECT * FROM Viruses"), 0);
    // A missing table gives E_UNEXPECTED from Execute but kDatabaseAccess from AddRecord, so the
    // two paths keep separate codes.
    EXPECT_EQ(Query("SELECT * FROM NoSuchTable")->AddRecord(), logcommon::kDatabaseAccess) << "3078";
    auto value = Query("SELECT * FROM NoSuchTable");
    try {
        // The return value is the new ID, which leaves no room for an error code, so a failed add
        // has to throw.
        value->AddRecordGetValue("ID");
        ADD_FAILURE() << "no value from a failed add";
    } catch (const OperationFailed& e) {
        EXPECT_EQ(e.result, E_FAIL);
    }
    EXPECT_FALSE(traces_.empty());
    // Searching backwards from position 0 can only match at the start, so this tests for the
    // prefix.
    EXPECT_EQ(traces_.front().rfind("DAO Exception caught ", 0), 0u) << traces_.front();
}

TEST_F(DaoOperations, AFullDatabaseIsReportedAsFull) {
    struct stat st;
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    // The limit is the file's present size plus 65536 bytes. It is set only around Reopen, so it
    // has to take effect as the database opens, and it does not reach later tests.
    setenv("TALVEX_DAO_MAX_BYTES", std::to_string(st.st_size + 64 * 1024).c_str(), 1);
    Reopen();
    unsetenv("TALVEX_DAO_MAX_BYTES");
    HRESULT hr = S_OK;
    // Descriptions of 4000 characters use up 65536 bytes after about 16 rows; the 200 only bounds
    // the loop should the limit not work.
    for (int i = 0; i < 200 && hr == S_OK; ++i) {
        hr = AddExchange("SRV1", std::string(4000, 'd'));
    }
    EXPECT_EQ(hr, logcommon::kDatabaseFull);
}

TEST_F(DaoOperations, RecordSetsLoadMoveAndUpdateRows) {
    ASSERT_EQ(AddExchange("A"), S_OK);
    ASSERT_EQ(AddExchange("B"), S_OK);
    auto q = Query("Exchange item query");
    // Two rows exist, but the set is narrowed to B, so the update below must change exactly one.
    q->Parameters().SetString("MachineName", "B");
    std::unique_ptr<logcommon::CAbstractRecordSet> set(q->OpenRecordSet());
    set->Requery();
    int title = set->Values().Find("Title");
    ASSERT_GE(title, 0);
    set->Values().SetString("Title", "changed");
    EXPECT_EQ(set->Update(), S_OK);
    EXPECT_EQ(Count("SELECT * FROM Exchange_Body WHERE Title = 'changed'"), 1);
    EXPECT_TRUE(set->MoveFirst());
    // The set holds a single row, so a move by five runs past its end.
    EXPECT_FALSE(set->Move(5));
    EXPECT_TRUE(set->Close());

    auto empty = Query("Exchange item query");
    empty->Parameters().SetString("MachineName", "none");
    std::unique_ptr<logcommon::CAbstractRecordSet> none(empty->OpenRecordSet());
    // Put in before Requery, so that a loaded row would show by adding its columns to this one
    // value.
    none->Values().SetString("Title", "kept");
    none->Requery();
    EXPECT_EQ(none->Values().Count(), 1) << "an empty set leaves the values";
}

} // namespace

namespace {

TEST_F(DaoOperations, AVirusRowTakesItsBytesFromAnExtentFile) {
    // A record's data part at an offset inside a larger file.
    const size_t size = 5 * 1024 * 1024;
    // These 100 bytes and the trailer lie outside the extent; either of them turning up in the
    // field would mean a wrong offset or length.
    std::string file(100, 'h');
    for (size_t i = 0; i < size; ++i) {
        // i * 7 repeats every 256 bytes, so without the second term all stretches of 16384 bytes
        // would be alike. With it byte 0 is 0 and byte 16384 is 1, and neighbouring chunks that
        // are lost or swapped show up.
        file.push_back(static_cast<char>(i * 7 + i / 16384));
    }
    file += "trailer";
    const std::string extent = win_.Path("qExt0000");
    ASSERT_TRUE(testsupport::WriteWholeFile(extent, file));
    auto add = Query("SELECT * FROM Viruses");
    add->Fields().SetString("QNumber", "Q1");
    add->Fields().Add(logcommon::CGeneralProperty(logcommon::CDataProperty("Virus", extent, 100, size)));
    ASSERT_EQ(add->AddRecord(), S_OK);
    auto missing = Query("SELECT * FROM Viruses");
    missing->Fields().SetString("QNumber", "Q2");
    // The add has to succeed even when the extent cannot be opened; only the bytes are left out.
    missing->Fields().Add(logcommon::CGeneralProperty(logcommon::CDataProperty("Virus", "", 0, 10)));
    ASSERT_EQ(missing->AddRecord(), S_OK);

    dao::CDaoRecordset set(&db_->Dao());
    // The order puts Q1 before Q2, and the checks below rely on it.
    set.Open(dao::dbOpenDynaset, "SELECT QNumber, Virus FROM Viruses ORDER BY QNumber");
    ASSERT_FALSE(set.IsEOF());
    dao::Value bytes = set.GetFieldValue("Virus");
    ASSERT_EQ(bytes.Type(), dao::ValueType::Binary);
    EXPECT_TRUE(bytes.AsBytes() ==
                dao::Bytes(file.begin() + 100, file.begin() + 100 + static_cast<long>(size)));
    set.MoveNext();
    ASSERT_FALSE(set.IsEOF());
    dao::Value none = set.GetFieldValue("Virus");
    EXPECT_TRUE(none.IsNull() || none.AsBytes().empty()) << "a file that cannot be opened adds nothing";
}

} // namespace
