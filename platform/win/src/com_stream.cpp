// Memory streams (CreateStreamOnHGlobal): a growing block with a seek position; clones share it.
#include "com_object.h"
#include "winrt/objbase.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// A memory stream stays addressable by 32-bit sizes, as the original's blocks are.
constexpr uint64_t kMaxSize = 0xFFFFFFFFu;

// The stream and its clones hold this through shared pointers, so the bytes live until the last of
// them goes. The lock guards the bytes and also the position of each stream that uses them.
struct Storage {
    std::mutex lock;
    std::vector<uint8_t> bytes;
};

// Starts with a reference count of 1, which belongs to whoever receives the pointer. Reading,
// writing and seeking move this stream's position alone, while changed bytes show through its
// clones.
class MemoryStream final : public winrt::com::RefCounted<IStream> {
  public:
    explicit MemoryStream(std::shared_ptr<Storage> storage) : storage_(std::move(storage)) {}

    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (!object)
            return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_ISequentialStream || iid == IID_IStream) {
            AddRef();
            *object = static_cast<IStream*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }

    HRESULT Read(void* buffer, ULONG bytes, ULONG* read) override {
        if (!buffer && bytes)
            return STG_E_INVALIDPOINTER;
        std::lock_guard guard(storage_->lock);
        const auto& data = storage_->bytes;
        // With 10 bytes stored and the position at 8, asking for 5 reads 2. At or past the end 0
        // bytes are read, still with S_OK, so callers find the end through *read.
        size_t n = position_ < data.size() ? std::min<size_t>(bytes, data.size() - position_) : 0;
        if (n)
            std::memcpy(buffer, data.data() + position_, n);
        position_ += n;
        if (read)
            *read = static_cast<ULONG>(n);
        return S_OK;
    }

    HRESULT Write(const void* buffer, ULONG bytes, ULONG* written) override {
        if (!buffer && bytes)
            return STG_E_INVALIDPOINTER;
        std::lock_guard guard(storage_->lock);
        auto& data = storage_->bytes;
        if (bytes) {
            // Tested before anything changes: a write that does not fit fails as a whole and is
            // not cut short.
            if (position_ + bytes > kMaxSize)
                return STG_E_MEDIUMFULL;
            if (position_ + bytes > data.size()) {
                try {
                    // Growing fills a gap with zeros: with 4 bytes stored and the position at 10,
                    // writing 2 makes the size 12 and leaves bytes 4 to 9 zero.
                    data.resize(position_ + bytes);
                } catch (const std::bad_alloc&) {
                    return STG_E_MEDIUMFULL;
                }
            }
            std::memcpy(data.data() + position_, buffer, bytes);
            position_ += bytes;
        }
        if (written)
            *written = bytes;
        return S_OK;
    }

    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override {
        std::lock_guard guard(storage_->lock);
        long long base = 0;
        switch (origin) {
        case STREAM_SEEK_SET:
            base = 0;
            break;
        case STREAM_SEEK_CUR:
            base = static_cast<long long>(position_);
            break;
        case STREAM_SEEK_END:
            base = static_cast<long long>(storage_->bytes.size());
            break;
        default:
            return STG_E_INVALIDFUNCTION;
        }
        long long target = base + move.QuadPart;
        // A target before the start is refused and leaves the position alone. One past the end is
        // accepted, and the storage grows only when something is written there.
        if (target < 0)
            return STG_E_INVALIDFUNCTION;
        position_ = static_cast<size_t>(target);
        if (position)
            position->QuadPart = position_;
        return S_OK;
    }

    HRESULT SetSize(ULARGE_INTEGER size) override {
        std::lock_guard guard(storage_->lock);
        if (size.QuadPart > kMaxSize)
            return STG_E_MEDIUMFULL;
        try {
            // The position does not follow, so after shrinking it can lie past the end, where Read
            // returns 0 bytes.
            storage_->bytes.resize(static_cast<size_t>(size.QuadPart));
        } catch (const std::bad_alloc&) {
            return STG_E_MEDIUMFULL;
        }
        return S_OK;
    }

    HRESULT CopyTo(IStream* target, ULARGE_INTEGER bytes, ULARGE_INTEGER* read,
                   ULARGE_INTEGER* written) override {
        if (!target)
            return STG_E_INVALIDPOINTER;
        ULONGLONG done = 0, out = 0;
        uint8_t chunk[8192];
        while (done < bytes.QuadPart) {
            ULONG want = static_cast<ULONG>(std::min<ULONGLONG>(sizeof chunk, bytes.QuadPart - done));
            ULONG got = 0;
            // Read takes the lock and lets it go before target->Write runs. The target may be a
            // clone on the same Storage, whose Write locks the same non-recursive mutex and would
            // deadlock if it were still held.
            Read(chunk, want, &got);
            // bytes may be more than what is left; the copy then stops at the end and succeeds.
            if (got == 0)
                break;
            done += got;
            ULONG put = 0;
            HRESULT hr = target->Write(chunk, got, &put);
            out += put;
            if (FAILED(hr))
                return hr;
        }
        if (read)
            read->QuadPart = done;
        if (written)
            written->QuadPart = out;
        return S_OK;
    }

    // Writes go straight into the shared bytes, so Commit has nothing left to do and Revert undoes
    // nothing.
    HRESULT Commit(DWORD) override { return S_OK; }
    HRESULT Revert() override { return S_OK; }
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }

    HRESULT Stat(STATSTG* stat, DWORD flags) override {
        if (!stat)
            return STG_E_INVALIDPOINTER;
        if (flags > STATFLAG_NONAME)
            return STG_E_INVALIDFLAG;
        // This leaves pwcsName null whatever flags asks for, so the caller has no name to free.
        std::memset(stat, 0, sizeof *stat);
        std::lock_guard guard(storage_->lock);
        stat->type = STGTY_STREAM;
        stat->cbSize.QuadPart = storage_->bytes.size();
        return S_OK;
    }

    HRESULT Clone(IStream** copy) override {
        if (!copy)
            return STG_E_INVALIDPOINTER;
        auto* clone = new MemoryStream(storage_);
        {
            // Another thread may be moving this stream, so its position is read under the lock.
            // From here on the two positions are independent.
            std::lock_guard guard(storage_->lock);
            clone->position_ = position_;
        }
        *copy = clone;
        return S_OK;
    }

  private:
    std::shared_ptr<Storage> storage_;
    size_t position_ = 0; // under storage_->lock
};

} // namespace

HRESULT CreateStreamOnHGlobal(HGLOBAL global, BOOL, LPSTREAM* stream) {
    if (!stream)
        return E_INVALIDARG;
    *stream = nullptr;
    // Only a null handle is accepted, because the stream keeps its bytes in storage of its own.
    if (global)
        return E_INVALIDARG;
    *stream = new MemoryStream(std::make_shared<Storage>());
    return S_OK;
}
