// The abstract database API on DAO, as the writer runs it: a workspace, a database per log path
// and record sets.  Engine errors go to the trace sink and become the shared HRESULTs; none is
// reported as success.
#pragma once
#include "dao/dao.h"
#include "logcommon/abstract_db.h"

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace daowriter {

// Where engine errors go; without one, to the program's trace file.
using TraceSink = std::function<void(const std::string&)>;

// An operation whose result is a value failed: the server answers with `result`.
struct OperationFailed : std::runtime_error {
    explicit OperationFailed(HRESULT hr) : std::runtime_error("database operation failed"), result(hr) {}
    HRESULT result;
};

dao::Value ToDaoValue(const VARIANT& value);
logcommon::Variant ToVariant(const dao::Value& value);
// 3036 → 0x80040200; 3043, 3078 → 0x80040201; any other → E_UNEXPECTED.
HRESULT ResultOfDaoError(long daoError);

class CABDaoDatabase;

class CABDaoRS : public logcommon::CAbstractRecordSet {
  public:
    CABDaoRS(CABDaoDatabase& database, const logcommon::CAbstractQuery& query);
    HRESULT Update() override;
    void Requery() override;
    BOOL MoveFirst() override;
    BOOL Move(int32_t rows) override;
    BOOL Close() override;

  private:
    void LoadValues();
    CABDaoDatabase& database_;
    std::string name_;
    std::unique_ptr<dao::CDaoQueryDef> query_;
    std::unique_ptr<dao::CDaoRecordset> set_;
};

class CABDaoDatabase : public logcommon::CAbstractDatabase {
  public:
    CABDaoDatabase(dao::CDaoWorkspace* workspace, TraceSink trace);
    logcommon::CAbstractRecordSet* OpenRecordSet(logcommon::CAbstractQuery* query) override;
    HRESULT Execute(logcommon::CAbstractQuery* query) override;
    // OperationFailed(E_FAIL) on an engine error.
    int32_t AddRecordGetValue(logcommon::CAbstractQuery* query, const std::string& field) override;
    // Throws the engine's CDaoException.
    void Open(const std::string& path) override;
    void Close() override;
    HRESULT DeleteRecords(logcommon::CAbstractQuery* query) override;
    // OperationFailed(E_FAIL) on an engine error.
    BOOL LookupValue(logcommon::CAbstractQuery* query, const std::string& field, int32_t& value) override;
    HRESULT AddRecord(logcommon::CAbstractQuery* query) override;

    // The stored query of the name, else a temporary one running the name as SQL; parameters set.
    std::unique_ptr<dao::CDaoQueryDef> OpenQuery(const std::string& name,
                                                 const logcommon::CProperties& parameters);
    void Trace(const std::string& line) const;
    void TraceDaoError(const dao::CDaoException& e, const char* what, const std::string& name) const;
    dao::CDaoDatabase& Dao() { return db_; }

  private:
    // Opens the query as a dynaset, adds one row of the field list and saves it; with readBack
    // the set is read again for the caller's value, which a plain add does not need.
    std::unique_ptr<dao::CDaoRecordset> AddRow(logcommon::CAbstractQuery& query,
                                               std::unique_ptr<dao::CDaoQueryDef>& def, bool readBack);
    dao::CDaoDatabase db_;
    TraceSink trace_;
};

class CABDaoWorkspace : public logcommon::CAbstractWorkspace {
  public:
    explicit CABDaoWorkspace(TraceSink trace = {}) : trace_(std::move(trace)) {}
    logcommon::CAbstractDatabase* NewDatabase() override { return new CABDaoDatabase(&workspace_, trace_); }
    void Create(const std::string& name, const std::string& user, const std::string& password) override;
    void Close() override { workspace_.Close(); }

  private:
    dao::CDaoWorkspace workspace_;
    TraceSink trace_;
};

} // namespace daowriter
