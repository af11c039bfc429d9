// The COM interfaces of the log service: lqhost's logging and quarantine objects and the remote
// database interface between lqhost and DaoWriter.  Texts are zero-terminated UTF-16 strings that
// may be null; handles and counts are 32-bit.  LogProxy carries them between processes.
#pragma once
#include "winrt/objbase.h"
#include "winrt/oleauto.h"

namespace logcommon {

// {4D9B9E90-676A-11D3-A0B6-00105A723493}
inline constexpr IID IID_IKVGDataLog = {
    0x4D9B9E90, 0x676A, 0x11D3, {0xA0, 0xB6, 0x00, 0x10, 0x5A, 0x72, 0x34, 0x93}};
// {066277D0-703E-11D3-A0BE-00105A723493}
inline constexpr IID IID_IKVGLogControl = {
    0x066277D0, 0x703E, 0x11D3, {0xA0, 0xBE, 0x00, 0x10, 0x5A, 0x72, 0x34, 0x93}};
// {527523C0-6534-11D3-A0B3-00105A723493}
inline constexpr IID IID_IKVGQuarantineVirus = {
    0x527523C0, 0x6534, 0x11D3, {0xA0, 0xB3, 0x00, 0x10, 0x5A, 0x72, 0x34, 0x93}};
// {27CA320A-6EF1-4C3C-B819-BF6C1DD35360}
inline constexpr IID IID_IKVGQuarantineVirus2 = {
    0x27CA320A, 0x6EF1, 0x4C3C, {0xB8, 0x19, 0xBF, 0x6C, 0x1D, 0xD3, 0x53, 0x60}};
// {77B6D0E0-D804-11D3-A0F7-00105A723493}
inline constexpr IID IID_IKVGRemoteDBLog = {
    0x77B6D0E0, 0xD804, 0x11D3, {0xA0, 0xF7, 0x00, 0x10, 0x5A, 0x72, 0x34, 0x93}};
// {FCDB705D-624D-48FD-B131-2E7FE3D895FA}
inline constexpr IID IID_IKVGRemoteDBLog2 = {
    0xFCDB705D, 0x624D, 0x48FD, {0xB1, 0x31, 0x2E, 0x7F, 0xE3, 0xD8, 0x95, 0xFA}};
// {8C5D2E41-3B7A-4F0E-9A61-2D4C7B9E5F13}: ours; IKVGDataLog's record methods with the record's key
// first (the connection's id and the record's number).
inline constexpr IID IID_IKVGDataLogKeyed = {
    0x8C5D2E41, 0x3B7A, 0x4F0E, {0x9A, 0x61, 0x2D, 0x4C, 0x7B, 0x9E, 0x5F, 0x13}};
// The proxy library's class: the first interface's id, as generated proxy libraries name it.
inline constexpr CLSID CLSID_LogProxy = IID_IKVGDataLog;

// DaoWriter's class and its (memberless) dispatch interface.
// {EF1AF615-D7F5-11D3-A0F7-00105A723493}
inline constexpr CLSID CLSID_DaoWriter = {
    0xEF1AF615, 0xD7F5, 0x11D3, {0xA0, 0xF7, 0x00, 0x10, 0x5A, 0x72, 0x34, 0x93}};
// {EF1AF614-D7F5-11D3-A0F7-00105A723493}
inline constexpr IID IID_IDaoWriterger = {
    0xEF1AF614, 0xD7F5, 0x11D3, {0xA0, 0xF7, 0x00, 0x10, 0x5A, 0x72, 0x34, 0x93}};
inline constexpr const char16_t* kDaoWriterProgId = u"KVGLogger.DaoWriter";

// lqhost's two classes.
// {EE1EC458-69B3-11D3-A0B7-00105A723493}
inline constexpr CLSID CLSID_KVGLogging = {
    0xEE1EC458, 0x69B3, 0x11D3, {0xA0, 0xB7, 0x00, 0x10, 0x5A, 0x72, 0x34, 0x93}};
// {EE04340E-6533-11D3-A0B3-00105A723493}
inline constexpr CLSID CLSID_QTine = {
    0xEE04340E, 0x6533, 0x11D3, {0xA0, 0xB3, 0x00, 0x10, 0x5A, 0x72, 0x34, 0x93}};
inline constexpr const char16_t* kLoggingProgId = u"lqhost.KVGLogging";
inline constexpr const char16_t* kQuarantineProgId = u"lqhost.QTine";

// The slot numbers, 3 for LogExchange up to 8 for KeepTransaction, are also the method numbers
// that DataLogProxy sends and DataLogStub switches on. Reordering the methods here without
// changing both would run the wrong method on the other side.
struct IKVGDataLog : IUnknown {
    virtual HRESULT LogExchange(DATE clientTime, const WCHAR* machine, LONG level, const WCHAR* title,
                                const WCHAR* description) = 0;
    virtual HRESULT SetComponent(const WCHAR* name, const WCHAR* version) = 0;
    virtual HRESULT LogTrace(DATE clientTime, const WCHAR* machine, LONG threadId, const WCHAR* file,
                             LONG line, const WCHAR* function, const WCHAR* text) = 0;
    virtual HRESULT BeginTransaction(LONG key) = 0;
    virtual HRESULT EndTransaction(LONG key) = 0;
    virtual HRESULT KeepTransaction(LONG key) = 0;

  protected:
    // Not virtual, so that no destructor entry shifts the slots after it, and protected, so that
    // lifetime goes through Release alone.
    ~IKVGDataLog() = default;
};

// A repeat of a number the server has taken from that connection is acknowledged and not queued.
struct IKVGDataLogKeyed : IUnknown {
    // The connection and number lead in each method of this interface, which lets the stub read
    // them once before it looks at the method number.
    virtual HRESULT LogExchange(ULONGLONG connection, ULONGLONG number, DATE clientTime, const WCHAR* machine,
                                LONG level, const WCHAR* title, const WCHAR* description) = 0; // 3
    // The slots don't line up with those of IKVGDataLog: there is no SetComponent here, so
    // LogTrace is 4 instead of 5 and the transaction calls are 5 to 7 instead of 6 to 8.
    virtual HRESULT LogTrace(ULONGLONG connection, ULONGLONG number, DATE clientTime, const WCHAR* machine,
                             LONG threadId, const WCHAR* file, LONG line, const WCHAR* function,
                             const WCHAR* text) = 0;                                        // 4
    virtual HRESULT BeginTransaction(ULONGLONG connection, ULONGLONG number, LONG key) = 0; // 5
    virtual HRESULT EndTransaction(ULONGLONG connection, ULONGLONG number, LONG key) = 0;   // 6
    virtual HRESULT KeepTransaction(ULONGLONG connection, ULONGLONG number, LONG key) = 0;  // 7

  protected:
    ~IKVGDataLogKeyed() = default;
};

struct IKVGLogControl : IUnknown {
    virtual HRESULT SetLogDatabase(const WCHAR* path) = 0;

  protected:
    ~IKVGLogControl() = default;
};

// The data argument is a live object, so it crosses processes as a marshaled interface, while the
// other arguments are copied as values. The second quarantine interface below takes a file name
// and an offset instead, and so has no object to marshal.
struct IKVGQuarantineVirus : IUnknown {
    virtual HRESULT LogVirus(const WCHAR* quarantineNumber, const WCHAR* virusName, const WCHAR* fileName,
                             int16_t action, IUnknown* data, const WCHAR* location, const WCHAR* sender,
                             const WCHAR* owner) = 0;

  protected:
    ~IKVGQuarantineVirus() = default;
};

// Derives from IUnknown and not from IKVGQuarantineVirus, so its own method is slot 3 again. A
// caller gets from one to the other with QueryInterface; a cast between the two pointers would
// call the wrong method.
struct IKVGQuarantineVirus2 : IUnknown {
    virtual HRESULT LogVirusByExtent(const WCHAR* extentFile, LONG offset) = 0;

  protected:
    ~IKVGQuarantineVirus2() = default;
};

// The methods name a database and, for record sets, a handle, but none takes the query itself:
// statement, fields and parameters have to travel through the attached streams or, in the second
// version, the shared blocks. That is why attaching comes before the operations that need a query.
struct IKVGRemoteDBLog : IUnknown {
    virtual HRESULT AttachStreams(IUnknown* request, IUnknown* reply) = 0;                            // 3
    virtual HRESULT Execute(const WCHAR* database) = 0;                                               // 4
    virtual HRESULT CreateWorkspace(const WCHAR* name, const WCHAR* user, const WCHAR* password) = 0; // 5
    // The value comes back through an out pointer because the HRESULT is the return value;
    // LookupValue, OpenRecordSet and GetServerProcessId follow the same pattern.
    virtual HRESULT AddRecordGetValue(const WCHAR* database, const WCHAR* field, LONG* value) = 0;    // 6
    virtual HRESULT DeleteRecords(const WCHAR* database) = 0;                                         // 7
    virtual HRESULT LookupValue(const WCHAR* database, const WCHAR* field, LONG* value) = 0;          // 8
    virtual HRESULT AddRecord(const WCHAR* database) = 0;                                             // 9
    // The number returned here is what UpdateRecordSet, MoveFirst, Move and CloseRecordSet expect
    // as recordSet, together with a database name. It is a plain 32-bit number and not an
    // interface, so no reference count ends its life; CloseRecordSet does.
    virtual HRESULT OpenRecordSet(const WCHAR* database, LONG* recordSet) = 0;                        // 10
    virtual HRESULT UpdateRecordSet(const WCHAR* database, LONG recordSet) = 0;                       // 11
    virtual HRESULT MoveFirst(const WCHAR* database, LONG recordSet) = 0;                             // 12
    virtual HRESULT Move(const WCHAR* database, LONG recordSet, LONG rows) = 0;                       // 13
    virtual HRESULT CloseRecordSet(const WCHAR* database, LONG recordSet) = 0;                        // 14

  protected:
    ~IKVGRemoteDBLog() = default;
};

// Extends the first version by derivation, so slots 3 to 14 keep their meaning and new methods
// start at 15. A pointer to this version can therefore be used wherever the first is expected. New
// methods belong at the end; one added to the base would shift both methods here.
struct IKVGRemoteDBLog2 : IKVGRemoteDBLog {
    // Both handles valid in the server's process.
    virtual HRESULT AttachSharedMemory(LONG requestBlock, LONG replyBlock) = 0; // 15
    // Handles mean something only within one process. A client needs this id to open the server
    // process and duplicate its block handles into it before it can pass them to
    // AttachSharedMemory.
    virtual HRESULT GetServerProcessId(LONG* processId) = 0;                    // 16

  protected:
    ~IKVGRemoteDBLog2() = default;
};

} // namespace logcommon
