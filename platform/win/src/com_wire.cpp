// Frames, and the tagged values of ComWriter and ComReader.
#include "com_wire.h"

#include "com_types.h"

#include "com_proxy.h"
#include "winrt/comrpc.h"

#include <cstring>

namespace winrt::com {
namespace {

// Turns calls between COM processes into bytes and back, on two levels. Frames are encoded and
// decoded whole, with Cursor guarding each read; the arguments inside a frame's body are tagged
// values that ComWriter appends and ComReader must read in the same order. Interface pointers do
// not travel in the body: it holds an index into a separate list of references. A ComReader
// failure is sticky, so a run of reads can be judged by its final state.
void Put(std::vector<uint8_t>& out, const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    out.insert(out.end(), p, p + size);
}
template <class T> void PutValue(std::vector<uint8_t>& out, T value) {
    Put(out, &value, sizeof value); // the build is little-endian x86-64
}

// Bounds-checked reader over memory it does not own, so the buffer must outlive it. at_ never
// exceeds size_, which is why size_ - at_ cannot wrap in the checks.
class Cursor {
  public:
    Cursor(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool Take(void* out, size_t n) {
        if (n > size_ - at_)
            return false;
        std::memcpy(out, data_ + at_, n);
        at_ += n;
        return true;
    }
    template <class T> bool Value(T* out) { return Take(out, sizeof *out); }
    bool Bytes(std::vector<uint8_t>* out) {
        uint32_t n = 0;
        // The claimed length is checked against what remains before anything is allocated for it.
        if (!Value(&n) || n > size_ - at_)
            return false;
        out->assign(data_ + at_, data_ + at_ + n);
        at_ += n;
        return true;
    }
    bool AtEnd() const { return at_ == size_; }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

// Writes field by field, since the struct has padding after pid. On the wire a reference takes 4 +
// 8 + 16 = 28 bytes.
void PutRefs(std::vector<uint8_t>& out, const std::vector<ObjectRef>& refs) {
    PutValue(out, static_cast<uint32_t>(refs.size()));
    for (const ObjectRef& r : refs) {
        PutValue(out, r.pid);
        PutValue(out, r.objectId);
        PutValue(out, r.iid);
    }
}

bool TakeRefs(Cursor& c, std::vector<ObjectRef>* refs) {
    uint32_t n = 0;
    // The limit is applied before resize, so a bogus count cannot trigger a huge allocation.
    if (!c.Value(&n) || n > kMaxRefs)
        return false;
    refs->resize(n);
    for (ObjectRef& r : *refs)
        if (!c.Value(&r.pid) || !c.Value(&r.objectId) || !c.Value(&r.iid))
            return false;
    return true;
}

void PutBody(std::vector<uint8_t>& out, const std::vector<uint8_t>& body) {
    PutValue(out, static_cast<uint32_t>(body.size()));
    Put(out, body.data(), body.size());
}

} // namespace

std::vector<uint8_t> EncodeFrame(const Frame& f) {
    // Reserves room for the length prefix, which is known only once the fields are written.
    std::vector<uint8_t> out(4);
    PutValue(out, static_cast<uint8_t>(f.kind));
    switch (f.kind) {
    case FrameKind::Call:
        PutValue(out, f.callId);
        PutValue(out, f.objectId);
        PutValue(out, f.iid);
        PutValue(out, f.method);
        PutBody(out, f.body);
        PutRefs(out, f.refs);
        break;
    case FrameKind::Reply:
        PutValue(out, f.callId);
        PutValue(out, f.hr);
        PutBody(out, f.body);
        PutRefs(out, f.refs);
        break;
    case FrameKind::Release:
        PutValue(out, f.objectId);
        PutValue(out, f.count);
        break;
    case FrameKind::Mapping:
        PutValue(out, f.callId);
        PutValue(out, f.size);
        PutValue(out, static_cast<uint8_t>(f.writable));
        break;
    }
    // The prefix does not count itself. A release frame has 1 + 8 + 4 = 13 bytes after it, so the
    // length is 13 and the vector holds 17.
    uint32_t length = static_cast<uint32_t>(out.size() - 4);
    std::memcpy(out.data(), &length, 4);
    return out;
}

// Reads fields in exactly the order EncodeFrame writes them, so both switches must change
// together. Fields that the kind does not carry keep the caller's values, and after a false return
// the frame may be partly filled.
bool DecodeFrame(const uint8_t* data, size_t size, Frame* f) {
    Cursor c(data, size);
    uint8_t kind = 0;
    if (!c.Value(&kind))
        return false;
    f->kind = static_cast<FrameKind>(kind);
    bool ok = false;
    switch (f->kind) {
    case FrameKind::Call:
        ok = c.Value(&f->callId) && c.Value(&f->objectId) && c.Value(&f->iid) && c.Value(&f->method) &&
             c.Bytes(&f->body) && TakeRefs(c, &f->refs);
        break;
    case FrameKind::Reply:
        ok = c.Value(&f->callId) && c.Value(&f->hr) && c.Bytes(&f->body) && TakeRefs(c, &f->refs);
        break;
    case FrameKind::Release:
        ok = c.Value(&f->objectId) && c.Value(&f->count);
        break;
    case FrameKind::Mapping: {
        uint8_t writable = 0;
        // Only 0 and 1 are accepted as a flag; another value makes the frame malformed.
        ok = c.Value(&f->callId) && c.Value(&f->size) && c.Value(&writable) && writable <= 1;
        f->writable = writable != 0;
        break;
    }
    default:
        return false;
    }
    // Leftover bytes are an error too: a frame must be consumed exactly.
    return ok && c.AtEnd();
}

} // namespace winrt::com

// Value tags of the call form.
namespace {
// These numbers are part of the wire form, so sender and receiver must agree on them.
enum Tag : uint8_t {
    kU32 = 1,
    kU64 = 2,
    kDouble = 3,
    kGuid = 4,
    kBytes = 5,
    kWString = 6,
    kNullWString = 7,
    kInterface = 8,
    kNullInterface = 9,
    kVariant = 10,
};
// Checked when writing and when reading; it also sizes the reader's fixed bounds array.
constexpr uint32_t kMaxArrayDims = 8;
} // namespace

ComWriter::ComWriter() = default;

// Gives back the references PutInterface took, so each object stays alive as long as the writer.
ComWriter::~ComWriter() {
    for (const Interface& i : interfaces_)
        i.object->Release();
}

void ComWriter::Tag(uint8_t tag) {
    bytes_.push_back(tag);
}
void ComWriter::Raw(const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    bytes_.insert(bytes_.end(), p, p + size);
}
void ComWriter::PutU32(uint32_t v) {
    Tag(kU32);
    Raw(&v, 4);
}
void ComWriter::PutU64(uint64_t v) {
    Tag(kU64);
    Raw(&v, 8);
}
void ComWriter::PutDouble(double v) {
    Tag(kDouble);
    Raw(&v, 8);
}
void ComWriter::PutGuid(REFGUID g) {
    Tag(kGuid);
    Raw(&g, 16);
}
void ComWriter::PutBytes(const void* data, size_t size) {
    Tag(kBytes);
    uint32_t n = static_cast<uint32_t>(size);
    Raw(&n, 4);
    Raw(data, size);
}
// The count is in UTF-16 units and the terminator is not sent: "ab" takes 1 + 4 + 4 = 9 bytes.
// Null has its own tag, which keeps it distinct from an empty string.
void ComWriter::PutWString(const WCHAR* text) {
    if (!text) {
        Tag(kNullWString);
        return;
    }
    size_t n = 0;
    while (text[n])
        ++n;
    Tag(kWString);
    uint32_t units = static_cast<uint32_t>(n);
    Raw(&units, 4);
    Raw(text, n * sizeof(WCHAR));
}
// Uses the stored length rather than searching for a terminator, so embedded nulls survive. The
// tags match those of PutWString, and GetWString reads both.
void ComWriter::PutBstr(BSTR text) {
    if (!text) {
        Tag(kNullWString);
        return;
    }
    Tag(kWString);
    uint32_t units = SysStringLen(text);
    Raw(&units, 4);
    Raw(text, units * sizeof(WCHAR));
}

// Returns false for what the form cannot carry: by-reference values, arrays of interfaces and
// unlisted types. When an element of a VARIANT array is refused, the tag, bounds and earlier
// elements are already in the buffer, so the output must be abandoned.
bool ComWriter::PutVariant(const VARIANT& v) {
    VARTYPE vt = v.vt;
    if (vt & VT_BYREF)
        return false;
    if (vt & VT_ARRAY) {
        VARTYPE element = vt & ~VT_ARRAY;
        SAFEARRAY* a = v.parray;
        VARTYPE actual = 0;
        // The type in vt must agree with the array's own record, because the loop below interprets
        // the elements by it.
        if (!a || FAILED(SafeArrayGetVartype(a, &actual)) || actual != element || a->cDims > kMaxArrayDims ||
            element == VT_UNKNOWN || element == VT_DISPATCH)
            return false;
        Tag(kVariant);
        Raw(&vt, 2);
        uint32_t dims = a->cDims;
        Raw(&dims, 4);
        size_t count = 1;
        for (uint32_t d = 0; d < dims; ++d) {
            Raw(&a->rgsabound[d], sizeof(SAFEARRAYBOUND));
            count *= a->rgsabound[d].cElements;
        }
        // Walks the elements as one flat run in storage order; bounds of 3 and 4 give 12. Strings
        // and nested variants are encoded one by one because their memory holds pointers; the rest
        // is copied raw.
        for (size_t i = 0; i < count; ++i) {
            const char* e = static_cast<const char*>(a->pvData) + i * a->cbElements;
            if (element == VT_BSTR) {
                PutBstr(*reinterpret_cast<const BSTR*>(e));
            } else if (element == VT_VARIANT) {
                if (!PutVariant(*reinterpret_cast<const VARIANT*>(e)))
                    return false;
            } else {
                Raw(e, a->cbElements);
            }
        }
        return true;
    }
    // The size serves only as a yes or no here. Every scalar sends the full 8 bytes of the union,
    // so a VT_I2 takes 1 + 2 + 8 = 11 bytes, and GetVariant relies on that width.
    if (winrt::com::ScalarSize(vt)) {
        Tag(kVariant);
        Raw(&vt, 2);
        Raw(&v.llVal, 8);
        return true;
    }
    switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
        Tag(kVariant);
        Raw(&vt, 2);
        return true;
    case VT_BSTR:
        Tag(kVariant);
        Raw(&vt, 2);
        PutBstr(v.bstrVal);
        return true;
    case VT_UNKNOWN:
    case VT_DISPATCH:
        Tag(kVariant);
        Raw(&vt, 2);
        PutInterface(vt == VT_UNKNOWN ? IID_IUnknown : IID_IDispatch, v.punkVal);
        return true;
    default:
        return false;
    }
}

// Holds a reference to the object and sends its position in interfaces_. Putting the same object
// twice makes two entries, which suits the reader, as it hands out each index only once.
void ComWriter::PutInterface(REFIID iid, IUnknown* object) {
    if (!object) {
        Tag(kNullInterface);
        return;
    }
    object->AddRef();
    interfaces_.push_back({iid, object});
    Tag(kInterface);
    uint32_t index = static_cast<uint32_t>(interfaces_.size() - 1);
    Raw(&index, 4);
}

ComReader::ComReader() = default;

// Copies the bytes and takes over the references. taken_ runs parallel to refs_ and is sized from
// it, so refs_ must be declared earlier in the class.
ComReader::ComReader(const uint8_t* data, size_t size, std::vector<winrt::com::ObjectRef> refs)
    : bytes_(data, data + size), refs_(new std::vector<winrt::com::ObjectRef>(std::move(refs))),
      taken_(new std::vector<bool>(refs_->size(), false)) {}

// References that nobody fetched are dropped here. Those marked as taken have passed to Unmarshal
// and are left alone.
ComReader::~ComReader() {
    if (refs_) {
        for (size_t i = 0; i < refs_->size(); ++i)
            if (!(*taken_)[i])
                winrt::com::DropRef((*refs_)[i]);
    }
    delete refs_;
    delete taken_;
}

ComReader::ComReader(ComReader&& o) noexcept
    : bytes_(std::move(o.bytes_)), offset_(o.offset_), ok_(o.ok_), refs_(o.refs_), taken_(o.taken_) {
    // Without this both readers would delete the lists and drop the same references.
    o.refs_ = nullptr;
    o.taken_ = nullptr;
}

ComReader& ComReader::operator=(ComReader&& o) noexcept {
    if (this != &o) {
        // Destroying first drops the references this reader still holds. Rebuilding in place
        // relies on the move constructor not throwing, or a dead object would remain.
        this->~ComReader();
        new (this) ComReader(std::move(o));
    }
    return *this;
}

// All reads pass through here. Once ok_ is false each later read fails, so callers need not stop
// at the first error. offset_ moves only on success.
bool ComReader::Raw(void* data, size_t size) {
    if (!ok_ || size > bytes_.size() - offset_) {
        ok_ = false;
        return false;
    }
    std::memcpy(data, bytes_.data() + offset_, size);
    offset_ += size;
    return true;
}

bool ComReader::Expect(uint8_t tag) {
    uint8_t got = 0;
    if (!Raw(&got, 1) || got != tag) {
        ok_ = false;
        return false;
    }
    return true;
}

// A failed read also returns 0, so the value alone cannot tell an error from a real zero; ok_ can.
uint32_t ComReader::GetU32() {
    uint32_t v = 0;
    if (!Expect(kU32) || !Raw(&v, 4))
        return 0;
    return v;
}
uint64_t ComReader::GetU64() {
    uint64_t v = 0;
    if (!Expect(kU64) || !Raw(&v, 8))
        return 0;
    return v;
}
double ComReader::GetDouble() {
    double v = 0;
    if (!Expect(kDouble) || !Raw(&v, 8))
        return 0;
    return v;
}
GUID ComReader::GetGuid() {
    GUID g{};
    if (!Expect(kGuid) || !Raw(&g, 16))
        return GUID{};
    return g;
}
std::vector<uint8_t> ComReader::GetBytes() {
    uint32_t n = 0;
    // The length is checked before the vector is built, so a false one costs no allocation.
    if (!Expect(kBytes) || !Raw(&n, 4) || n > bytes_.size() - offset_) {
        ok_ = false;
        return {};
    }
    std::vector<uint8_t> out(bytes_.begin() + static_cast<long>(offset_),
                             bytes_.begin() + static_cast<long>(offset_ + n));
    offset_ += n;
    return out;
}
bool ComReader::GetBytesInto(void* buffer, size_t capacity, size_t* size) {
    uint32_t n = 0;
    // A value larger than the caller's buffer fails the whole reader instead of being cut short.
    if (!Expect(kBytes) || !Raw(&n, 4) || n > capacity || !Raw(buffer, n)) {
        ok_ = false;
        *size = 0;
        return false;
    }
    *size = n;
    return true;
}
// Null and malformed input both give an empty string with present false; only the malformed case
// clears ok_. An empty string that was really sent sets present to true.
std::u16string ComReader::GetWString(bool* present) {
    if (present)
        *present = false;
    uint8_t tag = 0;
    if (!Raw(&tag, 1))
        return {};
    if (tag == kNullWString)
        return {};
    uint32_t units = 0;
    // Dividing the remaining bytes by 2 avoids doubling an unchecked count, which could overflow.
    if (tag != kWString || !Raw(&units, 4) || units > (bytes_.size() - offset_) / 2) {
        ok_ = false;
        return {};
    }
    std::u16string text(units, u'\0');
    Raw(text.data(), units * 2u);
    if (present)
        *present = true;
    return text;
}
// The caller owns the result. Null means either a null string or a failed read.
BSTR ComReader::GetBstr() {
    bool present = false;
    std::u16string text = GetWString(&present);
    return present ? SysAllocStringLen(text.data(), static_cast<UINT>(text.size())) : nullptr;
}

// Outside the array case, vt is set only after the payload has been read, so a failure leaves v as
// VT_EMPTY.
bool ComReader::GetVariant(VARIANT* v) {
    VariantInit(v);
    VARTYPE vt = 0;
    if (!Expect(kVariant) || !Raw(&vt, 2))
        return false;
    if (vt & VT_ARRAY) {
        VARTYPE element = vt & ~VT_ARRAY;
        uint32_t dims = 0;
        if (!Raw(&dims, 4) || dims == 0 || dims > kMaxArrayDims || element == VT_UNKNOWN ||
            element == VT_DISPATCH) {
            ok_ = false;
            return false;
        }
        SAFEARRAYBOUND bounds[kMaxArrayDims];
        uint64_t count = 1;
        for (uint32_t d = 0; d < dims; ++d) {
            if (!Raw(&bounds[d], sizeof(SAFEARRAYBOUND)))
                return false;
            count *= bounds[d].cElements;
            // Every element takes at least one byte of the input: a bound beyond it is a lie.
            if (count > bytes_.size() - offset_ && count != 0) {
                ok_ = false;
                return false;
            }
        }
        SAFEARRAY* a = SafeArrayCreate(element, dims, bounds);
        if (!a) {
            ok_ = false;
            return false;
        }
        // v takes the array before its elements are read, so a failure midway lets VariantClear
        // free it together with the elements filled so far. SafeArrayCreate zeroes the data, so
        // the unread ones are harmless to clear.
        v->vt = vt;
        v->parray = a;
        for (uint64_t i = 0; i < count && ok_; ++i) {
            char* e = static_cast<char*>(a->pvData) + i * a->cbElements;
            if (element == VT_BSTR)
                *reinterpret_cast<BSTR*>(e) = GetBstr();
            else if (element == VT_VARIANT)
                GetVariant(reinterpret_cast<VARIANT*>(e));
            else
                Raw(e, a->cbElements);
        }
        if (!ok_)
            VariantClear(v);
        return ok_;
    }
    if (winrt::com::ScalarSize(vt)) {
        // Mirrors PutVariant: 8 bytes for any scalar, whatever its real size.
        if (!Raw(&v->llVal, 8))
            return false;
        v->vt = vt;
        return true;
    }
    switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
        v->vt = vt;
        return true;
    case VT_BSTR:
        v->bstrVal = GetBstr();
        if (ok_)
            v->vt = VT_BSTR;
        return ok_;
    case VT_UNKNOWN:
    case VT_DISPATCH: {
        void* object = nullptr;
        if (FAILED(GetInterface(vt == VT_UNKNOWN ? IID_IUnknown : IID_IDispatch, &object)))
            return false;
        v->vt = vt;
        // The cast from void* is valid because the interface requested above was IUnknown or
        // IDispatch, which derives from it. A null interface also arrives here and gives a null
        // pointer with vt set.
        v->punkVal = static_cast<IUnknown*>(object);
        return true;
    }
    default:
        ok_ = false;
        return false;
    }
}

// A null interface is a success with a null object, so callers must check the pointer as well as
// the result.
HRESULT ComReader::GetInterface(REFIID iid, void** object) {
    *object = nullptr;
    uint8_t tag = 0;
    if (!Raw(&tag, 1))
        return RPC_X_BAD_STUB_DATA_HR;
    if (tag == kNullInterface)
        return S_OK;
    uint32_t index = 0;
    // An index may be used once only: a second use would hand out a reference that has already
    // been given away.
    if (tag != kInterface || !Raw(&index, 4) || !refs_ || index >= refs_->size() || (*taken_)[index]) {
        ok_ = false;
        return RPC_X_BAD_STUB_DATA_HR;
    }
    (*taken_)[index] = true;
    // The entry is marked before Unmarshal runs, so the destructor will not drop it even if that
    // call fails.
    winrt::com::ObjectRef ref = (*refs_)[index];
    return winrt::com::Unmarshal(ref, iid, object);
}
