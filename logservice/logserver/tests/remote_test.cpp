// The log server's remote database classes driven as its queue thread drives them, against
// DaoWriter started by COM on a temporary instance: over shared memory with DaoWriter itself, and
// over streams with a server of the same library that answers only the first interface version.
#include "logcommon/extent_stream.h"
#include "logserver/ab_remote.h"
#include "testsupport/child_process.h"
#include "testsupport/files.h"
#include "testsupport/win_instance.h"
#include "dao/dao.h"
#include "winrt/registry.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <sys/stat.h>
#include <thread>

namespace {

using logcommon::CAbstractDatabase;
using logcommon::CAbstractQuery;
using logcommon::CAbstractRecordSet;
using logcommon::Variant;
using logserver::CABRemWorkspace;

// Both macros must be defined by the build. kBin holds DaoWriter and the libraries it needs,
// kTests the server that takes its place in the other modes.
const std::string kBin = TALVEX_BIN_DIR;
const std::string kTests = TALVEX_TEST_BIN_DIR;

// A directory counts as existing too, and a stat that fails for whatever reason reads as absent.
bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// The ASSERT leaves only this helper, so a caller goes on after a failure here. The size adds one
// because REG_SZ data includes its terminating null.
void SetLogDbValue(const char* name, const std::string& value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Kelvara Group\\Trisk\\Shared Components\\LogDB",
                              0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>(value.size() + 1));
    RegCloseKey(key);
}

// VT_DATE counts days from 30 December 1899 with the time of day as the fraction: 45000.5 is noon
// on 15 March 2023. It owns no memory, so nobody has to clear it.
VARIANT Date(double value) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_DATE;
    v.date = value;
    return v;
}

// The first value runs DaoWriter itself. The others pick a mode of the test server: "v1", "cut"
// and "noblocks" in this order.
enum class Server { DaoWriter, FirstVersionOnly, CutAfterAdd, RefusesBlocks };

class RemoteDatabase : public ::testing::TestWithParam<Server> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(win_.RegisterServer(kBin + "/LogProxy.so"));
        if (GetParam() == Server::DaoWriter) {
            // This run has to end with exit code 0 before the test goes on. The server that
            // answers the requests is another process, started when a test connects.
            ASSERT_EQ(testsupport::RunProcess({kBin + "/DaoWriter"}).exitCode, 0);
        } else {
            const char* mode = GetParam() == Server::FirstVersionOnly ? "v1"
                               : GetParam() == Server::CutAfterAdd    ? "cut"
                                                                      : "noblocks";
            ASSERT_EQ(
                testsupport::RunProcess({kTests + "/abremote_child_testserver", "register", mode}).exitCode,
                0);
        }
        // The library has to be named before the first request, because that request creates the
        // missing database through it.
        SetLogDbValue("SchemaDLL", kBin + "/KVGDB_INS.so");
        path_ = win_.Path("logs/log.mdb");
        CoInitialize(nullptr);
    }
    void TearDown() override {
        // The database goes before the workspace that made it, and both before COM is shut down on
        // this thread.
        db_.reset();
        workspace_.reset();
        CoUninitialize();
    }

    // Tests call this themselves instead of SetUp, so that one can set the environment the server
    // will inherit. The file at path_ need not exist yet.
    void Connect() {
        workspace_ = std::make_unique<CABRemWorkspace>();
        workspace_->Create("1f", "admin", "");
        db_.reset(workspace_->NewDatabase());
        db_->Open(path_);
    }
    // The name is either a stored query or a whole SELECT text. The caller owns the result.
    std::unique_ptr<CAbstractQuery> Query(const std::string& name) {
        return std::unique_ptr<CAbstractQuery>(db_->CreateQuery(name));
    }
    // Adds through a new query object each time and hands back the result unchecked, so tests can
    // use it for failing adds too. Only title, description and machine vary.
    HRESULT AddExchange(const std::string& title, const std::string& description = "text",
                        const std::string& machine = "SRV1") {
        auto q = Query("ExchangeLog Query");
        q->Fields().SetValue("ClientDateTime", Date(45000.5));
        q->Fields().SetString("Machine", machine.c_str());
        q->Fields().SetValue("Component", Variant(1).Get());
        q->Fields().SetValue("Type", Variant(1).Get());
        q->Fields().SetValue("Level", Variant(102).Get());
        q->Fields().SetString("Title", title.c_str());
        q->Fields().SetString("Description", description.c_str());
        return q->AddRecord();
    }
    // Read beside the writer, on a connection of our own.
    long Count(const std::string& sql) {
        dao::CDaoDatabase db;
        db.Open(path_, false, true);
        dao::CDaoRecordset set(&db);
        set.Open(dao::dbOpenSnapshot, sql);
        // Rows are counted by walking to the end, since in DAO a snapshot's record count covers
        // only the rows visited so far.
        long n = 0;
        for (; !set.IsEOF(); set.MoveNext()) {
            ++n;
        }
        return n;
    }
    dao::Value Single(const std::string& sql) {
        dao::CDaoDatabase db;
        db.Open(path_, false, true);
        dao::CDaoRecordset set(&db);
        set.Open(dao::dbOpenSnapshot, sql);
        // Without a row the value is empty, so a missing row shows up as a failed comparison and
        // not as a read past the end.
        return set.IsEOF() ? dao::Value() : set.GetFieldValue(0);
    }
    // Gives -1 for no server and also for several, so a result above 0 proves that exactly one is
    // running.
    pid_t OnlyServer() {
        std::vector<pid_t> servers = win_.StartedServers();
        return servers.size() == 1 ? servers[0] : -1;
    }
    // Gone and reaped by the runtime that started it: no such process any more.
    void WaitEnded(pid_t pid) {
        ASSERT_TRUE(testsupport::WinInstance::WaitGone(pid));
        // Signal 0 sends nothing and succeeds as long as the process entry exists, even for a
        // zombie. The 4000 turns of 5 ms end after about 20 seconds, and running out does not fail
        // the test by itself.
        for (int i = 0; i < 4000 && ::kill(pid, 0) == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    // Members are destroyed in reverse order, so the instance declared first outlives the
    // workspace and the database that work inside it.
    testsupport::WinInstance win_;
    std::string path_;
    std::unique_ptr<CABRemWorkspace> workspace_;
    std::unique_ptr<CAbstractDatabase> db_;
};

// The fixtures derived from RemoteDatabase add nothing. They exist because parameters are given
// per suite name, and each group of tests needs its own set of servers.
class EveryTransport : public RemoteDatabase {};

// The steps share one database and build on each other: the two rows added first are those the
// record set walks and the delete query removes later.
TEST_P(EveryTransport, QueueThreadOperationsEndToEnd) {
    Connect();
    pid_t server = OnlyServer();
    ASSERT_GT(server, 0) << "started on demand";
    EXPECT_EQ(workspace_->UsesSharedMemory(), GetParam() == Server::DaoWriter);

    // The first request creates the missing database (and its folder) through the schema library.
    ASSERT_EQ(AddExchange("first"), S_OK);
    ASSERT_EQ(AddExchange("second"), S_OK);
    EXPECT_EQ(Count("SELECT * FROM Generic"), 2);
    // One add writes a row to Generic and a row to Exchange_Body that refers to it, so two adds
    // must give two joined rows.
    EXPECT_EQ(Count("SELECT * FROM Generic INNER JOIN Exchange_Body ON Generic.ID = Exchange_Body.Generic "
                    "WHERE Generic.Machine = 'SRV1'"),
              2);

    // A component is added once: looked up, added when missing, found afterwards.
    auto lookup = Query("Components Query");
    lookup->Parameters().SetString("Name", "scanner");
    lookup->Parameters().SetString("Version", "2.1");
    // An id is above 0, so -7 can only be left over: a lookup without a row must not touch the
    // variable.
    int32_t component = -7;
    EXPECT_FALSE(lookup->LookupValue("Component", component)) << "S_FALSE: no row";
    EXPECT_EQ(component, -7);
    lookup->Fields().SetString("ComponentName", "scanner");
    lookup->Fields().SetString("ComponentVersion", "2.1");
    // One query object serves both sides: its parameters select, its fields fill the new row. The
    // parameters stay set, so the lookup after the add needs no new ones.
    int32_t added = lookup->AddRecordGetValue("Component");
    EXPECT_GT(added, 0);
    EXPECT_TRUE(lookup->LookupValue("Component", component));
    EXPECT_EQ(component, added);
    EXPECT_EQ(Count("SELECT * FROM Components"), 1);

    // A transaction id is taken and its row deleted again.
    auto trans = Query("SELECT * FROM [GetTransID query]");
    trans->Parameters().SetValue("theServerID", Variant(3).Get());
    trans->Parameters().SetValue("theServerPID", Variant(4242).Get());
    trans->Fields().SetValue("ServerID", Variant(3).Get());
    trans->Fields().SetValue("Server PID", Variant(4242).Get());
    int32_t id = trans->AddRecordGetValue("TransactionID");
    EXPECT_GT(id, 0);
    EXPECT_EQ(Count("SELECT * FROM TransactionID"), 1);
    EXPECT_EQ(trans->DeleteRecords(), S_OK);
    EXPECT_EQ(Count("SELECT * FROM TransactionID"), 0);

    // The delete queries delete what they name.
    for (int t : {id, id, id + 1}) {
        auto trace = Query("DebugTrace Query");
        trace->Fields().SetValue("TransactionID", Variant(t).Get());
        trace->Fields().SetString("TraceText", "line");
        ASSERT_EQ(trace->AddRecord(), S_OK);
    }
    auto deleteTrans = Query("delete debug trans");
    deleteTrans->Parameters().SetValue("theTransaction", Variant(id).Get());
    EXPECT_EQ(deleteTrans->Execute(), S_OK);
    // Three rows went in, two under id and one under id + 1. This count shows that two are gone,
    // the next that the one left is the neighbour.
    EXPECT_EQ(Count("SELECT * FROM DebugTraceEx"), 1);
    EXPECT_EQ(Count("SELECT * FROM DebugTraceEx WHERE TransactionID = " + std::to_string(id + 1)), 1);

    // A record set: opened with its parameters, positioned, updated.
    auto items = Query("Exchange item query");
    items->Parameters().SetString("MachineName", "SRV1");
    std::unique_ptr<CAbstractRecordSet> set(items->OpenRecordSet());
    set->Requery();
    ASSERT_GE(set->Values().Find("Title"), 0);
    EXPECT_EQ(set->Values().Get("Title").GetValue().Get().vt, VT_BSTR);
    // Move is relative: from the first row this reaches the second. Update then writes to the
    // current row alone, so only one title may change.
    EXPECT_TRUE(set->Move(1));
    set->Values().SetString("Title", "renamed");
    EXPECT_EQ(set->Update(), S_OK);
    EXPECT_TRUE(set->Close());
    set.reset();
    EXPECT_EQ(Count("SELECT * FROM Exchange_Body WHERE Title = 'renamed'"), 1);

    auto deleteOld = Query("delete old exchange");
    deleteOld->Parameters().SetValue("TheTime", Date(2958465.0)); // the last day OLE dates reach
    EXPECT_EQ(deleteOld->Execute(), S_OK);
    // Both rows carry 45000.5, which is before the limit of 2958465, so both go and their Generic
    // rows with them.
    EXPECT_EQ(Count("SELECT * FROM Exchange_Body"), 0);
    EXPECT_EQ(Count("SELECT * FROM Generic"), 0);

    // A Viruses row takes 5 MB from an extent file through a data property.
    std::string extent(5 * 1024 * 1024 + 100, '\0');
    // i * 31 alone repeats every 256 bytes. Adding the page number shifts each 4096-byte page, so
    // byte 0 is 0 but byte 4096 is 1, and a page written at its neighbour's place is noticed.
    for (size_t i = 0; i < extent.size(); ++i) {
        extent[i] = static_cast<char>(i * 31 + i / 4096);
    }
    ASSERT_TRUE(testsupport::WriteWholeFile(win_.Path("extent0.qtn"), extent));
    auto virus = Query("SELECT * FROM Viruses");
    virus->Fields().SetString("QNumber", "Q-1");
    virus->Fields().SetString("VirusName", "EICAR");
    // The property names the file, the offset 100 and the length. The file is just 100 bytes
    // longer than the length, so reading from its start would give wrong bytes, not a short read.
    virus->Fields().Add(logcommon::CGeneralProperty(
        logcommon::CDataProperty("Virus", win_.Path("extent0.qtn"), 100, 5 * 1024 * 1024)));
    ASSERT_EQ(virus->AddRecord(), S_OK);
    dao::Value blob = Single("SELECT Virus FROM Viruses WHERE QNumber = 'Q-1'");
    ASSERT_EQ(blob.Type(), dao::ValueType::Binary);
    ASSERT_EQ(blob.AsBytes().size(), 5u * 1024 * 1024);
    EXPECT_TRUE(std::equal(blob.AsBytes().begin(), blob.AsBytes().end(),
                           reinterpret_cast<const uint8_t*>(extent.data()) + 100));

    // Released: DaoWriter ends.
    db_.reset();
    workspace_->Close();
    EXPECT_TRUE(testsupport::WinInstance::WaitGone(server));
}

TEST_P(EveryTransport, RequestsAboveTheBlockTravelWhole) {
    Connect();
    // An array's estimate is its size: above the block's 50000 bytes it takes an overflow block; a
    // text longer than its estimate of 1000 bytes as well.
    SAFEARRAY* bytes = SafeArrayCreateVector(VT_UI1, 0, 60000);
    for (ULONG i = 0; i < 60000; ++i) {
        static_cast<uint8_t*>(bytes->pvData)[i] = static_cast<uint8_t>(i % 251);
    }
    VARIANT array;
    VariantInit(&array);
    array.vt = VT_ARRAY | VT_UI1;
    array.parray = bytes;
    auto virus = Query("SELECT * FROM Viruses");
    virus->Fields().SetString("QNumber", "Q-2");
    virus->Fields().SetValue("Virus", array);
    // The variant owns the array, so this frees the 60000 bytes. The add below therefore depends
    // on the field having its own copy.
    VariantClear(&array);
    ASSERT_EQ(virus->AddRecord(), S_OK);
    EXPECT_EQ(Single("SELECT Virus FROM Viruses WHERE QNumber = 'Q-2'").AsBytes().size(), 60000u);

    std::string description(120000, 'd');
    // A single different character at the very end shows whether the tail arrived in its place.
    description.back() = 'e';
    ASSERT_EQ(AddExchange("long", description), S_OK);
    EXPECT_EQ(Single("SELECT Description FROM Exchange_Body WHERE Title = 'long'").AsText(), description);
}

TEST_P(EveryTransport, ErrorsComeBackAsTheirResults) {
    ::setenv("TALVEX_DAO_MAX_BYTES", "400000", 1); // read by the server when it opens the database
    // Connecting starts the server, which inherits the variable set above. It is removed right
    // afterwards so that servers started later do not get the small limit.
    Connect();
    ::unsetenv("TALVEX_DAO_MAX_BYTES");
    // 3163: a machine name longer than its 50 characters.
    EXPECT_EQ(AddExchange("t", "d", std::string(51, 'm')), E_UNEXPECTED);
    auto sql = Query("DELETE FROM NoSuchTable");
    // Any failure will do here, no particular code is asked for. The adds below show that requests
    // are still answered after both errors.
    EXPECT_NE(sql->Execute(), S_OK);

    // Full: 0x80040200, the file moved to base0.mdb, and a new database at the next request.
    HRESULT hr = S_OK;
    // Twenty descriptions of 20000 characters reach 400000 bytes even at one byte each, so the 200
    // turns are only a guard against a limit that never takes effect.
    for (int i = 0; i < 200 && hr == S_OK; ++i) {
        hr = AddExchange("fill", std::string(20000, 'x'));
    }
    ASSERT_EQ(hr, logcommon::kDatabaseFull);
    EXPECT_TRUE(Exists(win_.Path("logs/log0.mdb")));
    // Read after the failed add and before the next one, because the new connection is made by the
    // next call, not by the error.
    const uint32_t generation = workspace_->Generation();
    EXPECT_EQ(AddExchange("after"), S_OK);
    EXPECT_EQ(workspace_->Generation(), generation + 1) << "a full database makes the next call connect anew";
    // The fill rows left with the moved file, so the new database holds just the row added after
    // it.
    EXPECT_EQ(Count("SELECT * FROM Exchange_Body"), 1);
}

// The last argument names the instances. GoogleTest accepts only letters, digits and underscores
// there, and each name must be unique within the suite.
INSTANTIATE_TEST_SUITE_P(Transports, EveryTransport,
                         ::testing::Values(Server::DaoWriter, Server::FirstVersionOnly),
                         [](const auto& info) {
                             return info.param == Server::DaoWriter
                                        ? std::string("SharedMemory")
                                        : std::string("StreamsOfAFirstVersionServer");
                         });

class Connection : public RemoteDatabase {};

TEST_P(Connection, The2002ndCallReconnectsAndOlderRecordSetsRestart) {
    Connect();
    for (const char* t : {"a", "b", "c"}) {
        ASSERT_EQ(AddExchange(t), S_OK); // calls 1-3
    }
    pid_t first = OnlyServer();
    auto items = Query("SELECT * FROM Exchange_Body ORDER BY ID");
    std::unique_ptr<CAbstractRecordSet> set(items->OpenRecordSet());
    set->Requery();            // 4
    ASSERT_TRUE(set->Move(2)); // 5
    auto lookup = Query("Components Query");
    lookup->Parameters().SetString("Name", "x");
    lookup->Parameters().SetString("Version", "y");
    int32_t value = 0;
    // Three adds, the Requery and the Move make 5 calls, and 1996 lookups bring the count to 2001.
    // Creating a query or opening a record set is not counted. A call added to this test moves the
    // boundary.
    for (int call = 6; call <= 2001; ++call) {
        ASSERT_FALSE(lookup->LookupValue("Component", value));
    }
    EXPECT_EQ(workspace_->Generation(), 1u);
    EXPECT_EQ(OnlyServer(), first);

    // The 2002nd call lets the first DaoWriter go, connects anew, re-creates the workspace and
    // reopens the record set at its first row before it moves.
    ASSERT_TRUE(set->Move(1));
    EXPECT_EQ(workspace_->Generation(), 2u);
    EXPECT_TRUE(testsupport::WinInstance::WaitGone(first));
    pid_t second = OnlyServer();
    EXPECT_GT(second, 0);
    EXPECT_NE(second, first);
    Variant title = set->Values().Get("Title").GetValue();
    ASSERT_EQ(title.Get().vt, VT_BSTR);
    // The set stood on "c" before the reconnect. Restarted at "a", one step gives "b"; had it kept
    // its place, the step would have led past the last row.
    EXPECT_EQ(std::u16string(title.Get().bstrVal), u"b");
    EXPECT_EQ(AddExchange("d"), S_OK);
    EXPECT_TRUE(set->Close());
}

TEST_P(Connection, AKilledDaoWriterIsReplacedAtTheNextCall) {
    Connect();
    ASSERT_EQ(AddExchange("before"), S_OK);
    pid_t first = OnlyServer();
    ASSERT_GT(first, 0);
    ::kill(first, SIGKILL);
    // The signal returns before the process is gone. Waiting makes sure that the next add meets a
    // dead server and not one still going down.
    WaitEnded(first);
    EXPECT_EQ(AddExchange("after"), S_OK);
    pid_t second = OnlyServer();
    EXPECT_GT(second, 0);
    EXPECT_NE(second, first);
    // The row written before the kill has to be there as well: only the process is replaced, the
    // database stays.
    EXPECT_EQ(Count("SELECT * FROM Exchange_Body"), 2);
}

TEST_P(Connection, IdleConnectionIsReleasedAndTheNextCallReconnects) {
    Connect();
    ASSERT_EQ(AddExchange("one"), S_OK);
    pid_t first = OnlyServer();
    workspace_->OnIdle();
    EXPECT_TRUE(workspace_->Connected()) << "used just now";
    ::setenv("TALVEX_LOG_WAIT_DIVISOR", "60000", 1); // a minute becomes a millisecond
    // The running server cannot see a variable set this late, so it is the wait in this process
    // that shrinks: 60000 ms divided by 60000 is 1 ms, and 5 ms is past it.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    workspace_->OnIdle();
    ::unsetenv("TALVEX_LOG_WAIT_DIVISOR");
    EXPECT_FALSE(workspace_->Connected());
    EXPECT_TRUE(testsupport::WinInstance::WaitGone(first));
    EXPECT_EQ(AddExchange("two"), S_OK);
    EXPECT_EQ(workspace_->Generation(), 2u);
    EXPECT_EQ(Count("SELECT * FROM Exchange_Body"), 2);
}

INSTANTIATE_TEST_SUITE_P(DaoWriter, Connection, ::testing::Values(Server::DaoWriter),
                         [](const auto&) { return std::string("SharedMemory"); });

class CutReply : public RemoteDatabase {};

TEST_P(CutReply, AKeyedAddWhoseReplyTheKillCutOffLeavesOneRow) {
    Connect();
    ASSERT_EQ(AddExchange("plain"), S_OK);
    pid_t first = OnlyServer();
    // Each call builds a new query with the same content and the same key, so the key is all that
    // ties a repeat to the first attempt.
    auto keyed = [&] {
        auto q = Query("ExchangeLog Query");
        q->Fields().SetString("Machine", "SPOOL");
        q->Fields().SetString("Title", "spooled");
        logcommon::CAbstractQuery::RecordKey key{};
        key.fill(0x5A);
        q->SetKey(key);
        return q->AddRecord();
    };
    // Written only now, so that the plain add above still gets its reply. The file is empty: its
    // presence is the signal.
    ASSERT_TRUE(testsupport::WriteWholeFile(win_.Path("cut-after-add"), ""));
    HRESULT cut = keyed();
    // This result leaves open whether the row was written. The sender can only try again, and the
    // key has to tell the repeat from a new record.
    EXPECT_EQ(cut, RPC_S_CALL_FAILED_HR) << "the server ended during the call";
    WaitEnded(first);
    // The spool sends the record again with its key: the new DaoWriter adds nothing.
    EXPECT_EQ(keyed(), S_OK);
    // The first repeat met a server that had not seen the key itself, this one meets the same
    // server again. Both must count as done, so the key has to be known beyond the process that
    // wrote the row.
    EXPECT_EQ(keyed(), S_OK);
    EXPECT_NE(OnlyServer(), first);
    EXPECT_EQ(Count("SELECT * FROM Generic WHERE Machine = 'SPOOL'"), 1);
    EXPECT_EQ(Count("SELECT * FROM Exchange_Body WHERE Title = 'spooled'"), 1);
}

class RefusedBlocks : public RemoteDatabase {};

TEST_P(RefusedBlocks, ASecondVersionServerThatRefusesTheBlocksIsUsedThroughStreams) {
    Connect();
    // Checked before any request is sent: the change to streams is settled while connecting.
    EXPECT_FALSE(workspace_->UsesSharedMemory());
    // 70000 characters are more than the 50000 bytes of a block, so the streams are tried with a
    // request that would have needed an overflow block.
    ASSERT_EQ(AddExchange("through streams", std::string(70000, 's')), S_OK);
    EXPECT_EQ(Count("SELECT * FROM Exchange_Body WHERE Title = 'through streams'"), 1);
}

INSTANTIATE_TEST_SUITE_P(RefusingServer, RefusedBlocks, ::testing::Values(Server::RefusesBlocks),
                         [](const auto&) { return std::string("Streams"); });

INSTANTIATE_TEST_SUITE_P(CuttingServer, CutReply, ::testing::Values(Server::CutAfterAdd),
                         [](const auto&) { return std::string("SharedMemory"); });

} // namespace
