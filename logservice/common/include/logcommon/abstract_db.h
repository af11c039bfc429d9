// The small database API the log server and the writer code against: a workspace, a database, a
// query and a record set.  The log server's classes forward to the writer process; the writer's
// run the operations on DAO.  The query is also what travels between the two: its archive form is
// the request.  Virtual operations are declared in their slot order.
#pragma once
#include "logcommon/properties.h"

#include <array>
#include <optional>
#include <string>

namespace logcommon {

class CAbstractDatabase;
class CAbstractRecordSet;

// HRESULTs the implementations share.
inline constexpr HRESULT kDatabaseFull = static_cast<HRESULT>(0x80040200);   // DAO 3036
inline constexpr HRESULT kDatabaseAccess = static_cast<HRESULT>(0x80040201); // DAO 3043, 3078

class CAbstractQuery {
  public:
    using RecordKey = std::array<uint8_t, 16>;

    CAbstractQuery(CAbstractDatabase* database, std::string name)
        : database_(database), name_(std::move(name)) {}

    virtual CAbstractRecordSet* OpenRecordSet();
    virtual BOOL LookupValue(const std::string& field, int32_t& value);
    virtual HRESULT Execute();
    virtual int32_t AddRecordGetValue(const std::string& field);
    virtual HRESULT DeleteRecords();
    virtual HRESULT AddRecord();
    virtual ~CAbstractQuery() = default;

    // The name of a stored query, or a whole statement.
    const std::string& Name() const { return name_; }
    CProperties& Parameters() { return parameters_; }
    CProperties& Fields() { return fields_; }
    const CProperties& Parameters() const { return parameters_; }
    const CProperties& Fields() const { return fields_; }
    // A keyed add (for the log server's spool): the writer adds the row once per key.
    const std::optional<RecordKey>& Key() const { return key_; }
    void SetKey(const RecordKey& key) { key_ = key; }

    // Version 1 (2 with a key, which follows the lists), the name in its UTF-16 form, the field
    // list, then the parameter list.
    void Store(ArchiveWriter& out) const;
    // False (and the reader failed) on input that is no query.
    bool Load(ArchiveReader& in);

  private:
    CAbstractDatabase* database_;
    std::string name_;
    CProperties parameters_;
    CProperties fields_;
    std::optional<RecordKey> key_;
};

class CAbstractRecordSet {
  public:
    virtual HRESULT Update() = 0;
    virtual void Requery() = 0;
    virtual BOOL MoveFirst() = 0;
    virtual BOOL Move(int32_t rows) = 0;
    virtual BOOL Close() = 0;
    virtual ~CAbstractRecordSet() = default;

    CProperties& Parameters() { return parameters_; }
    CProperties& Values() { return values_; }

  protected:
    CProperties parameters_;
    CProperties values_;
};

class CAbstractDatabase {
  public:
    virtual CAbstractRecordSet* OpenRecordSet(CAbstractQuery* query) = 0;
    virtual HRESULT Execute(CAbstractQuery* query) = 0;
    virtual ~CAbstractDatabase() = default;
    virtual int32_t AddRecordGetValue(CAbstractQuery* query, const std::string& field) = 0;
    virtual CAbstractQuery* CreateQuery(const std::string& name) { return new CAbstractQuery(this, name); }
    virtual void Open(const std::string& path) = 0;
    virtual void Close() = 0;
    virtual HRESULT DeleteRecords(CAbstractQuery* query) = 0;
    virtual BOOL LookupValue(CAbstractQuery* query, const std::string& field, int32_t& value) = 0;
    virtual HRESULT AddRecord(CAbstractQuery* query) = 0;
};

class CAbstractWorkspace {
  public:
    virtual ~CAbstractWorkspace() = default;
    virtual CAbstractDatabase* NewDatabase() = 0;
    virtual void Create(const std::string& name, const std::string& user, const std::string& password) = 0;
    virtual void Close() = 0;
    virtual void OnIdle() {}
};

// A use count from 0; the object goes when the count falls from 1 to 0.
class Ref {
  public:
    virtual ~Ref() = default;
    void AddRef() { ++uses_; }
    void Release() {
        if (--uses_ == 0) {
            delete this;
        }
    }
    long Uses() const { return uses_; }

  private:
    long uses_ = 0;
};

// Holds one reference.
class Handle {
  public:
    Handle() = default;
    explicit Handle(Ref* object) { Assign(object); }
    Handle(const Handle& other) { Assign(other.object_); }
    Handle& operator=(const Handle& other) {
        Assign(other.object_);
        return *this;
    }
    ~Handle() { Assign(nullptr); }
    // The new object's reference is taken before the old one's is let go.
    void Assign(Ref* object) {
        if (object) {
            object->AddRef();
        }
        Ref* old = object_;
        object_ = object;
        if (old) {
            old->Release();
        }
    }
    Ref* Get() const { return object_; }

  private:
    Ref* object_ = nullptr;
};

template <typename T> class safeHand : public Handle {
  public:
    safeHand() = default;
    explicit safeHand(T* object) : Handle(object) {}
    T* operator->() const { return static_cast<T*>(Get()); }
    T* get() const { return static_cast<T*>(Get()); }
    safeHand& operator=(T* object) {
        Assign(object);
        return *this;
    }
};

} // namespace logcommon
