// The extent files, their lists and the sweep.
#include "logserver/extent_store.h"

#include "logcommon/timing.h"
#include "logcommon/trace.h"
#include "winrt/fileapi.h"
#include "winrt/winerror.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <sys/stat.h>
#include <vector>

namespace logserver {
namespace {

// A handle that closes itself.
class File {
  public:
    File() = default;
    explicit File(HANDLE h) : h_(h) {}
    ~File() {
        if (ok())
            CloseHandle(h_);
    }
    File(File&& o) noexcept : h_(o.h_) { o.h_ = INVALID_HANDLE_VALUE; }
    // The swap leaves the old handle in o, whose destructor closes it.
    File& operator=(File&& o) noexcept {
        std::swap(h_, o.h_);
        return *this;
    }
    bool ok() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
    HANDLE get() const { return h_; }

  private:
    HANDLE h_ = INVALID_HANDLE_VALUE;
};

// Opens, retrying while another holder's share mode refuses it; a missing file is not retried.
File Open(const std::string& path, DWORD access, DWORD share, DWORD disposition, int attempts = -1) {
    // With attempts at -1 the countdown starts below zero, so only the waiting time ends the
    // retries; 0 allows a single try. Errors other than a sharing violation end it at once.
    uint32_t limit = logcommon::ScaledWait(kOpenGiveUpMs), step = logcommon::ScaledWait(kOpenRetryMs);
    for (uint32_t waited = 0;; waited += step) {
        HANDLE h = CreateFileA(path.c_str(), access, share, nullptr, disposition, 0, nullptr);
        if (h != INVALID_HANDLE_VALUE)
            return File(h);
        if (GetLastError() != ERROR_SHARING_VIOLATION || waited >= limit || attempts-- == 0)
            return File();
        Sleep(step);
    }
}

bool WriteAll(HANDLE h, const void* data, size_t size) {
    DWORD n = 0;
    return size == 0 || (WriteFile(h, data, static_cast<DWORD>(size), &n, nullptr) && n == size);
}

// A read cut short by the end of the file counts as a failure, so callers never see a partly
// filled buffer as good.
bool ReadExactly(HANDLE h, void* data, size_t size) {
    DWORD n = 0;
    return size == 0 || (ReadFile(h, data, static_cast<DWORD>(size), &n, nullptr) && n == size);
}

uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

} // namespace

std::string DefaultExtentDirectory() {
    return std::string(WinRtGetRoot()) + "/QtineExt";
}

// The sweep clock starts at construction, so the first full sweep waits a whole period. Its
// initializer calls now_, which therefore has to be declared before lastFullSweep_ in the class.
ExtentStore::ExtentStore(std::string directory, std::function<std::time_t()> now)
    : directory_(std::move(directory)), now_(std::move(now)), lastFullSweep_(now_()) {
    ::mkdir(directory_.c_str(), 0700);
}

std::string ExtentStore::NameOf(int number) const {
    char name[16];
    std::snprintf(name, sizeof name, "qExt%04x", number);
    return directory_ + "/" + name;
}

// Accepts just the names NameOf can form: qExt00a1 directly in the directory passes, while
// qExt00a1.fin fails on length. lstat does not follow links, so a symbolic link of that name is
// refused too.
bool ExtentStore::IsExtentFile(const std::string& path) const {
    std::string dir = directory_ + "/";
    if (path.size() != dir.size() + 8 || path.compare(0, dir.size(), dir) != 0 ||
        path.compare(dir.size(), 4, "qExt") != 0)
        return false;
    for (size_t i = dir.size() + 4; i < path.size(); ++i)
        if (!std::isxdigit(static_cast<unsigned char>(path[i])))
            return false;
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string ExtentStore::ChooseFile() {
    if (now_() - lastFullSweep_ > kFullSweepSeconds) {
        lastFullSweep_ = now_();
        for (int i = 0; i < kExtentNames; ++i)
            Sweep(NameOf(i));
    }
    for (int i = 0; i < kExtentNames; ++i) {
        // CREATE_NEW fails on an existing name, so success claims a number nobody else holds. Zero
        // attempts keep the search from waiting on names in use.
        File made = Open(NameOf(i), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW, 0);
        if (made.ok())
            return NameOf(i);
    }
    char temp[MAX_PATH];
    return GetTempFileNameA(".", "qExt", 0, temp) ? temp : std::string();
}

std::string ExtentStore::CurrentFile() {
    std::lock_guard guard(lock_);
    // The limit is tested before a record is written, not after, so a file may exceed it by its
    // last record.
    if (!valid_ || written_ > kExtentFileLimit) {
        current_ = ChooseFile();
        written_ = 0;
        valid_ = !current_.empty();
    }
    return current_;
}

bool ExtentStore::Write(const ExtentStrings& strings, uint16_t action, uint32_t dataLength,
                        const DataSource& source, std::string& file, uint32_t& offset) {
    file = CurrentFile();
    File out;
    // The first round tries the current file; if that stays held, clearing valid_ makes
    // CurrentFile choose another for the second. The guard ends before that call because
    // CurrentFile takes the same lock.
    for (int round = 0; round < 2 && !file.empty() && !out.ok(); ++round) {
        out = Open(file, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OPEN_ALWAYS);
        if (!out.ok()) { // held too long: another file
            std::lock_guard guard(lock_);
            valid_ = false;
        }
        if (!out.ok())
            file = CurrentFile();
    }
    if (!out.ok())
        return false;
    DWORD high = 0;
    DWORD size = GetFileSize(out.get(), &high);
    // Offsets are 32 bits wide, so a file of 4 GiB or more takes no further record. The open
    // handle does not share writing, so the end found here stays the append position until the
    // record is complete.
    if (high != 0 || SetFilePointer(out.get(), 0, nullptr, FILE_END) == INVALID_SET_FILE_POINTER)
        return false;
    offset = size;
    std::vector<uint8_t> head = EncodeExtentHead(strings, action, dataLength);
    if (!WriteAll(out.get(), head.data(), head.size()))
        return false;
    std::vector<uint8_t> piece(kCopyPiece);
    uint32_t copied = 0;
    while (copied < dataLength) {
        size_t want = std::min<size_t>(kCopyPiece, dataLength - copied);
        // The source's answer is capped at what was asked for, which keeps the write inside the
        // buffer. Exactly dataLength bytes follow the head, as the head promises.
        size_t got = source ? std::min(source(piece.data(), want), want) : 0;
        if (got == 0) { // the stream ended early: the rest is zeros
            std::fill(piece.begin(), piece.end(), 0);
            got = want;
        }
        if (!WriteAll(out.get(), piece.data(), got))
            return false;
        copied += static_cast<uint32_t>(got);
    }
    written_ += static_cast<uint32_t>(head.size()) + dataLength; // raised without the lock, as it may be
    return true;
}

bool ExtentStore::Read(const std::string& file, uint32_t offset, ExtentHead& head) {
    // Sharing both reading and writing lets a record be read while a writer has the same file
    // open.
    File in = Open(file, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
    if (!in.ok() ||
        SetFilePointer(in.get(), static_cast<LONG>(offset), nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER)
        return false;
    std::vector<uint8_t> bytes(36);
    if (!ReadExactly(in.get(), bytes.data(), bytes.size()))
        return false;
    uint64_t n = Le32(bytes.data() + kExtentTagBytes);
    // The count is checked before it sizes the buffer: 2^26 units already mean 128 MiB.
    if (n < 7 || n > (1u << 26)) // more than a string block can be: no record
        return false;
    // Growing the vector keeps the 36 bytes already read, and the second read goes on from where
    // the first stopped.
    bytes.resize(static_cast<size_t>(36 + 2 * n + 6));
    if (!ReadExactly(in.get(), bytes.data() + 36, bytes.size() - 36))
        return false;
    auto decoded = DecodeExtentHead(bytes.data(), bytes.size());
    if (!decoded)
        return false;
    head = *decoded;
    return true;
}

// Appends one 8-byte entry, offset then length, low byte first. Sweep adds the length to reach the
// next record's offset, so it has to span the head and the data. Sharing nothing keeps two appends
// from landing on the same place.
bool ExtentStore::MarkConsumed(const std::string& file, uint32_t offset, uint32_t length) {
    File list = Open(file + ".fin", GENERIC_WRITE, 0, OPEN_ALWAYS);
    if (!list.ok() || SetFilePointer(list.get(), 0, nullptr, FILE_END) == INVALID_SET_FILE_POINTER)
        return false;
    uint8_t entry[8];
    for (int i = 0; i < 4; ++i) {
        entry[i] = static_cast<uint8_t>((offset >> (8 * i)) & 0xFF);
        entry[4 + i] = static_cast<uint8_t>((length >> (8 * i)) & 0xFF);
    }
    return WriteAll(list.get(), entry, sizeof entry);
}

void ExtentStore::Sweep(const std::string& file) {
    if (!IsExtentFile(file))
        return; // only our own files are ever deleted
    std::string listName = file + ".fin";
    uint64_t covered = 0, size = 0;
    {
        // A single try each: a file in use is left for a later sweep. Writing is not shared, so
        // neither file can grow while its contents are compared.
        File extent = Open(file, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_EXISTING, 0);
        File list = Open(listName, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_EXISTING, 0);
        if (!extent.ok() || !list.ok())
            return;
        DWORD high = 0;
        size = GetFileSize(extent.get(), &high) | (static_cast<uint64_t>(high) << 32);
        std::vector<uint8_t> entries(8000);
        // Entries may be in any order, so the list is read again until a pass gains nothing. With
        // size 150 and entries (100, 50), (0, 100), the first pass reaches 100 and the second 150.
        // The buffer holds a multiple of 8 bytes, so a full read never splits an entry.
        while (covered < size) {
            uint64_t before = covered;
            SetFilePointer(list.get(), 0, nullptr, FILE_BEGIN);
            DWORD n = 0;
            while (ReadFile(list.get(), entries.data(), static_cast<DWORD>(entries.size()), &n, nullptr) &&
                   n >= 8) {
                for (DWORD at = 0; at + 8 <= n; at += 8)
                    if (Le32(&entries[at]) == covered)
                        covered += Le32(&entries[at + 4]);
            }
            if (covered == before)
                break;
        }
    }
    // A record not yet consumed leaves a gap that stops covered short of size, and the file stays.
    // Both handles were closed at the end of the block above, before the deletions.
    if (covered == size) {
        LOG_TRACE("Sweeping extent file %s", file.c_str());
        DeleteFileA(file.c_str());
        DeleteFileA(listName.c_str());
    }
}

} // namespace logserver
