// The stored queries of the log database, each run with its parameters as the log service and the
// viewers run them, on a fixture database made with the full schema.
#include "log_schema.h"
#include "dao/dao.h"
#include <testsupport/child_process.h>
#include <testsupport/temp_dir.h>
#include <gtest/gtest.h>
#include <cmath>
#include <cstdio>
#include <map>
#include <thread>

using namespace dao;

namespace {

// Every test gets its own fixture object and so its own database file. Counters start at 1 in each
// test, which is why the tests can expect exact keys.
class LogQueries : public ::testing::Test {
  protected:
    void SetUp() override {
        path_ = dir_ / "log.mdb";
        // The schema builder closes its own connection before it returns, so `db_` opens a
        // finished file.
        daotest::CreateLogDatabase(path_);
        db_.Open(path_);
    }

    // A stored query by name, else the name as SQL, with its parameters set.
    void OpenQuery(CDaoQueryDef& qd, const std::string& name,
                   const std::map<std::string, Value>& params = {}) {
        // A name that can't be opened as a stored query is used as the SQL of a query with an
        // empty name, which makes it temporary. A mistyped stored name is therefore taken for SQL
        // text.
        try {
            qd.Open(name);
        } catch (const CDaoException&) {
            qd.Create("", name);
        }
        // The query has to be open before its parameters are set, since they are looked up by name
        // in it and an unknown name throws.
        for (const auto& [n, v] : params) {
            qd.SetParamValue(n, v);
        }
    }

    // One AddNew and Update on the join query writes a row to Generic and one to Exchange_Body.
    // Machine, Component, Type and TransactionID go to the first table, Level, Title and
    // Description to the second. The linking key and ServerDateTime are left unset, so that the
    // engine has to fill them. The default client time ends in .5, which is noon.
    void AddExchange(const std::string& machine, int component, int level, const std::string& title,
                     double clientTime = 46000.5) {
        CDaoQueryDef qd(&db_);
        OpenQuery(qd, "ExchangeLog Query");
        CDaoRecordset rs(&db_);
        rs.Open(&qd, dbOpenDynaset);
        rs.AddNew();
        rs.SetFieldValue("ClientDateTime", Value(OleDate{clientTime}));
        rs.SetFieldValue("Machine", Value(machine));
        rs.SetFieldValue("Component", Value(component));
        // Type 1 is the "Exchange Log" row of the RecordType lookup table.
        rs.SetFieldValue("Type", Value(1));
        rs.SetFieldValue("TransactionID", Value(7));
        rs.SetFieldValue("Level", Value(level));
        rs.SetFieldValue("Title", Value(title));
        rs.SetFieldValue("Description", Value("described: " + title));
        rs.Update();
    }

    // Reads the count from the table definition and not through a join, so a row without its
    // partner in the other table is counted too.
    long Count(const std::string& table) {
        CDaoTableDefInfo info;
        db_.GetTableDefInfo(table, info);
        return info.m_lRecordCount;
    }

    // Adds a component and returns its counter key. The query is filtered on the same name and
    // version, so after Requery the new row is the current one, provided the pair was not there
    // before. It doesn't look for an existing row first, so call it once for each pair in a test.
    int AddComponent(const std::string& name, const std::string& version) {
        CDaoQueryDef qd(&db_);
        OpenQuery(qd, "Components Query", {{"Name", Value(name)}, {"Version", Value(version)}});
        CDaoRecordset rs(&db_);
        rs.Open(&qd);
        rs.AddNew();
        rs.SetFieldValue("ComponentName", Value(name));
        rs.SetFieldValue("ComponentVersion", Value(version));
        rs.Update();
        // Without the requery the recordset would not stand on the added row, whose key is read
        // next.
        rs.Requery();
        return rs.GetFieldValue("Component").AsLong();
    }

    // Members are destroyed in reverse order, so the database object goes before the directory
    // that holds its file.
    testsupport::TempDir dir_;
    std::string path_;
    CDaoDatabase db_;
};

TEST_F(LogQueries, FreshDatabaseHoldsTheSchemaAndLookupRows) {
    EXPECT_EQ(db_.GetTableDefCount(), 9);
    EXPECT_EQ(db_.GetQueryDefCount(), 13);
    EXPECT_EQ(db_.GetRelationCount(), 5);
    // Two record types and four severities.
    EXPECT_EQ(Count("RecordType") + Count("Exchange_Severity"), 6);
    CDaoRelationInfo rel;
    db_.GetRelationInfo("GenericExchange_Body", rel);
    EXPECT_EQ(rel.m_strTable, "Generic");
    EXPECT_EQ(rel.m_strForeignTable, "Exchange_Body");
    // The relation is stored but not enforced. Other tests rely on this when they add exchange
    // rows for component 1 while Components is empty.
    EXPECT_EQ(rel.m_lAttributes, dbRelationDontEnforce);
    ASSERT_EQ(rel.m_fields.size(), 1u);
    EXPECT_EQ(rel.m_fields[0].m_strForeignName, "Generic");

    CDaoTableDef td(&db_);
    td.Open("exchange_body"); // names without regard to case
    CDaoFieldInfo f;
    td.GetFieldInfo("ID", f);
    EXPECT_EQ(f.m_lAttributes, dbFixedField | dbAutoIncrField);
    CDaoIndexInfo pk;
    td.GetIndexInfo("PrimaryKey", pk);
    ASSERT_EQ(pk.m_fields.size(), 1u);
    // The primary key of Exchange_Body is its link to Generic, not its own counter ID. This allows
    // at most one body for each Generic row.
    EXPECT_EQ(pk.m_fields[0].m_strName, "Generic");
    EXPECT_TRUE(pk.m_bPrimary);

    CDaoRecordset severities(&db_);
    // Seek needs a table-type recordset with a current index, so both are set up first.
    severities.Open(dbOpenTable, "Exchange_Severity");
    severities.SetCurrentIndex("PrimaryKey");
    ASSERT_TRUE(severities.Seek("=", {Value(102)}));
    EXPECT_EQ(severities.GetFieldValue("Severity").AsText(), "Warning");
}

TEST_F(LogQueries, ExchangeLogQueryAddsTheGenericRowThenTheBodyWithItsKey) {
    // Taken before the first record is added, as the lower bound for the default ServerDateTime
    // checked further down.
    double before = NowLocal().days;
    AddExchange("SRV1", 1, 103, "first");
    AddExchange("SRV2", 1, 101, "second");
    EXPECT_EQ(Count("Generic"), 2);
    EXPECT_EQ(Count("Exchange_Body"), 2);

    CDaoRecordset rs(&db_);
    // Reads the tables directly instead of through the stored query, to see what was really
    // written. Both tables have an ID column, so the second one gets an alias.
    rs.Open(dbOpenDynaset,
            "SELECT Generic.ID, Generic.ServerDateTime, Exchange_Body.ID AS BodyID, "
            "Exchange_Body.Generic, Exchange_Body.Title FROM Generic INNER JOIN Exchange_Body ON "
            "Generic.ID = Exchange_Body.Generic ORDER BY Generic.ID");
    ASSERT_FALSE(rs.IsEOF());
    EXPECT_EQ(rs.GetFieldValue("ID").AsLong(), 1);
    EXPECT_EQ(rs.GetFieldValue("Generic").AsLong(), 1);
    EXPECT_EQ(rs.GetFieldValue("BodyID").AsLong(), 1); // a counter that is not the key
    EXPECT_EQ(rs.GetFieldValue("Title").AsText(), "first");
    // ServerDateTime took its default, local time now as an OLE date.
    Value server = rs.GetFieldValue("ServerDateTime");
    ASSERT_EQ(server.Type(), ValueType::Date);
    // 1.0 / 86400 is one second in days, which leaves room for rounding in the stored time.
    EXPECT_GE(server.AsDouble(), before - 1.0 / 86400);
    EXPECT_LE(server.AsDouble(), NowLocal().days + 1.0 / 86400);
    rs.MoveNext();
    EXPECT_EQ(rs.GetFieldValue("ID").AsLong(), 2);
    EXPECT_EQ(rs.GetFieldValue("Generic").AsLong(), 2);

    // The added rows are seen through the query itself, in its columns.
    CDaoQueryDef qd(&db_);
    OpenQuery(qd, "ExchangeLog Query");
    CDaoRecordset log(&db_);
    log.Open(&qd);
    // A recordset of this kind counts the records visited so far, so the count is complete only
    // after MoveLast.
    log.MoveLast();
    EXPECT_EQ(log.GetRecordCount(), 2);
    EXPECT_EQ(log.GetFieldValue("Machine").AsText(), "SRV2");
    EXPECT_EQ(log.GetFieldValue("Level").AsLong(), 101);
}

TEST_F(LogQueries, ComponentsQueryAddsOnceAndFindsWithoutRegardToCase) {
    EXPECT_EQ(AddComponent("Scanner", "7.0"), 1);
    EXPECT_EQ(AddComponent("Updater", "7.0"), 2);
    CDaoQueryDef qd(&db_);
    // Both the parameter name and the value differ in case from what is stored, and both still
    // match.
    OpenQuery(qd, "Components Query", {{"name", Value("SCANNER")}, {"Version", Value("7.0")}});
    CDaoRecordset rs(&db_);
    rs.Open(&qd);
    ASSERT_FALSE(rs.IsBOF() && rs.IsEOF());
    EXPECT_EQ(rs.GetFieldValue("Component").AsLong(), 1);
    rs.MoveNext();
    // End of file after one step shows that exactly one row matched, so "Updater" with the same
    // version was left out.
    EXPECT_TRUE(rs.IsEOF());
    // Setting a parameter that the query doesn't have throws instead of being ignored.
    EXPECT_THROW(qd.SetParamValue("NoSuchParameter", Value(1)), CDaoException);
}

TEST_F(LogQueries, TransactionIdTakenThroughSqlOverTheStoredQueryAndDeleted) {
    std::map<std::string, Value> params = {{"theServerPID", Value(4711)}, {"theServerID", Value(3)}};
    CDaoQueryDef qd(&db_);
    OpenQuery(qd, "SELECT * FROM [GetTransID query]", params); // a name that is no stored query runs as SQL
    EXPECT_TRUE(qd.IsTemporary());
    // The SQL itself names no parameter. The two come from the stored query it selects from.
    EXPECT_EQ(qd.GetParameterCount(), 2);
    CDaoRecordset rs(&db_);
    rs.Open(&qd);
    // An empty recordset is at its beginning and its end at once.
    EXPECT_TRUE(rs.IsBOF() && rs.IsEOF());
    // The row goes through two layers, the temporary query and the stored query below it, into the
    // TransactionID table.
    rs.AddNew();
    rs.SetFieldValue("Server PID", Value(4711));
    rs.SetFieldValue("ServerID", Value(3));
    rs.Update();
    rs.Requery();
    ASSERT_FALSE(rs.IsEOF());
    EXPECT_EQ(rs.GetFieldValue("TransactionID").AsLong(), 1);
    CDaoFieldInfo info;
    rs.GetFieldInfo("Server PID", info);
    // The source is traced to the base table, not to the stored query in between.
    EXPECT_EQ(info.m_strSourceTable, "TransactionID");
    EXPECT_EQ(info.m_strSourceField, "Server PID");

    CDaoQueryDef other(&db_);
    // Same process number but another server number: both conditions must hold, so nothing is
    // found.
    OpenQuery(other, "GetTransID Query", {{"theServerPID", Value(4711)}, {"theServerID", Value(4)}});
    CDaoRecordset none(&db_);
    none.Open(&other);
    EXPECT_TRUE(none.IsEOF());

    rs.Delete();
    EXPECT_EQ(Count("TransactionID"), 0);
    // The deleted row is still the current record, and reading it throws until the recordset
    // moves.
    EXPECT_THROW(rs.GetFieldValue("TransactionID"), CDaoException);
}

TEST_F(LogQueries, GetVirusQueryReadsTheQuarantinedBytesWrittenInChunks) {
    Bytes content(300000);
    for (size_t i = 0; i < content.size(); ++i) {
        // i * 7 repeats every 256 bytes, so the second term adds one for each 512. A chunk of
        // 16384 bytes thus differs by 32 from its neighbour, and swapped or repeated neighbouring
        // chunks would show.
        content[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
    }
    CDaoRecordset add(&db_);
    add.Open(dbOpenDynaset, "Viruses");
    add.AddNew();
    add.SetFieldValue("QNumber", Value("Q-0001"));
    add.SetFieldValue("VirusName", Value("EICAR"));
    add.SetFieldValue("FileName", Value("eicar.com"));
    add.SetFieldValue("Owner", Value("CN=Ann/O=Org"));
    add.SetFieldValue("Action", Value(1));
    // The field is taken after AddNew, so the chunks are appended to the new record. Update then
    // stores them with the other fields.
    CDaoFieldRef virus = add.GetField("Virus");
    for (size_t off = 0; off < content.size(); off += 16384) {
        // 300000 bytes make 18 full chunks and a last one of 5088 bytes.
        size_t n = std::min<size_t>(16384, content.size() - off);
        virus.AppendChunk(Bytes(content.begin() + off, content.begin() + off + n));
    }
    add.Update();

    CDaoQueryDef qd(&db_);
    OpenQuery(qd, "Get Virus Query", {{"TheQNumber", Value("q-0001")}});
    CDaoRecordset rs(&db_);
    rs.Open(&qd);
    ASSERT_FALSE(rs.IsEOF());
    EXPECT_EQ(rs.GetFieldValue("Virus").AsBytes(), content);
    EXPECT_EQ(rs.GetFieldValue("FileName").AsText(), "eicar.com");
    EXPECT_EQ(rs.GetField("Virus").FieldSize(), 300000);
    // Reads four bytes from offset 16384, which is where the second written chunk begins.
    EXPECT_EQ(rs.GetField("Virus").GetChunk(16384, 4),
              Bytes(content.begin() + 16384, content.begin() + 16388));
    rs.MoveNext();
    EXPECT_TRUE(rs.IsEOF());

    CDaoQueryDef display(&db_);
    OpenQuery(display, "Viruses display");
    CDaoRecordset shown(&db_);
    shown.Open(&display);
    // The eight columns are those of the stored SELECT, in its order, so DateTimeStored has index
    // 7.
    ASSERT_EQ(shown.GetFieldCount(), 8);
    CDaoFieldInfo last;
    shown.GetFieldInfo(7, last);
    EXPECT_EQ(last.m_strName, "DateTimeStored");
    EXPECT_EQ(last.m_nType, dbDate);
    // The date was never set above, so the value comes from the Now() default of the column.
    EXPECT_EQ(shown.GetFieldValue("DateTimeStored").Type(), ValueType::Date);
    EXPECT_EQ(shown.GetFieldValue("Action").AsLong(), 1);
}

TEST_F(LogQueries, TraceQueriesAddAndJoinTheirComponents) {
    int component = AddComponent("lqhost", "7.0");
    CDaoQueryDef qd(&db_);
    OpenQuery(qd, "DebugTrace Query");
    CDaoRecordset rs(&db_);
    rs.Open(&qd);
    // Two rows share transaction 5 and one has 6, which the delete by transaction below depends
    // on. One recordset takes all three adds.
    for (int tx : {5, 5, 6}) {
        rs.AddNew();
        rs.SetFieldValue("Machine", Value("SRV1"));
        rs.SetFieldValue("Component", Value(component));
        rs.SetFieldValue("TransactionID", Value(tx));
        rs.SetFieldValue("FileName", Value("queue.cpp"));
        rs.SetFieldValue("LineNo", Value(10 + tx));
        rs.SetFieldValue("TraceText", Value("text"));
        rs.Update();
    }
    EXPECT_EQ(Count("DebugTraceEx"), 3);

    CDaoQueryDef display(&db_);
    OpenQuery(display, "Display debugTrace");
    CDaoRecordset shown(&db_);
    shown.Open(&display);
    shown.MoveLast();
    EXPECT_EQ(shown.GetRecordCount(), 3);
    // The name comes from Components through the join, as the trace row holds only the component
    // number.
    EXPECT_EQ(shown.GetFieldValue("ComponentName").AsText(), "lqhost");

    CDaoQueryDef del(&db_);
    OpenQuery(del, "delete debug trans", {{"theTransaction", Value(5)}});
    del.Execute(dbFailOnError);
    // Both rows of transaction 5 go and the row of transaction 6 stays.
    EXPECT_EQ(del.GetRecordsAffected(), 2);
    EXPECT_EQ(Count("DebugTraceEx"), 1);

    CDaoQueryDef old(&db_);
    // The query deletes what is older than the date. With yesterday as the limit the row just
    // written stays, and with tomorrow it goes.
    OpenQuery(old, "delete old debugs", {{"TheDate", Value(OleDate{NowLocal().days - 1})}});
    old.Execute();
    EXPECT_EQ(Count("DebugTraceEx"), 1);
    OpenQuery(old, "delete old debugs", {{"TheDate", Value(OleDate{NowLocal().days + 1})}});
    old.Execute();
    EXPECT_EQ(Count("DebugTraceEx"), 0);
}

TEST_F(LogQueries, ExchangeViewsCountAndDeleteOldRowsOfBothTables) {
    int component = AddComponent("Scanner", "7.0");
    AddExchange("SRV1", component, 103, "one");
    // The machine name is in lower case here, so that the query by machine has to match it without
    // regard to case.
    AddExchange("srv2", component, 100, "two");
    AddExchange("SRV2", component, 102, "three");

    CDaoQueryDef display(&db_);
    OpenQuery(display, "Display Exchange Log");
    CDaoRecordset shown(&db_);
    shown.Open(&display);
    CDaoFieldInfo first;
    shown.GetFieldInfo(0, first);
    // The source of the first column is its own table, though the join starts at Components.
    EXPECT_EQ(first.m_strName, "Level");
    EXPECT_EQ(first.m_strSourceTable, "Exchange_Body");
    shown.MoveLast();
    EXPECT_EQ(shown.GetRecordCount(), 3);
    EXPECT_EQ(shown.GetFieldValue("ComponentName").AsText(), "Scanner");

    CDaoQueryDef item(&db_);
    OpenQuery(item, "Exchange item query", {{"MachineName", Value("SRV2")}});
    CDaoRecordset items(&db_);
    items.Open(&item);
    items.MoveLast();
    // Finds "srv2" and "SRV2" but not "SRV1".
    EXPECT_EQ(items.GetRecordCount(), 2);

    CDaoQueryDef count(&db_);
    OpenQuery(count, "Exchange_Body count Query");
    CDaoRecordset counted(&db_);
    counted.Open(&count);
    EXPECT_EQ(counted.GetFieldValue("Count Of Exchange_Body").AsLong(), 3);
    // A row made by Count stands for no single stored record, so it can't be edited.
    EXPECT_FALSE(counted.CanUpdate());

    // Everything older than tomorrow goes, from both tables of the join.
    CDaoQueryDef del(&db_);
    OpenQuery(del, "delete old exchange", {{"TheTime", Value(OleDate{NowLocal().days - 1})}});
    del.Execute();
    EXPECT_EQ(Count("Generic"), 3);
    OpenQuery(del, "delete old exchange", {{"TheTime", Value(OleDate{NowLocal().days + 1})}});
    del.Execute();
    EXPECT_EQ(Count("Generic"), 0);
    EXPECT_EQ(Count("Exchange_Body"), 0);
    // Components is not part of the deleting join, so its row stays.
    EXPECT_EQ(Count("Components"), 1);
}

TEST_F(LogQueries, TwoWritersOnOneFileLoseNoRecordAndMixNoKeys) {
    // Each thread opens its own connection to the same file, and no DAO object is shared between
    // them. An exception that leaves the lambda would end the whole test process.
    auto writer = [&](const std::string& machine) {
        CDaoDatabase db;
        db.Open(path_);
        for (int i = 0; i < 100; ++i) {
            CDaoRecordset rs(&db);
            rs.Open(dbOpenDynaset, "ExchangeLog Query");
            rs.AddNew();
            rs.SetFieldValue("Machine", Value(machine));
            // The title starts with the machine name, so a body joined to the other writer's
            // Generic row can be recognised: "A0" beside machine "B".
            rs.SetFieldValue("Title", Value(machine + std::to_string(i)));
            rs.Update();
        }
    };
    std::thread a(writer, "A"), b(writer, "B");
    a.join();
    b.join();
    // The counts are needed as well as the join below, because an inner join hides rows that lost
    // their partner.
    EXPECT_EQ(Count("Generic"), 200);
    EXPECT_EQ(Count("Exchange_Body"), 200);
    CDaoRecordset mixed(&db_);
    mixed.Open(dbOpenSnapshot, "SELECT Count(*) AS N FROM Generic INNER JOIN Exchange_Body ON Generic.ID = "
                               "Exchange_Body.Generic WHERE Left(Exchange_Body.Title, 1) <> Generic.Machine");
    EXPECT_EQ(mixed.GetFieldValue("N").AsLong(), 0);
}

// Adds exchange records through the join query until `count` are added (0: until killed).
int AddRecords(const std::string& path, const std::string& machine, int count) {
    // Runs as the body of a child process, where the result is all the parent sees. An exception
    // is therefore printed and turned into 1.
    try {
        CDaoDatabase db;
        db.Open(path);
        // With a count of 0 the first half of the condition is always true, so the loop never ends
        // by itself.
        for (int i = 0; count == 0 || i < count; ++i) {
            CDaoRecordset rs(&db);
            rs.Open(dbOpenDynaset, "ExchangeLog Query");
            rs.AddNew();
            rs.SetFieldValue("Machine", Value(machine));
            rs.SetFieldValue("Title", Value(machine + std::to_string(i)));
            rs.SetFieldValue("Description", Value(std::string(2000, 'd')));
            rs.Update();
        }
    } catch (const CDaoException& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}

TEST_F(LogQueries, WriterProcessesShareTheFileAndAKilledOneLeavesNoHalfRecord) {
    db_.Close(); // no connection of the test crosses the forks
    std::vector<std::unique_ptr<testsupport::ChildProcess>> writers;
    for (const char* machine : {"P", "Q"}) {
        // The machine name is captured by value, as the loop variable changes before the writers
        // are done.
        writers.push_back(std::make_unique<testsupport::ChildProcess>(
            [this, machine] { return AddRecords(path_, machine, 100); }, testsupport::SharedStreams()));
    }
    testsupport::ChildProcess killed([this] { return AddRecords(path_, "K", 0); },
                                     testsupport::SharedStreams());
    // The test process writes as well, at the same time as its children.
    EXPECT_EQ(AddRecords(path_, "T", 100), 0);
    // The two counted writers are waited for first, so the endless one competes with them until it
    // is killed.
    for (auto& w : writers) {
        EXPECT_EQ(w->Wait(), 0);
    }
    killed.Kill();

    db_.Open(path_);
    long generic = Count("Generic");
    // P, Q and T add 100 records each. How many K managed before it was killed is not known, so
    // this is only a lower bound.
    EXPECT_GE(generic, 300);
    // A record cut off between its two inserts would leave one table a row ahead of the other.
    EXPECT_EQ(Count("Exchange_Body"), generic);
    CDaoRecordset unmatched(&db_);
    unmatched.Open(
        dbOpenSnapshot,
        "SELECT Count(*) AS N FROM Generic INNER JOIN Exchange_Body ON Generic.ID = Exchange_Body.Generic "
        "WHERE Left(Exchange_Body.Title, 1) <> Generic.Machine");
    EXPECT_EQ(unmatched.GetFieldValue("N").AsLong(), 0);
    CDaoRecordset joined(&db_);
    joined.Open(dbOpenDynaset, "ExchangeLog Query");
    joined.MoveLast();
    // Each Generic row finds its body, which equal counts alone would not prove.
    EXPECT_EQ(joined.GetRecordCount(), generic);
}

} // namespace
