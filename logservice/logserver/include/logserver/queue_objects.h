// What lqhost's queue holds: self-contained copies of the records its clients sent, each written
// into the log database by the queue thread through the database manager.
#pragma once
#include "logcommon/archive.h"
#include "logserver/db_manager.h"
#include "logserver/extent_store.h"

#include <functional>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace logserver {

// Records of one kind that arrive within one second of client time are spread 10 ms apart, so
// that they keep their order in the database (counter wraps at 1000 ms).
class ClientTimeStepper {
  public:
    // time: a date (days since 1899-12-30, fraction of the day).
    double Adjust(double time);

  private:
    int lastSecond_ = -1;
    int counter_ = 0;
};

class QObject {
  public:
    virtual ~QObject() = default;
    virtual HRESULT Do(DBManager& manager) = 0;
    // The object's form in the spool: its kind, then its values.
    virtual void Store(logcommon::ArchiveWriter& out) const = 0;
    // The key its row is added with, so that a replay adds it once.
    void SetRecordKey(const logcommon::CAbstractQuery::RecordKey& key) { key_ = key; }

  protected:
    void ApplyKey(logcommon::CAbstractQuery& query) const {
        if (key_) {
            query.SetKey(*key_);
        }
    }

  private:
    std::optional<logcommon::CAbstractQuery::RecordKey> key_;
};

// A connection's open record set with its query and the last component it resolved.
class CachedRS : public DBUserObject {
  public:
    CachedRS(std::string queryText, logcommon::CAbstractDatabase* database)
        : queryText_(std::move(queryText)), database_(database) {}
    ~CachedRS() override;

    // The component's id (-1 when neither found nor added), from the cache when it is the last
    // one this database resolved.  Opens the record set when none is open.
    int32_t ComponentId(logcommon::CAbstractDatabase& database, const std::string& componentQuery,
                        const std::string& name, const std::string& version);
    const std::string& QueryText() const { return queryText_; }
    // The component's id belongs to the database moved aside: it is looked up again in the new one.
    void ForgetDatabase() override;

    // The cache of the user, made and registered when missing.
    static CachedRS& Of(DBConnectMan& connection, const std::string& user, const std::string& queryText,
                        logcommon::CAbstractDatabase* database);

  private:
    void CloseRecordSet();

    std::string queryText_;
    logcommon::CAbstractDatabase* database_;
    logcommon::CAbstractRecordSet* recordSet_ = nullptr;
    int32_t componentId_ = -1;
    std::string componentName_, componentVersion_;
    bool resolved_ = false;
};

struct ExchangeLine {
    std::string logDatabase; // empty: the default database
    std::string description, title, machine;
    int32_t level = 0;
    double serverTime = 0;
    double clientTime = 0;
    std::string componentName, componentVersion;
};

class CQueueExchangeLog : public QObject {
  public:
    // The client time is adjusted by the stepper of the exchange-log kind.
    CQueueExchangeLog(ExchangeLine line, ClientTimeStepper& stepper);
    // As stored: the client time adjusted before.
    explicit CQueueExchangeLog(ExchangeLine line) : line_(std::move(line)) {}
    HRESULT Do(DBManager& manager) override;
    void Store(logcommon::ArchiveWriter& out) const override;
    const ExchangeLine& Line() const { return line_; }

  private:
    ExchangeLine line_;
};

struct TraceLine {
    std::string logDatabase; // empty: the default database
    std::string text, function, fileName, machine;
    int32_t lineNo = 0;
    int32_t threadId = 0; // also the key of the owner's open transaction
    double clientTime = 0;
    std::string componentName, componentVersion;
};

class CQueueMTraceLog : public QObject {
  public:
    // owner: the sending logging object's key; the client time is adjusted by the trace stepper.
    CQueueMTraceLog(TraceLine line, uint32_t owner, ClientTimeStepper& stepper);
    CQueueMTraceLog(TraceLine line, uint32_t owner) : line_(std::move(line)), owner_(owner) {}
    HRESULT Do(DBManager& manager) override;
    void Store(logcommon::ArchiveWriter& out) const override;

  private:
    TraceLine line_;
    uint32_t owner_;
};

class CQueueTransactionAction : public QObject {
  public:
    enum Action : int32_t { Begin = 0, End = 1, Keep = 2, Release = 3 };
    CQueueTransactionAction(uint32_t transactionKey, std::string logDatabase, int32_t action, uint32_t owner)
        : key_(transactionKey), logDatabase_(std::move(logDatabase)), action_(action), owner_(owner) {}
    HRESULT Do(DBManager& manager) override;
    void Store(logcommon::ArchiveWriter& out) const override;

  private:
    uint32_t key_;
    std::string logDatabase_;
    int32_t action_;
    uint32_t owner_;
};

// A quarantined item: its extent record becomes a `Viruses` row with the item's bytes.  Only a
// row that was added marks the record consumed and hands the file to the sweep; otherwise the
// record and its file stay.
class QuarantineVirus : public QObject {
  public:
    using SweepList = std::function<void(const std::string& file)>;
    QuarantineVirus(ExtentStore& store, std::string file, uint32_t offset, std::string logDatabase,
                    SweepList sweep)
        : store_(store), file_(std::move(file)), offset_(offset), logDatabase_(std::move(logDatabase)),
          sweep_(std::move(sweep)) {}
    // E_FAIL when the record is no extent record of the store or cannot be read.
    HRESULT Do(DBManager& manager) override;
    void Store(logcommon::ArchiveWriter& out) const override;

  private:
    ExtentStore& store_;
    std::string file_;
    uint32_t offset_;
    std::string logDatabase_;
    SweepList sweep_;
};

inline constexpr size_t kOwnerChars = 248;

// A queue object from its spool form; none for bytes that are no queue object.
std::unique_ptr<QObject> LoadQObject(logcommon::ArchiveReader& in, ExtentStore& store,
                                     QuarantineVirus::SweepList sweep);
// Whether a failed Do is to be tried again: the writer went away during it.
bool IsWriterGone(HRESULT hr);

// The database of a queue object: its own log database, else the default one; none without.
logcommon::CAbstractDatabase* ConnectionDatabase(DBManager& manager, const std::string& logDatabase,
                                                 const std::string& user, uint32_t owner);

} // namespace logserver
