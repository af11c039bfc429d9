// The call form between apartments and processes, for the proxies and stubs of an interface.
//
// A call is the interface id, the method number (its slot in the interface's table) and the
// arguments written with ComWriter; the reply is the method's HRESULT and the out values, written
// by the stub and read by the proxy with ComReader.  Every value is tagged with its kind, so a
// reader that expects another kind (or reads past the end) fails instead of guessing.  Interfaces
// travel by reference: the receiver gets a proxy whose calls come back to the object.
//
// The runtime carries IUnknown, IClassFactory, ISequentialStream, IStream and IRunnableObject
// itself.  For any other interface, HKCR\Interface\{iid}\ProxyStubClsid32 names a class whose
// in-process library's DllGetClassObject gives an IComProxyStubFactory for it.
#pragma once
#include "winrt/objbase.h"
#include "winrt/oleauto.h"

#include <cstdint>
#include <string>
#include <vector>

namespace winrt::com {
struct ObjectRef;
}

class ComWriter {
  public:
    ComWriter();
    ~ComWriter();
    ComWriter(const ComWriter&) = delete;
    ComWriter& operator=(const ComWriter&) = delete;

    void PutU32(uint32_t value);
    void PutI32(int32_t value) { PutU32(static_cast<uint32_t>(value)); }
    void PutU64(uint64_t value);
    void PutI64(int64_t value) { PutU64(static_cast<uint64_t>(value)); }
    void PutDouble(double value);
    void PutGuid(REFGUID guid);
    void PutBytes(const void* data, size_t size);
    // A null text is told apart from an empty one.
    void PutWString(const WCHAR* text);
    void PutBstr(BSTR text);
    // VT_EMPTY, VT_NULL, the number types, VT_BOOL, VT_DATE, VT_ERROR, VT_BSTR, VT_UNKNOWN,
    // VT_DISPATCH and arrays of them; others give false.
    bool PutVariant(const VARIANT& value);
    // A reference to the object (or null); the receiver's proxy keeps it alive.
    void PutInterface(REFIID iid, IUnknown* object);

    const std::vector<uint8_t>& Bytes() const { return bytes_; }
    // The objects written, in order; the runtime turns them into references for the receiver.
    struct Interface {
        IID iid;
        IUnknown* object;
    };
    const std::vector<Interface>& Interfaces() const { return interfaces_; }

  private:
    void Tag(uint8_t tag);
    void Raw(const void* data, size_t size);

    std::vector<uint8_t> bytes_;
    std::vector<Interface> interfaces_; // each holds a reference until the writer ends
};

class ComReader {
  public:
    ComReader();
    // data is copied; refs are the references that came with it (released when never taken).
    ComReader(const uint8_t* data, size_t size, std::vector<winrt::com::ObjectRef> refs);
    ~ComReader();
    ComReader(ComReader&& other) noexcept;
    ComReader& operator=(ComReader&& other) noexcept;
    ComReader(const ComReader&) = delete;
    ComReader& operator=(const ComReader&) = delete;

    // On a mismatch or past the end every Get gives its default and Ok() turns false for good.
    bool Ok() const { return ok_; }
    bool AtEnd() const { return offset_ == bytes_.size(); }
    uint32_t GetU32();
    int32_t GetI32() { return static_cast<int32_t>(GetU32()); }
    uint64_t GetU64();
    int64_t GetI64() { return static_cast<int64_t>(GetU64()); }
    double GetDouble();
    GUID GetGuid();
    std::vector<uint8_t> GetBytes();
    // Reads into buffer at most capacity bytes; the size written goes to *size.
    bool GetBytesInto(void* buffer, size_t capacity, size_t* size);
    // A null text gives false in *present.
    std::u16string GetWString(bool* present = nullptr);
    // A new BSTR (null for a null text); the caller frees it.
    BSTR GetBstr();
    // Into a VARIANT the caller clears.
    bool GetVariant(VARIANT* value);
    // The interface as a pointer of this apartment (a proxy, or the object itself when it lives
    // here); S_OK also for a null reference (*object null).
    HRESULT GetInterface(REFIID iid, void** object);

    void Fail() { ok_ = false; }

  private:
    bool Expect(uint8_t tag);
    bool Raw(void* data, size_t size);

    std::vector<uint8_t> bytes_;
    size_t offset_ = 0;
    bool ok_ = true;
    std::vector<winrt::com::ObjectRef>* refs_ = nullptr; // owned
    std::vector<bool>* taken_ = nullptr;                 // owned
};

// The route of a proxy's calls to its object.
struct IComChannel {
    // S_OK or the method's result with the out values in reply; RPC_S_SERVER_UNAVAILABLE_HR when
    // the object's process cannot be reached, RPC_S_CALL_FAILED_HR when it went away during the
    // call, E_ACCESSDENIED when it refused us.
    virtual HRESULT Call(ULONG method, const ComWriter& arguments, ComReader& reply) = 0;
    // The proxy's identity: a proxy's IUnknown methods go to it.
    virtual IUnknown* Outer() = 0;

  protected:
    ~IComChannel() = default;
};

// One interface proxy, owned by the runtime (deleted with the object's identity).
class ComProxy {
  public:
    virtual ~ComProxy() = default;
    virtual void* Interface() = 0;
};

// The base of a proxy for interface I: IUnknown goes to the identity.
template <class I> class ComProxyOf : public I, public ComProxy {
  public:
    explicit ComProxyOf(IComChannel* channel) : channel_(channel) {}
    HRESULT QueryInterface(REFIID iid, void** object) override {
        return channel_->Outer()->QueryInterface(iid, object);
    }
    ULONG AddRef() override { return channel_->Outer()->AddRef(); }
    ULONG Release() override { return channel_->Outer()->Release(); }
    void* Interface() override { return static_cast<I*>(this); }

  protected:
    IComChannel* channel_;
};

// What a proxy library gives for the interfaces it carries.
struct IComProxyStubFactory : IUnknown {
    virtual HRESULT CreateProxy(REFIID iid, IComChannel* channel, ComProxy** proxy) = 0;
    // The stub: runs method of the object's iid interface with the arguments and writes its out values.
    virtual HRESULT Invoke(REFIID iid, IUnknown* object, ULONG method, ComReader& arguments,
                           ComWriter& reply) = 0;

  protected:
    ~IComProxyStubFactory() = default;
};
extern "C" const IID IID_IComProxyStubFactory;
