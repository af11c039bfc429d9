// Each DAO error number the callers test, from a case that causes it.
#include "log_schema.h"
#include "dao/dao.h"
#include <testsupport/temp_dir.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <cstdlib>
#include <fstream>
#include <functional>

using namespace dao;

namespace {

// Runs `f` and gives the number of the DAO error it threw, or 0 if it threw nothing. Other
// exception types pass through to the test framework. Each caught error must also carry a
// description.
long ErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const CDaoException& e) {
        EXPECT_FALSE(e.m_pErrorInfo->m_strDescription.empty());
        return e.m_pErrorInfo->m_lErrorCode;
    }
    return 0;
}

class Errors : public ::testing::Test {
  protected:
    void SetUp() override {
        path_ = dir_ / "log.mdb";
        daotest::CreateLogDatabase(path_);
        db_.Open(path_);
    }
    // Declared before db_ so that it is destroyed after it: the database object goes first, then
    // the folder its file lies in.
    testsupport::TempDir dir_;
    std::string path_;
    CDaoDatabase db_;
};

// The cases run in order on the one open database, so a new case must leave the tables and names
// that later ones rely on as they were. The number is taken from the whole lambda, whichever of
// its lines throws. A wrong number is reported with the case's name and the loop goes on.
TEST_F(Errors, EachKeptNumberFromItsCause) {
    struct Case {
        const char* what;
        long code;
        std::function<void()> cause;
    };
    const Case cases[] = {
        {"stored query of a taken name", 3012,
         [&] {
             CDaoQueryDef qd(&db_);
             qd.Create("Viruses", "SELECT * FROM Generic");
             qd.Append();
         }},
        {"move in an empty set", 3021,
         [&] {
             // Needs the Generic table to be empty in the log schema; with a row in it MoveNext
             // would have somewhere to go.
             CDaoRecordset rs(&db_);
             rs.Open(dbOpenDynaset, "Generic");
             rs.MoveNext();
         }},
        {"field of no current row", 3021,
         [&] {
             CDaoRecordset rs(&db_);
             rs.Open(dbOpenDynaset, "RecordType");
             rs.MoveLast();
             rs.MoveNext();
             rs.GetFieldValue("ID");
         }},
        {"second row of one key", 3022,
         [&] {
             CDaoRecordset rs(&db_);
             rs.Open(dbOpenDynaset, "RecordType");
             rs.AddNew();
             // The key 1 must already be in RecordType for this row to be a duplicate.
             rs.SetFieldValue("ID", Value(1));
             rs.SetFieldValue("RecordType", Value("again"));
             rs.Update();
         }},
        {"missing file", 3024, [&] { CDaoDatabase().Open(dir_ / "none.mdb"); }},
        {"missing folder", 3044, [&] { CDaoDatabase().Open(dir_ / "no/such/folder/log.mdb"); }},
        {"create in a missing folder", 3044, [&] { CDaoDatabase().Create(dir_ / "no/such/log.mdb"); }},
        {"parameter without a value", 3061,
         [&] {
             CDaoQueryDef qd(&db_);
             qd.Open("Components Query");
             // Only this parameter gets a value; the expected number depends on the stored query
             // having another one still unset when the recordset opens.
             qd.SetParamValue("Name", Value("x"));
             CDaoRecordset rs(&db_);
             rs.Open(&qd);
         }},
        {"missing input table", 3078,
         [&] { CDaoRecordset(&db_).Open(dbOpenDynaset, "SELECT * FROM NoSuchTable"); }},
        {"missing input query in an action", 3078, [&] { db_.Execute("DELETE * FROM [No Such Query]"); }},
        {"51 characters into Text(50)", 3163,
         [&] {
             CDaoRecordset rs(&db_);
             rs.Open(dbOpenDynaset, "Viruses");
             rs.AddNew();
             // One character over the limit. There is no Update call, so the error has to come by
             // the time the field is set.
             rs.SetFieldValue("QNumber", Value(std::string(51, 'q')));
         }},
        {"51 characters through SQL", 3163,
         [&] { db_.Execute("INSERT INTO Viruses (QNumber) VALUES ('" + std::string(51, 'q') + "')"); }},
        {"no such table definition", 3265, [&] { CDaoTableDef(&db_).Open("NoSuchTable"); }},
        {"no such query definition", 3265, [&] { CDaoQueryDef(&db_).Open("NoSuchQuery"); }},
        {"no such field", 3265,
         [&] {
             CDaoTableDef td(&db_);
             td.Open("Generic");
             CDaoFieldInfo info;
             td.GetFieldInfo("NoSuchField", info);
         }},
        {"no such index", 3265,
         [&] {
             CDaoTableDef td(&db_);
             td.Open("Generic");
             CDaoIndexInfo info;
             td.GetIndexInfo("NoSuchIndex", info);
         }},
        {"no such relation", 3265,
         [&] {
             CDaoRelationInfo info;
             db_.GetRelationInfo("DebugTraceMissing", info);
         }},
        {"no such recordset field", 3265,
         [&] {
             CDaoRecordset rs(&db_);
             rs.Open(dbOpenDynaset, "RecordType");
             rs.GetFieldValue("NoSuchField");
         }},
        {"create over an existing file", 3204, [&] { CDaoDatabase().Create(path_); }},
        {"execute a select", 3065, [&] { db_.Execute("SELECT * FROM Generic"); }},
        {"update without edit", 3020,
         [&] {
             CDaoRecordset rs(&db_);
             rs.Open(dbOpenDynaset, "RecordType");
             rs.Update();
         }},
        {"relation on a missing table", 3078,
         [&] { db_.CreateRelation("DebugTraceGeneric2", "DebugTrace", "Generic", 2, "Generic", "ID"); }},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ErrorOf(c.cause), c.code) << c.what;
    }
}

TEST_F(Errors, FilesThatAreNoDatabaseGive3343) {
    std::string text = dir_ / "text.mdb";
    // The stream is a temporary that ends with this statement, so the text is flushed and the file
    // closed before Open reads it.
    std::ofstream(text)
        << "this is no database, only some text long enough to fill a header of the format.\n";
    EXPECT_EQ(ErrorOf([&] { CDaoDatabase().Open(text); }), 3343);

    std::string foreign = dir_ / "foreign.mdb";
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(foreign.c_str(), &raw), SQLITE_OK);
    // SQLite writes nothing to a new file until the first change, so the table makes this a real
    // SQLite file. Open must still refuse it, which shows that a valid format alone is not enough.
    sqlite3_exec(raw, "CREATE TABLE t (a)", nullptr, nullptr, nullptr);
    sqlite3_close(raw);
    EXPECT_EQ(ErrorOf([&] { CDaoDatabase().Open(foreign); }), 3343);
}

TEST_F(Errors, AFullDatabaseGives3036AndKeepsWhatItHeld) {
    db_.Close();
    ::setenv("TALVEX_DAO_MAX_BYTES", "262144", 1);
    // The variable is set only around Open, so the test relies on the size limit being taken then
    // and kept for the writes that follow.
    CDaoDatabase db;
    db.Open(path_);
    ::unsetenv("TALVEX_DAO_MAX_BYTES");
    CDaoRecordset rs(&db);
    rs.Open(dbOpenDynaset, "Viruses");
    long code = 0;
    int added = 0;
    // The limit is 262144 bytes and each row carries 20000, so 13 rows already hold 260000 and the
    // loop ends well before 100. The first error stops it through `code`.
    for (int i = 0; i < 100 && code == 0; ++i) {
        code = ErrorOf([&] {
            rs.AddNew();
            rs.SetFieldValue("QNumber", Value("Q" + std::to_string(i)));
            rs.SetFieldValue("Virus", Value(Bytes(20000, static_cast<uint8_t>(i))));
            rs.Update();
            // Reached only when Update has not thrown, so the refused row is not counted.
            ++added;
        });
    }
    EXPECT_EQ(code, 3036);
    EXPECT_GT(added, 0);
    // Drops the new row still pending from the failed Update before the set is read again. A DAO
    // dynaset counts the rows visited so far, hence MoveLast before the count. The comparison with
    // `added` needs Viruses to have started empty.
    rs.CancelUpdate();
    rs.Requery();
    rs.MoveLast();
    EXPECT_EQ(rs.GetRecordCount(), added);
}

// Writes fail with an I/O error while `failWrites` is set: the default file system under a shim.
sqlite3_vfs* g_base = nullptr;
bool g_failWrites = false;
sqlite3_vfs g_shim;
// Each kind of file (database, journal) has its own methods; each gets a copy with the failing write.
struct Methods {
    // Null marks a free slot; ShimOpen fills it with the method table of the first file that needs
    // it.
    const sqlite3_io_methods* base = nullptr;
    sqlite3_io_methods shim{};
};
// Static storage, because open files keep pointers into these entries. A file that finds neither
// its own table nor a free slot keeps its original methods, and its writes are not made to fail.
Methods g_methods[8];

// Finds the original write by the address of the table the file points to. The file object is the
// base system's own, so it can be handed on unchanged.
int ShimWrite(sqlite3_file* f, const void* data, int n, sqlite3_int64 off) {
    if (g_failWrites) {
        return SQLITE_IOERR_WRITE;
    }
    for (const Methods& m : g_methods) {
        if (&m.shim == f->pMethods) {
            return m.base->xWrite(f, data, n, off);
        }
    }
    return SQLITE_IOERR_WRITE;
}

int ShimOpen(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* out) {
    // The base system gets its own pointer and opens the file directly; only the method table is
    // swapped afterwards.
    int rc = g_base->xOpen(g_base, name, f, flags, out);
    if (rc != SQLITE_OK || f->pMethods == nullptr) {
        return rc;
    }
    for (Methods& m : g_methods) {
        if (m.base == nullptr) {
            m.base = f->pMethods;
            m.shim = *f->pMethods;
            m.shim.xWrite = ShimWrite;
        }
        if (m.base == f->pMethods) {
            f->pMethods = &m.shim;
            // Without this break the next free slot would take the shim's table as a base and wrap
            // it again.
            break;
        }
    }
    return rc;
}

TEST_F(Errors, ADiskErrorGives3043) {
    db_.Close();
    g_base = sqlite3_vfs_find(nullptr);
    g_shim = *g_base;
    g_shim.zName = "dao-test-shim";
    g_shim.xOpen = ShimOpen;
    // The 1 makes the shim the default file system, which is how the database opened below comes
    // to use it.
    ASSERT_EQ(sqlite3_vfs_register(&g_shim, 1), SQLITE_OK);
    {
        CDaoDatabase db;
        db.Open(path_);
        // Set only after Open, so that opening works normally and the INSERT is what fails. It is
        // cleared before the block ends, letting the database close with working writes.
        g_failWrites = true;
        EXPECT_EQ(ErrorOf([&] { db.Execute("INSERT INTO RecordType (ID, RecordType) VALUES (3, 'x')"); }),
                  3043);
        g_failWrites = false;
    }
    // Makes the base system the default again before the shim goes. The block above has closed the
    // database by then, so no file of this test still uses the shim.
    sqlite3_vfs_register(g_base, 1);
    sqlite3_vfs_unregister(&g_shim);
}

} // namespace
