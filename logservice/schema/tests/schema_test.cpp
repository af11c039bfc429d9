// The schema library: the database it makes, its check, the installer's action and registration.
#include "dao/dao.h"
#include "testsupport/child_process.h"
#include "testsupport/files.h"
#include "testsupport/win_instance.h"
#include "winrt/libloader.h"
#include "winrt/registry.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

namespace {

using namespace dao;

// The fixture loads this library into the test process, while registration and the installer's
// action are handed its path.
const std::string kLibrary = std::string(TALVEX_BIN_DIR) + "/KVGDB_INS.so";
const std::string kMsiAction = std::string(TALVEX_BIN_DIR) + "/msiaction";
const WCHAR kLogDbKey[] = u"Software\\Kelvara Group\\Trisk\\Shared Components\\LogDB";

// Each byte is widened on its own, without decoding UTF-8, so a path with other characters would
// come out wrong.
std::u16string Wide(const std::string& text) {
    return std::u16string(text.begin(), text.end()); // the tests' paths are ASCII
}

bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// The registry's DefaultDatabase, "" when unset.
std::string DefaultDatabase() {
    HKEY key = nullptr;
    // A key that does not exist counts as an unset value, so a test can ask for the default before
    // anything has written it.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kLogDbKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return {};
    }
    WCHAR value[600] = {};
    // The size is in bytes, not characters: it goes in as the room in the buffer and comes back as
    // the length of the stored value.
    DWORD size = sizeof(value);
    DWORD type = 0;
    LSTATUS status =
        RegQueryValueExW(key, u"DefaultDatabase", nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) {
        return {};
    }
    // The checks hold the writer to a well-formed string value. "/srv/chosen.mdb" has 15
    // characters, so it is stored as (15 + 1) * 2 = 32 bytes and value[32 / 2 - 1], which is
    // value[15], must be the terminator.
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(size % 2, 0u);
    EXPECT_EQ(value[size / 2 - 1], u'\0') << "the terminator is stored";
    std::u16string wide(value);
    return std::string(wide.begin(), wide.end());
}

// Returns void because ASSERT_EQ leaves the function with a plain return. A failure here ends only
// this helper; the calling test is marked as failed but runs on.
void SetDefaultDatabase(const std::string& path) {
    HKEY key = nullptr;
    ASSERT_EQ(
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, kLogDbKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    std::u16string wide = Wide(path);
    // The byte count includes the terminator, which DefaultDatabase() insists on when it reads the
    // value back.
    RegSetValueExW(key, u"DefaultDatabase", 0, REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()),
                   static_cast<DWORD>((wide.size() + 1) * 2));
    RegCloseKey(key);
}

// Loads the library anew for each test and calls its exports through pointers, as a client without
// an import library would. The tests share no database: each makes its own under win_ and reads
// the library's reports from debug.log there.
class SchemaLibrary : public ::testing::Test {
  protected:
    void SetUp() override {
        module_ = LoadLibraryA(kLibrary.c_str());
        ASSERT_NE(module_, nullptr);
        create_ = reinterpret_cast<BOOL (*)(const WCHAR*)>(GetProcAddress(module_, "DoCreateDatabase"));
        check_ = reinterpret_cast<BOOL (*)(const WCHAR*)>(GetProcAddress(module_, "DoCheckDatabase"));
        ASSERT_NE(create_, nullptr);
        ASSERT_NE(check_, nullptr);
        // These two are only checked for presence here. The tests reach them from outside, through
        // the msiaction program and through RegisterServer.
        ASSERT_NE(GetProcAddress(module_, "CreateDatabase"), nullptr);
        ASSERT_NE(GetProcAddress(module_, "DllRegisterServer"), nullptr);
    }
    void TearDown() override {
        // GoogleTest runs TearDown even after a fatal failure in SetUp, so the module may never
        // have been loaded.
        if (module_) {
            FreeLibrary(module_);
        }
    }
    // The temporary wide string lives until the end of the full expression, so the pointer stays
    // valid for the whole call but not beyond it.
    BOOL Create(const std::string& path) { return create_(Wide(path).c_str()); }
    BOOL Check(const std::string& path) { return check_(Wide(path).c_str()); }
    std::string Messages() { return testsupport::ReadWholeFile(win_.Path("debug.log")); }

    testsupport::WinInstance win_;
    HMODULE module_ = nullptr;
    BOOL (*create_)(const WCHAR*) = nullptr;
    BOOL (*check_)(const WCHAR*) = nullptr;
};

// Counts by stepping through the snapshot to its end, so the result does not depend on a record
// count that the set may not have completed yet.
long CountRows(CDaoDatabase& db, const std::string& sql) {
    CDaoRecordset set(&db);
    set.Open(dbOpenSnapshot, sql);
    long rows = 0;
    for (; !set.IsEOF(); set.MoveNext()) {
        ++rows;
    }
    return rows;
}

// The folders a and b do not exist beforehand, so creation has to make them. No default is set
// either, which is the case in which Create records its own path.
TEST_F(SchemaLibrary, ANewDatabaseHoldsTheWholeSchemaAndBecomesTheDefault) {
    const std::string path = win_.Path("a/b/log.mdb");
    ASSERT_TRUE(Create(path)) << Messages();
    EXPECT_EQ(Messages(), "") << "nothing reported";
    EXPECT_TRUE(Check(path));
    EXPECT_EQ(DefaultDatabase(), path);

    CDaoDatabase db;
    db.Open(path);
    // Creation and the check walk the same descriptor lists, so an entry lost from a list would
    // escape both. These fixed counts notice it and have to change along with the lists.
    EXPECT_EQ(db.GetTableDefCount(), 9);
    EXPECT_EQ(db.GetQueryDefCount(), 13);
    EXPECT_EQ(db.GetRelationCount(), 5);
    CDaoRelationInfo relation;
    db.GetRelationInfo("DebugTraceGeneric", relation, AFX_DAO_ALL_INFO);
    EXPECT_EQ(relation.m_strTable, "DebugTraceOld");
    EXPECT_EQ(relation.m_strForeignTable, "Generic");
    EXPECT_EQ(relation.m_lAttributes, dbRelationDontEnforce);
    // The rows counted here were inserted by the creation itself; the test has added none yet.
    EXPECT_EQ(CountRows(db, "SELECT * FROM RecordType"), 2);
    EXPECT_EQ(CountRows(db, "SELECT * FROM Exchange_Severity WHERE Severity = 'Information' AND ID = 103"),
              1);
    EXPECT_EQ(CountRows(db, "SELECT * FROM Exchange_Severity"), 4);

    CDaoTableDef transactions(&db);
    transactions.Open("TransactionID");
    CDaoFieldInfo field;
    transactions.GetFieldInfo("Server PID", field);
    EXPECT_EQ(field.m_nType, dbLong);
    CDaoTableDef viruses(&db);
    viruses.Open("Viruses");
    viruses.GetFieldInfo("FileName", field);
    EXPECT_EQ(field.m_lSize, 250);

    // Rows without their time take Now().
    const double before = NowLocal().days;
    db.Execute("INSERT INTO Generic (Machine, Component, Type) VALUES ('srv', 1, 1)");
    db.Execute("INSERT INTO DebugTraceEx (TraceText) VALUES ('x')");
    db.Execute("INSERT INTO Viruses (QNumber) VALUES ('Q1')");
    // The alias T lets one loop read columns with different names. Dates are counted in days, so
    // the tolerance 1.0 / 24 / 60 is one minute.
    for (const char* sql :
         {"SELECT ServerDateTime AS T FROM Generic", "SELECT ServerDateTime AS T FROM DebugTraceEx",
          "SELECT DateTimeStored AS T FROM Viruses"}) {
        CDaoRecordset set(&db);
        set.Open(dbOpenSnapshot, sql);
        ASSERT_FALSE(set.IsEOF()) << sql;
        EXPECT_NEAR(set.GetFieldValue("T").AsDouble(), before, 1.0 / 24 / 60) << sql;
    }
}

// Every stored query runs with its parameters on a new database.
TEST_F(SchemaLibrary, EveryStoredQueryRunsWithItsParameters) {
    const std::string path = win_.Path("log.mdb");
    ASSERT_TRUE(Create(path));
    CDaoDatabase db;
    db.Open(path);
    // These rows are what the selects below look for, so their values and the parameters in the
    // table must be changed together.
    db.Execute("INSERT INTO Components (ComponentName, ComponentVersion) VALUES ('Scanner', '1.0')");
    db.Execute("INSERT INTO TransactionID ([Server PID], ServerID) VALUES (77, 3)");
    db.Execute("INSERT INTO Viruses (QNumber, VirusName) VALUES ('Q7', 'EICAR')");
    {
        // Adds the exchange entry through the stored query itself, which shows that its record set
        // can be updated and not only read. The block closes the set and the query before the
        // other statements run.
        CDaoQueryDef add(&db);
        add.Open("ExchangeLog Query");
        CDaoRecordset set(&db);
        set.Open(&add);
        set.AddNew();
        set.SetFieldValue("Machine", Value("SRV1"));
        set.SetFieldValue("Component", Value(1));
        set.SetFieldValue("Type", Value(1));
        set.SetFieldValue("TransactionID", Value(5));
        set.SetFieldValue("ClientDateTime", Value(OleDate{40000}));
        set.SetFieldValue("Level", Value(101));
        set.SetFieldValue("Title", Value("title"));
        set.SetFieldValue("Description", Value("text"));
        set.Update();
    }
    db.Execute("INSERT INTO DebugTraceEx (TraceText, TransactionID, Component) VALUES ('t', 9, 1)");

    struct Case {
        const char* query;
        std::vector<std::pair<const char*, Value>> params;
        long rows;
    };
    // The component is stored as 'Scanner' and asked for as 'scanner', so the match must ignore
    // case. "Exchange item query" runs twice, with the stored machine and with another, to show
    // that its parameter really filters.
    const std::vector<Case> selects = {
        {"Get Virus Query", {{"TheQNumber", Value("Q7")}}, 1},
        {"Viruses display", {}, 1},
        {"Components Query", {{"Name", Value("scanner")}, {"Version", Value("1.0")}}, 1},
        {"DebugTrace Query", {}, 1},
        {"Display debugTrace", {}, 1},
        {"Display Exchange Log", {}, 1},
        {"Exchange item query", {{"MachineName", Value("SRV1")}}, 1},
        {"Exchange item query", {{"MachineName", Value("other")}}, 0},
        {"Exchange_Body count Query", {}, 1},
        {"GetTransID Query", {{"theServerPID", Value(77)}, {"theServerID", Value(3)}}, 1},
        {"ExchangeLog Query", {}, 1},
    };
    for (const Case& c : selects) {
        CDaoQueryDef def(&db);
        def.Open(c.query);
        for (const auto& [name, value] : c.params) {
            def.SetParamValue(name, value);
        }
        CDaoRecordset set(&db);
        set.Open(&def);
        long rows = 0;
        for (; !set.IsEOF(); set.MoveNext()) {
            ++rows;
        }
        EXPECT_EQ(rows, c.rows) << c.query;
    }
    // The order matters. The first delete removes the only debug row, the one with transaction 9,
    // so the second finds 0 rows although its date would cover it. Tomorrow's date makes the
    // exchange row stored just now count as old, so the third removes 1.
    const std::vector<Case> deletes = {
        {"delete debug trans", {{"theTransaction", Value(9)}}, 1},
        {"delete old debugs", {{"TheDate", Value(OleDate{NowLocal().days + 1})}}, 0},
        {"delete old exchange", {{"TheTime", Value(OleDate{NowLocal().days + 1})}}, 1},
    };
    for (const Case& c : deletes) {
        CDaoQueryDef def(&db);
        def.Open(c.query);
        for (const auto& [name, value] : c.params) {
            def.SetParamValue(name, value);
        }
        def.Execute();
        EXPECT_EQ(def.GetRecordsAffected(), c.rows) << c.query;
    }
    // The exchange entry added through the query was the only one, so deleting it must leave
    // neither table with a row.
    EXPECT_EQ(CountRows(db, "SELECT * FROM Generic"), 0);
    EXPECT_EQ(CountRows(db, "SELECT * FROM Exchange_Body"), 0);
}

TEST_F(SchemaLibrary, AnExistingFileGivesFalseAndIsLeftAlone) {
    const std::string garbage = win_.Path("garbage.mdb");
    ASSERT_TRUE(testsupport::WriteWholeFile(garbage, "not a database"));
    EXPECT_FALSE(Create(garbage));
    EXPECT_EQ(testsupport::ReadWholeFile(garbage), "not a database");
    EXPECT_EQ(DefaultDatabase(), "");
    // Only the prefix is compared, because the rest is the text of the exception.
    EXPECT_NE(Messages().find("Couldn't create database--Exception: "), std::string::npos) << Messages();

    const std::string made = win_.Path("made.mdb");
    ASSERT_TRUE(Create(made));
    {
        // The block closes the database, so the second Create meets a finished file that nobody
        // holds open.
        CDaoDatabase db;
        db.Open(made);
        db.Execute("INSERT INTO Components (ComponentName) VALUES ('kept')");
    }
    // Even a good database of this schema gives FALSE here. The installer's action differs: it
    // reports success for one.
    EXPECT_FALSE(Create(made));
    CDaoDatabase db;
    db.Open(made);
    EXPECT_EQ(CountRows(db, "SELECT * FROM Components WHERE ComponentName = 'kept'"), 1);
}

// Create fills the default only when none is set, as the first test shows; a value already chosen
// stays.
TEST_F(SchemaLibrary, AClientsDatabaseNeverReplacesTheChosenDefault) {
    SetDefaultDatabase("/srv/chosen.mdb");
    ASSERT_TRUE(Create(win_.Path("client.mdb")));
    EXPECT_EQ(DefaultDatabase(), "/srv/chosen.mdb");
}

TEST_F(SchemaLibrary, TheCheckFindsWhatIsMissing) {
    EXPECT_FALSE(Check(win_.Path("missing.mdb")));
    EXPECT_EQ(Messages(), "") << "a missing file is no report";

    struct Case {
        const char* what;
        void (*remove)(CDaoDatabase&);
    };
    // The lambdas capture nothing, which is what lets them convert to the plain function pointer
    // in Case.
    const Case cases[] = {
        {"query", [](CDaoDatabase& db) { db.DeleteQueryDef("delete old exchange"); }},
        {"relation", [](CDaoDatabase& db) { db.DeleteRelation("DebugTraceGeneric"); }},
        {"table", [](CDaoDatabase& db) { db.DeleteTableDef("TransactionID"); }},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Every case needs a fresh file name, check0.mdb, check1.mdb and so on, since Create
        // refuses a file that exists.
        const std::string path = win_.Path("check" + std::to_string(n++) + ".mdb");
        ASSERT_TRUE(Create(path));
        // The check must pass before the removal; otherwise the FALSE below would not prove that
        // the missing object caused it.
        ASSERT_TRUE(Check(path));
        {
            CDaoDatabase db;
            db.Open(path);
            c.remove(db);
        }
        EXPECT_FALSE(Check(path)) << c.what;
    }
    const std::string garbage = win_.Path("garbage.mdb");
    ASSERT_TRUE(testsupport::WriteWholeFile(garbage, "not a database"));
    EXPECT_FALSE(Check(garbage));
    EXPECT_NE(Messages().find("Couldn't open database--Exception: "), std::string::npos);
}

TEST_F(SchemaLibrary, PathsOf260CharactersOrMoreAreRefusedNotCut) {
    std::string path = win_.Root() + "/";
    // Fills the path to exactly 259 characters, which with the terminator makes 260. With a root
    // and slash of 21 characters, for example, 259 - 21 - 4 = 234 times 'x' and then ".mdb" are
    // added.
    path += std::string(259 - path.size() - 4, 'x') + ".mdb";
    ASSERT_EQ(path.size(), 259u);
    EXPECT_TRUE(Create(path));
    std::string longer = path;
    // The extra character goes in before ".mdb", so the path has 260 characters and still ends
    // like a database name.
    longer.insert(longer.size() - 4, "y");
    EXPECT_FALSE(Create(longer));
    EXPECT_FALSE(Exists(longer));
    // This is the name a truncating copy would have produced, ending in ".md"; it must not exist
    // either.
    EXPECT_FALSE(Exists(longer.substr(0, 259)));
    EXPECT_FALSE(Check(longer));
}

TEST_F(SchemaLibrary, AFolderThatCannotBeMadeEndsTheCreation) {
    // A plain file stands where the path needs a folder, so file/sub cannot be made whatever the
    // user's rights are.
    ASSERT_TRUE(testsupport::WriteWholeFile(win_.Path("file"), "x"));
    EXPECT_FALSE(Create(win_.Path("file/sub/log.mdb")));
    EXPECT_EQ(DefaultDatabase(), "");
}

TEST_F(SchemaLibrary, RegistrationMakesTheTestDatabaseAndLeavesTheDefault) {
    SetDefaultDatabase("/srv/chosen.mdb");
    ASSERT_TRUE(win_.RegisterServer(kLibrary));
    EXPECT_TRUE(Check(win_.Path("logtest.mdb")));
    EXPECT_EQ(DefaultDatabase(), "/srv/chosen.mdb");
    EXPECT_TRUE(win_.RegisterServer(kLibrary)) << "a second registration finds the database good";
}

// Runs the action in a child process instead of through the loaded library. The fixture's own
// module stays loaded so that Check can judge the result.
class InstallerAction : public SchemaLibrary {
  protected:
    void SetUp() override {
        SchemaLibrary::SetUp();
        // The child inherits this process's environment, so the variable must be set before Run
        // and removed afterwards, or later tests in the process would see it too.
        setenv("TALVEX_LOG_WAIT_DIVISOR", "60000", 1);
    }
    void TearDown() override {
        unsetenv("TALVEX_LOG_WAIT_DIVISOR");
        SchemaLibrary::TearDown();
    }
    testsupport::ProcessResult Run(const std::vector<std::string>& properties) {
        // The program takes the library, the name of the export and then the properties, each as
        // NAME=value.
        std::vector<std::string> argv = {kMsiAction, kLibrary, "CreateDatabase"};
        argv.insert(argv.end(), properties.begin(), properties.end());
        return testsupport::RunProcess(argv);
    }
};

TEST_F(InstallerAction, CreatesTheDatabaseNamedThroughAnotherProperty) {
    SetDefaultDatabase("/srv/old.mdb");
    const std::string folder = win_.Path("Program Files/Talvex/");
    // The folder already ends with a slash, so replacing <INSTALLDIR> gives the complete path
    // without a separator in the second property.
    auto run = Run({"INSTALLDIR=" + folder, "DBINSTALLNAME=<INSTALLDIR>log.mdb"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output, "result 0\n");
    EXPECT_TRUE(Check(folder + "log.mdb"));
    EXPECT_EQ(DefaultDatabase(), folder + "log.mdb") << "the installer's choice is the default";
    // An existing database of this schema is success too.
    EXPECT_EQ(Run({"INSTALLDIR=" + folder, "DBINSTALLNAME=<INSTALLDIR>log.mdb"}).exitCode, 0);
}

TEST_F(InstallerAction, FailsWhenNoDatabaseOfTheSchemaIsThere) {
    ASSERT_TRUE(testsupport::WriteWholeFile(win_.Path("garbage.mdb"), "not a database"));
    struct Case {
        std::vector<std::string> properties;
        const char* why;
    };
    const std::string root = win_.Root();
    // The last case has A and B naming each other, so the replacement must give up by itself
    // instead of going round forever.
    const Case cases[] = {
        {{"DBINSTALLNAME=" + root + "/garbage.mdb"}, "a file that is no database"},
        {{}, "no name"},
        {{"DBINSTALLNAME=" + root + "/" + std::string(260, 'x') + ".mdb"}, "too long"},
        {{"A=<B>", "B=<A>", "DBINSTALLNAME=" + root + "/<A>.mdb"}, "references without end"},
    };
    for (const Case& c : cases) {
        auto run = Run(c.properties);
        EXPECT_EQ(run.exitCode, 1) << c.why << ": " << run.output;
        // Only the end is compared, since the action may print other lines first. 1603 is Windows
        // Installer's code for a fatal error during installation.
        EXPECT_TRUE(run.output.ends_with("result 1603\n")) << c.why << ": " << run.output;
    }
    EXPECT_EQ(testsupport::ReadWholeFile(win_.Path("garbage.mdb")), "not a database");
    size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(root)) {
        // The comparison adds 1 or 0. The garbage file is the one expected, so any second .mdb
        // directly in the root was made by a failed run.
        files += entry.path().extension() == ".mdb";
    }
    EXPECT_EQ(files, 1u) << "nothing made";
}

// An opening bracket with no closing one names no property, so it has to stay in the path as an
// ordinary character.
TEST_F(InstallerAction, ALessThanWithoutGreaterThanIsUsedUnchanged) {
    const std::string path = win_.Path("a<b.mdb");
    EXPECT_EQ(Run({"DBINSTALLNAME=" + path}).exitCode, 0);
    EXPECT_TRUE(Check(path));
}

} // namespace
