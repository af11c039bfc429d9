// The files and texts that the stand-in server and the tasks of an instance agree on: the server lock,
// the shutdown flag, console-line writing and the status-line files.
#include "notesrt/serverlink.h"

#include "instance.h"
#include "notesrt/ostrans.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace notesrt::serverlink {

namespace {

// Keeps the small files in the runtime directory through which a server and its tasks find each
// other. A running server shows itself by a lock held on an open file, a shutdown request by the
// mere presence of a file, and a status line by a record naming its process and that process's
// start time. Readers build their paths through RuntimeFile, and an empty path means the runtime
// is not initialised. Console lines go to standard output and to a log in the data directory. Long
// texts are translated between LMBCS and the native character set in pieces.
void WriteAll(int fd, const std::string& data) {
    const char* p = data.data();
    size_t left = data.size();
    while (left > 0) {
        // A write may take part of the data, so the loop goes on from where it stopped; an
        // interrupted call is repeated, and another error drops the rest silently.
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
}

size_t LmbcsCharLength(unsigned char lead) {
    if (lead == 0x14)
        return 3;
    if (lead == 0x15 || lead == 0x16)
        return 2;
    return 1;
}

// A UTF-16 high surrogate written as a three-byte group: its pair must stay in the same piece.
bool IsLmbcsHighSurrogate(std::string_view s, size_t at) {
    // The mask keeps the upper six bits of the unit's high byte, so D8 to DB match, which is the
    // range U+D800 to U+DBFF.
    return at + 2 < s.size() && static_cast<unsigned char>(s[at]) == 0x14 &&
           (static_cast<unsigned char>(s[at + 1]) & 0xFC) == 0xD8;
}

// Bytes handed to one translation call. Lengths are passed as WORD, so a piece must stay below
// 65536, and the output needs room to be longer than the input.
constexpr size_t kTranslatePiece = 30000;

} // namespace

// The qualified call reaches the function of the outer namespace; without the qualifier this
// function would call itself.
std::string IniPath() {
    return IsInitialised() ? notesrt::IniPath() : std::string();
}
std::string DataDirectory() {
    return IsInitialised() ? notesrt::DataDirectory() : std::string();
}
std::string RuntimeDirectory() {
    return IsInitialised() ? notesrt::RuntimeDirectory() : std::string();
}

std::string RuntimeFile(std::string_view name) {
    std::string dir = RuntimeDirectory();
    // Without this test an empty directory would yield a path at the root of the file system.
    if (dir.empty())
        return {};
    return dir + "/" + std::string(name);
}

bool IsServerRunning() {
    std::string path = RuntimeFile(kLockFile);
    if (path.empty())
        return false;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Start and length stay zero, which with SEEK_SET covers the whole file, the same range that
    // Acquire locks.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    // The query takes no lock. It sets the type to F_UNLCK when a write lock could be placed, so
    // another value means that some open descriptor holds one. A lock file left behind without a
    // holder therefore does not count as a running server.
    bool held = ::fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
    ::close(fd);
    return held;
}

bool IsShutdownRequested() {
    std::string path = RuntimeFile(kShutdownFlagFile);
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

bool SetShutdownRequested(bool requested) {
    std::string path = RuntimeFile(kShutdownFlagFile);
    if (path.empty())
        return false;
    // Clearing a flag that is not set counts as success, so the call can be repeated.
    if (!requested)
        return ::unlink(path.c_str()) == 0 || errno == ENOENT;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

ServerLock::~ServerLock() {
    // Closing the descriptor releases the lock; the file itself stays.
    if (fd_ >= 0)
        ::close(fd_);
}

bool ServerLock::Acquire(const std::string& runtimeDirectory) {
    // A second call on an object that already holds a lock succeeds without looking at the
    // directory given.
    if (fd_ >= 0)
        return true;
    std::string path = runtimeDirectory + "/" + kLockFile;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        error_ = errno;
        return false;
    }
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    // The call does not wait: when another descriptor holds the lock it fails at once and error_
    // keeps the reason.
    if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
        error_ = errno;
        ::close(fd);
        return false;
    }
    std::string pid = std::to_string(::getpid()) + "\n";
    // The file is emptied after the lock is won, not by the open, so a failed attempt leaves the
    // holder's process id readable.
    if (::ftruncate(fd, 0) == 0)
        WriteAll(fd, pid);
    // The descriptor must stay open from here on, because the lock lives as long as it does.
    fd_ = fd;
    error_ = 0;
    return true;
}

// Reads the number in the file without testing the lock, so it may name a process that has ended;
// IsServerRunning tells whether the lock is held. A missing or unreadable file gives 0.
long ServerLock::HolderProcessId(const std::string& runtimeDirectory) {
    std::ifstream in(runtimeDirectory + "/" + kLockFile);
    long pid = 0;
    if (!(in >> pid))
        return 0;
    return pid;
}

std::string TimeStamp() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char buf[32];
    size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S  ", &local);
    return std::string(buf, n);
}

void WriteConsoleLines(std::string_view nativeText) {
    std::string stamp = TimeStamp();
    std::string out;
    out.reserve(nativeText.size() + stamp.size() + 1);
    size_t start = 0;
    // The body runs at least once, so an empty text gives one stamped blank line, while a final
    // newline adds none: "a\r\nb\n" becomes two lines.
    do {
        size_t end = nativeText.find('\n', start);
        std::string_view line = nativeText.substr(start, end == std::string_view::npos ? end : end - start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        out += stamp;
        out += line;
        out += '\n';
        start = end == std::string_view::npos ? nativeText.size() : end + 1;
    } while (start < nativeText.size());

    WriteAll(STDOUT_FILENO, out);
    std::string data = DataDirectory();
    if (data.empty())
        return;
    std::string path = data + "/" + kConsoleLogFile;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    WriteAll(fd, out);
    ::close(fd);
}

// Stops before a group that would pass maxBytes or the end of the text, so the result can be 0
// when even the first one does not fit.
size_t LmbcsPrefixLength(std::string_view lmbcs, size_t maxBytes) {
    size_t at = 0;
    while (at < lmbcs.size()) {
        size_t len = LmbcsCharLength(static_cast<unsigned char>(lmbcs[at]));
        if (at + len > maxBytes || at + len > lmbcs.size())
            break;
        at += len;
    }
    return at;
}

std::string LmbcsToNative(std::string_view lmbcs) {
    std::string out;
    size_t at = 0;
    while (at < lmbcs.size()) {
        size_t len = LmbcsPrefixLength(lmbcs.substr(at), kTranslatePiece);
        if (len == 0)
            break; // a cut character at the end: nothing sensible to translate
        if (at + len < lmbcs.size() && len >= 3 && IsLmbcsHighSurrogate(lmbcs, at + len - 3))
            len -= 3;
        std::string buf(0xFFFF, '\0');
        WORD n = OSTranslate(OS_TRANSLATE_LMBCS_TO_NATIVE, lmbcs.data() + at, static_cast<WORD>(len),
                             buf.data(), static_cast<WORD>(buf.size()));
        out.append(buf.data(), n);
        at += len;
    }
    return out;
}

std::string NativeToLmbcs(std::string_view native) {
    std::string out;
    size_t at = 0;
    while (at < native.size()) {
        // If a three-byte character starts at byte 29999 of a longer text, byte 30000 is a
        // continuation byte and the piece shrinks to 29999 bytes.
        size_t len = std::min(kTranslatePiece, native.size() - at);
        // Never cut a UTF-8 sequence: step back over continuation bytes.
        while (at + len < native.size() && len > 0 &&
               (static_cast<unsigned char>(native[at + len]) & 0xC0) == 0x80)
            --len;
        // A piece made up of continuation bytes alone would shrink to nothing; it is taken whole
        // so that the loop still advances.
        if (len == 0)
            len = std::min(kTranslatePiece, native.size() - at);
        std::string buf(0xFFFF, '\0');
        WORD n = OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, native.data() + at, static_cast<WORD>(len),
                             buf.data(), static_cast<WORD>(buf.size()));
        out.append(buf.data(), n);
        at += len;
    }
    return out;
}

// Process ids are reused, so the pair of id and start time identifies a process. The result is 0
// when the process is gone or its entry cannot be read.
uint64_t ProcessStartTime(DWORD processId) {
    std::ifstream in("/proc/" + std::to_string(processId) + "/stat");
    std::string stat;
    if (!std::getline(in, stat))
        return 0;
    // The command name in parentheses may hold blanks; the fields after it are plain.
    size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    for (int i = 3; i < 22; ++i) // starttime is field 22; field 3 follows the name
        if (!(fields >> field))
            return 0;
    uint64_t start = 0;
    fields >> start;
    return start;
}

std::string StatusLineFile(DWORD processId, DWORD lineId) {
    std::string dir = RuntimeFile(kStatusDirectory);
    if (dir.empty())
        return {};
    return dir + "/" + std::to_string(processId) + "." + std::to_string(lineId);
}

std::vector<StatusLine> ReadStatusLines() {
    std::vector<StatusLineRecord> found;
    std::string dir = RuntimeFile(kStatusDirectory);
    DIR* d = dir.empty() ? nullptr : ::opendir(dir.c_str());
    if (d == nullptr)
        return {};
    while (dirent* entry = ::readdir(d)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        std::string path = dir + "/" + name;
        DWORD pid = static_cast<DWORD>(std::strtoul(name.c_str(), nullptr, 10));
        if (name.size() > 4 && name.ends_with(".tmp")) {
            // The number is read from the front of the file name; 0 means the name does not start
            // with a usable one.
            if (pid == 0 || ProcessStartTime(pid) == 0)
                ::unlink(path.c_str()); // left by a writer that died before its rename
            continue;
        }
        StatusLineRecord record{};
        std::ifstream in(path, std::ios::binary);
        in.read(reinterpret_cast<char*>(&record), sizeof record);
        if (in.gcount() != static_cast<std::streamsize>(sizeof record) || record.magic != kStatusLineMagic)
            continue; // not ours, or being replaced: leave it alone
        // A zero start time is refused first, since it would equal the 0 that ProcessStartTime
        // returns for a missing process. A differing one means the id now belongs to another
        // process.
        if (record.processStart == 0 || ProcessStartTime(record.processId) != record.processStart) {
            ::unlink(path.c_str());
            continue;
        }
        // The fields come straight from a file, so they are terminated here before being read as C
        // strings below.
        record.taskName[sizeof record.taskName - 1] = '\0';
        record.text[sizeof record.text - 1] = '\0';
        found.push_back(record);
    }
    ::closedir(d);
    // Directory order is arbitrary; creation time, then process and line id, give a stable order.
    std::sort(found.begin(), found.end(), [](const StatusLineRecord& a, const StatusLineRecord& b) {
        if (a.created != b.created)
            return a.created < b.created;
        if (a.processId != b.processId)
            return a.processId < b.processId;
        return a.lineId < b.lineId;
    });
    std::vector<StatusLine> lines;
    for (const StatusLineRecord& r : found)
        lines.push_back({r.processId, LmbcsToNative(r.taskName), LmbcsToNative(r.text)});
    return lines;
}

} // namespace notesrt::serverlink
