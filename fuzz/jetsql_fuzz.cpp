// Fuzzes the Jet SQL parser and translator: statements, filter expressions and sort lists parse or
// fail with a DAO error, and whatever parses translates against the log schema or fails the same way.
#include "dao/dao.h"
#include "dao/jetsql.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

// One database for the run, removed with its folder at exit.
struct Fixture {
    Fixture() {
        dir = std::filesystem::temp_directory_path() / ("jetsql-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        db.Create(dir + "/log.mdb");
        dao::CDaoTableDef t(&db);
        t.Create("Generic");
        t.CreateField("ID", dao::dbLong, 4, dao::dbFixedField | dao::dbAutoIncrField);
        t.CreateField("Machine", dao::dbText, 50);
        t.CreateField("ServerDateTime", dao::dbDate, 8);
        t.Append();
        dao::CDaoTableDef b(&db);
        b.Create("Exchange_Body");
        b.CreateField("Generic", dao::dbLong, 4);
        b.CreateField("Title", dao::dbText, 130);
        b.Append();
        dao::CDaoQueryDef q(&db);
        q.Create("Log", "SELECT DISTINCTROW Generic.Machine, Exchange_Body.Title FROM Generic INNER JOIN "
                        "Exchange_Body ON Generic.ID = Exchange_Body.Generic WHERE Generic.Machine = [Who];");
        q.Append();
    }
    ~Fixture() {
        db.Close();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::string dir;
    dao::CDaoDatabase db;
};

dao::CDaoDatabase* Database() {
    static Fixture fixture;
    return &fixture.db;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) {
        return 0;
    }
    std::string text(reinterpret_cast<const char*>(data), size);
    try {
        dao::jet::ParseStatement(text);
    } catch (const dao::CDaoException& e) {
        if (e.GetErrorCode() < 3000 || e.GetErrorCode() > 3500) {
            abort();
        }
    }
    try {
        dao::jet::ParseExpression(text);
    } catch (const dao::CDaoException&) {
    }
    try {
        dao::jet::ParseOrderList(text);
    } catch (const dao::CDaoException&) {
    }
    try {
        dao::CDaoQueryDef q(Database());
        q.Create("", text);
        q.GetParameterCount();
    } catch (const dao::CDaoException&) {
    }
    // The text as the filter of a recordset over the stored query, as a viewer applies it.
    try {
        dao::CDaoRecordset rs(Database());
        rs.m_strFilter = text;
        rs.Open(dao::dbOpenDynaset, "SELECT * FROM Generic");
    } catch (const dao::CDaoException&) {
    }
    return 0;
}
