// The logging interfaces of lqhost's logging object, as its clients call them (strings are UTF-16,
// null allowed; all methods return HRESULT).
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
inline constexpr const char16_t* kLoggingProgId = u"lqhost.KVGLogging";

// The order of declaration is the binary contract: after IUnknown's slots 0 to 2, LogExchange is
// slot 3 and KeepTransaction slot 8. log_interfaces.h declares the same interface under the same
// id, so an inserted, moved or retyped method has to change in both places and in LogProxy.
struct IKVGDataLog : IUnknown {
    virtual HRESULT LogExchange(DATE clientTime, LPCWSTR machine, LONG level, LPCWSTR title,
                                LPCWSTR description) = 0;
    virtual HRESULT SetComponent(LPCWSTR name, LPCWSTR version) = 0;
    virtual HRESULT LogTrace(DATE clientTime, LPCWSTR machine, LONG threadId, LPCWSTR fileName,
                             LONG lineNumber, LPCWSTR function, LPCWSTR text) = 0;
    virtual HRESULT BeginTransaction(LONG key) = 0;
    virtual HRESULT EndTransaction(LONG key) = 0;
    virtual HRESULT KeepTransaction(LONG key) = 0;

  protected:
    // Protected and not virtual: a client can't delete the object through the interface but has to
    // call Release, and the destructor takes no slot.
    ~IKVGDataLog() = default;
};

struct IKVGLogControl : IUnknown {
    virtual HRESULT SetLogDatabase(LPCWSTR path) = 0;

  protected:
    ~IKVGLogControl() = default;
};

} // namespace logcommon
