// Test code: the interface and objects of the COM tests' in-process library and local server.
#pragma once
#include "winrt/comrpc.h"
#include "winrt/kernel.h"
#include "winrt/objbase.h"
#include "winrt/oleauto.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

// {5C2E93A1-7D44-4B1E-9A0F-3E61C0D2B701}
inline constexpr IID IID_ITestCalc = {
    0x5C2E93A1, 0x7D44, 0x4B1E, {0x9A, 0x0F, 0x3E, 0x61, 0xC0, 0xD2, 0xB7, 0x01}};
// The in-process class, the local server's class and the proxy library's class.
inline constexpr CLSID CLSID_TestInproc = {
    0x5C2E93A2, 0x7D44, 0x4B1E, {0x9A, 0x0F, 0x3E, 0x61, 0xC0, 0xD2, 0xB7, 0x01}};
inline constexpr CLSID CLSID_TestLocal = {
    0x5C2E93A3, 0x7D44, 0x4B1E, {0x9A, 0x0F, 0x3E, 0x61, 0xC0, 0xD2, 0xB7, 0x01}};
inline constexpr CLSID CLSID_TestCalcPS = {
    0x5C2E93A4, 0x7D44, 0x4B1E, {0x9A, 0x0F, 0x3E, 0x61, 0xC0, 0xD2, 0xB7, 0x01}};
// An interface nobody registered a proxy for.
inline constexpr IID IID_IUnproxied = {
    0x5C2E93A5, 0x7D44, 0x4B1E, {0x9A, 0x0F, 0x3E, 0x61, 0xC0, 0xD2, 0xB7, 0x01}};

// The numbers are vtable slots: IUnknown takes 0 to 2, so Add is 3. Callers reach a method by its
// slot, so a new one goes at the end and the order stays.
struct ITestCalc : IUnknown {
    virtual HRESULT Add(LONG a, LONG b, LONG* sum) = 0;          // 3
    virtual HRESULT Echo(BSTR text, BSTR* copy) = 0;             // 4
    virtual HRESULT Where(LONG* processId, LONG* threadId) = 0;  // 5: where the object's calls run
    virtual HRESULT ReadAll(IStream* stream, LONG* bytes) = 0;   // 6: reads the caller's stream from 0
    virtual HRESULT Quit() = 0;                                  // 7: the process ends during the call
    virtual HRESULT Round(const VARIANT* in, VARIANT* out) = 0;  // 8: the value back
    virtual HRESULT PeekMapping(ULONG handle, ULONG* first) = 0; // 9: reads and bumps a duplicated mapping

  protected:
    // Not virtual, so it adds no vtable slots; protected, so callers must use Release instead of
    // delete.
    ~ITestCalc() = default;
};

// The object.  Each one holds the server's life count, as a local server's objects do.
class TestCalc final : public ITestCalc, public IRunnableObject {
  public:
    TestCalc() { CoAddRefServerProcess(); }
    // Both bases carry an IUnknown, so IUnknown is answered with the ITestCalc pointer each time:
    // COM tells objects apart by that one address.
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IUnknown || iid == IID_ITestCalc)
            *object = static_cast<ITestCalc*>(this);
        else if (iid == IID_IRunnableObject)
            *object = static_cast<IRunnableObject*>(this);
        else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++count_; }
    // The result is kept in a local because count_ is gone after the delete. The server's life
    // count drops last, once the object no longer exists.
    ULONG Release() override {
        ULONG left = --count_;
        if (left == 0) {
            delete this;
            CoReleaseServerProcess();
        }
        return left;
    }
    HRESULT Add(LONG a, LONG b, LONG* sum) override {
        *sum = a + b;
        return S_OK;
    }
    // SysStringLen gives the stored length, so zero characters inside the text are copied too. A
    // null text gives a null copy and S_FALSE, which still counts as success.
    HRESULT Echo(BSTR text, BSTR* copy) override {
        *copy = text ? SysAllocStringLen(text, SysStringLen(text)) : nullptr;
        return text ? S_OK : S_FALSE;
    }
    HRESULT Where(LONG* processId, LONG* threadId) override {
        *processId = static_cast<LONG>(GetCurrentProcessId());
        *threadId = static_cast<LONG>(GetCurrentThreadId());
        return S_OK;
    }
    HRESULT ReadAll(IStream* stream, LONG* bytes) override {
        LARGE_INTEGER zero{};
        HRESULT hr = stream->Seek(zero, STREAM_SEEK_SET, nullptr);
        if (FAILED(hr))
            return hr;
        LONG total = 0;
        char buffer[1000];
        ULONG got = 0;
        // With full reads, a stream of 2500 bytes gives 1000, 1000 and 500, then a read of 0 that
        // ends the loop. A failed read ends it too: bytes gets the total so far and the caller
        // gets the error.
        while (SUCCEEDED(hr = stream->Read(buffer, sizeof buffer, &got)) && got > 0)
            total += static_cast<LONG>(got);
        *bytes = total;
        return hr;
    }
    // _exit runs no destructors or exit handlers and does not return, so the caller gets no result
    // from this call.
    HRESULT Quit() override { ::_exit(7); }
    HRESULT Round(const VARIANT* in, VARIANT* out) override {
        // VariantCopy clears its destination first, so out must be a valid empty VARIANT by then.
        VariantInit(out);
        return VariantCopy(out, in);
    }
    // The handle must be valid in this process and the mapping must hold at least two ULONGs. With
    // 41 in the first, the caller gets 41 and the second becomes 42.
    HRESULT PeekMapping(ULONG handle, ULONG* first) override {
        HANDLE mapping = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(handle));
        auto* view = static_cast<ULONG*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
        if (!view)
            return E_HANDLE;
        *first = view[0];
        view[1] = view[0] + 1;
        UnmapViewOfFile(view);
        CloseHandle(mapping);
        return S_OK;
    }
    // IRunnableObject: OleRun marks it running.
    HRESULT GetRunningClass(CLSID* clsid) override {
        *clsid = CLSID_TestLocal;
        return S_OK;
    }
    HRESULT Run(IBindCtx*) override {
        running_ = true;
        return S_OK;
    }
    BOOL IsRunning() override { return running_ ? TRUE : FALSE; }
    HRESULT LockRunning(BOOL, BOOL) override { return S_OK; }
    HRESULT SetContainedObject(BOOL) override { return S_OK; }

  private:
    ~TestCalc() = default;
    // Starts at 1, the creator's own reference.
    std::atomic<ULONG> count_{1};
    std::atomic<bool> running_{false};
};

class TestCalcFactory final : public IClassFactory {
  public:
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            *object = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++count_; }
    ULONG Release() override { return --count_; } // lives as long as the program or library
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
        if (outer)
            return CLASS_E_NOAGGREGATION;
        // A successful query makes the count 2 and Release leaves the caller's 1. For an
        // unsupported iid the count is still 1, so the same Release deletes the object.
        auto* calc = new TestCalc;
        HRESULT hr = calc->QueryInterface(iid, object);
        calc->Release();
        return hr;
    }
    // A lock adds to the same process-wide count as a live object, so each lock needs its unlock.
    HRESULT LockServer(BOOL lock) override {
        if (lock)
            CoAddRefServerProcess();
        else
            CoReleaseServerProcess();
        return S_OK;
    }

  private:
    std::atomic<ULONG> count_{1};
};
