// The crash handler's signal-time work: the dump and the information file section.  Runs inside a
// signal handler, so it only formats into its own buffers and uses async-signal-safe calls.
#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <ucontext.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <ctime>
#include "CVH_UT_MiniDumpHandler.h"
#include "CVH_UT_MiniDumpState.h"

namespace {

// Turns a fatal signal into a text dump and a section in the information file, working from the
// process state prepared when the handler was installed. ExceptionFilter checks the settings,
// creates a dump file under a free name, lets WriteDump fill it, then has WriteInformation record
// the dump's path and the same failure time. Output formats and buffers what goes into both files,
// and PathText builds each candidate name twice: once as the Linux path to open and once in the
// configured form to report. Buffers are fixed members or locals, because the heap may be unusable
// at the time of a crash.
constexpr int kMaxDumpNumber = 100000;
// Must stay a multiple of 16, because WriteMemory prints whole rows of 16 bytes; 256 gives 16
// rows.
constexpr size_t kMemoryBytes = 256;
constexpr int kMaxFrames = 64;

// A line buffer that goes out with write(2) when full and at the end.
class Output {
  public:
    // The descriptor is borrowed: the caller opens it and closes it. Since the destructor flushes
    // too, a caller that closes the descriptor while the object still lives must call Flush first.
    explicit Output(int fd) : m_fd(fd) {}
    ~Output() { Flush(); }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    Output& Text(const char* psz) {
        while (*psz)
            Char(*psz++);
        return *this;
    }
    Output& Char(char c) {
        if (m_used == sizeof m_buffer)
            Flush();
        m_buffer[m_used++] = c;
        return *this;
    }
    // Digits come out lowest first and are stored that way, then written in reverse. iMinDigits
    // only pads and never cuts: 0x2A with 8 gives 0000002A, while a 12-digit address with 8 keeps
    // all its 12 digits.
    Output& Hex(unsigned long long value, int iMinDigits) {
        char digits[16];
        int n = 0;
        do {
            digits[n++] = "0123456789ABCDEF"[value & 0xF];
            value >>= 4;
        } while (value != 0 && n < 16);
        for (int i = n; i < iMinDigits; ++i)
            Char('0');
        while (n > 0)
            Char(digits[--n]);
        return *this;
    }
    // The do loop runs at least once, so 0 is written as "0" and not as nothing.
    Output& Decimal(long long value) {
        if (value < 0) {
            Char('-');
            value = -value;
        }
        char digits[20];
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0 && n < 20);
        while (n > 0)
            Char(digits[--n]);
        return *this;
    }
    // Repeats write until the whole buffer is out, since write may accept only a part of it or be
    // interrupted by another signal. After an error the remaining bytes are dropped, so that Char
    // has room again, and m_bFailed stays set for good. The result therefore covers every earlier
    // flush of this object, not just this one.
    BOOL Flush() {
        size_t done = 0;
        while (done < m_used) {
            ssize_t n = write(m_fd, m_buffer + done, m_used - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                m_bFailed = TRUE;
                break;
            }
            done += static_cast<size_t>(n);
        }
        m_used = 0;
        return !m_bFailed;
    }
    BOOL Failed() const { return m_bFailed; }

  private:
    int m_fd;
    char m_buffer[1024];
    size_t m_used = 0;
    BOOL m_bFailed = FALSE;
};

// A fixed-size path builder; Fits tells whether everything appended had room.
class PathText {
  public:
    PathText& Add(const char* psz) {
        while (*psz) {
            // Keeps one byte back for the terminator, so at most PATH_MAX - 1 characters are
            // stored. Text that does not fit is cut, and m_bFits stays FALSE from then on; a path
            // must not be used before Fits has been asked.
            if (m_used + 1 >= sizeof m_text) {
                m_bFits = FALSE;
                break;
            }
            m_text[m_used++] = *psz++;
        }
        m_text[m_used] = 0;
        return *this;
    }
    // Expects a number that is not negative. For 12 the digits are collected as '2', '1' and
    // turned round to "12" before Add appends them under its usual length check.
    PathText& Number(int i) {
        char digits[12];
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + i % 10);
            i /= 10;
        } while (i != 0);
        char text[13];
        int k = 0;
        while (n > 0)
            text[k++] = digits[--n];
        text[k] = 0;
        return Add(text);
    }
    const char* Get() const { return m_text; }
    size_t Size() const { return m_used; }
    BOOL Fits() const { return m_bFits; }

  private:
    char m_text[PATH_MAX] = {};
    size_t m_used = 0;
    BOOL m_bFits = TRUE;
};

// Fixed literals are used because strsignal is not async-signal-safe.
const char* SignalName(int iSignal) {
    switch (iSignal) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGFPE:
        return "SIGFPE";
    case SIGILL:
        return "SIGILL";
    case SIGABRT:
        return "SIGABRT";
    default:
        return "SIGNAL";
    }
}

// Gives 0 without a context or on a processor other than x86-64; WriteDump takes 0 as "unknown"
// and leaves out the memory block for it.
unsigned long long InstructionAddress(void* pContext) {
#if defined(__x86_64__)
    if (pContext != nullptr)
        return static_cast<unsigned long long>(
            static_cast<ucontext_t*>(pContext)->uc_mcontext.gregs[REG_RIP]);
#else
    (void)pContext;
#endif
    return 0;
}

unsigned long long StackAddress(void* pContext) {
#if defined(__x86_64__)
    if (pContext != nullptr)
        return static_cast<unsigned long long>(
            static_cast<ucontext_t*>(pContext)->uc_mcontext.gregs[REG_RSP]);
#else
    (void)pContext;
#endif
    return 0;
}

void WriteRegisters(Output& out, void* pContext) {
    // The heading goes out before the context is tested, so the dump has this part even when no
    // registers can be listed.
    out.Text("Registers:\n");
#if defined(__x86_64__)
    if (pContext == nullptr)
        return;
    static const struct {
        const char* pszName;
        int iIndex;
    } kRegisters[] = {
        {"RAX", REG_RAX}, {"RBX", REG_RBX},       {"RCX", REG_RCX}, {"RDX", REG_RDX},
        {"RSI", REG_RSI}, {"RDI", REG_RDI},       {"RBP", REG_RBP}, {"RSP", REG_RSP},
        {"R8", REG_R8},   {"R9", REG_R9},         {"R10", REG_R10}, {"R11", REG_R11},
        {"R12", REG_R12}, {"R13", REG_R13},       {"R14", REG_R14}, {"R15", REG_R15},
        {"RIP", REG_RIP}, {"EFLAGS", REG_EFL},    {"ERR", REG_ERR}, {"TRAPNO", REG_TRAPNO},
        {"CR2", REG_CR2}, {"CSGSFS", REG_CSGSFS},
    };
    const greg_t* pGregs = static_cast<ucontext_t*>(pContext)->uc_mcontext.gregs;
    // The 16 digits show the full 64-bit value; the cast to unsigned keeps a register with its top
    // bit set from being treated as negative.
    for (const auto& reg : kRegisters)
        out.Text(reg.pszName)
            .Char(' ')
            .Hex(static_cast<unsigned long long>(pGregs[reg.iIndex]), 16)
            .Char('\n');
#else
    (void)pContext;
#endif
}

// Reads memory of this process without faulting: unmapped bytes simply fail to copy.
BOOL ReadOwnMemory(unsigned long long address, unsigned char* pOut, size_t count) {
    iovec local{pOut, count};
    iovec remote{reinterpret_cast<void*>(static_cast<uintptr_t>(address)), count};
    // The kernel does the copying, so a bad address makes the call fail instead of raising a
    // second SIGSEGV inside the handler. A partial copy also counts as unreadable, because the
    // result must equal count.
    return syscall(SYS_process_vm_readv, getpid(), &local, 1UL, &remote, 1UL, 0UL) ==
           static_cast<long>(count);
}

void WriteMemory(Output& out, const char* pszLabel, unsigned long long address) {
    // Rounds down to a 16-byte row and steps back half the block, so the address lies near the
    // middle: 0x1234 becomes 0x1230, less 0x80 is 0x11B0, and the block ends at 0x12AF. Near zero
    // the start is held at 0, as the unsigned subtraction would otherwise wrap; 0x48 is such a
    // case.
    unsigned long long start = (address & ~0xFULL);
    start = start >= kMemoryBytes / 2 ? start - kMemoryBytes / 2 : 0;
    out.Text("Memory ").Text(pszLabel).Char(' ').Hex(start, 16).Char(' ').Decimal(kMemoryBytes).Text(":\n");
    for (size_t row = 0; row < kMemoryBytes; row += 16) {
        unsigned char bytes[16];
        // Each row is read on its own, so an unmapped page blanks just its own rows. Rows are
        // aligned to 16 bytes and thus never straddle two pages.
        BOOL bReadable = ReadOwnMemory(start + row, bytes, sizeof bytes);
        out.Hex(start + row, 16).Char(':');
        for (size_t i = 0; i < sizeof bytes; ++i) {
            out.Char(' ');
            if (bReadable)
                out.Hex(bytes[i], 2);
            else
                out.Text("??");
        }
        out.Char('\n');
    }
}

void WriteMaps(Output& out) {
    out.Text("Maps:\n");
    out.Flush();
    int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    char buffer[1024];
    ssize_t n;
    // An interrupted read leaves n at -1; the inner loop then copies nothing and the read is
    // repeated. End of file or another error ends the loop.
    while ((n = read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
        for (ssize_t i = 0; i < n; ++i)
            out.Char(buffer[i]);
    }
    close(fd);
}

// Writes the dump in the order the file format lays down and returns FALSE if any write through
// the buffer failed. The texts in s must not be null, which ExceptionFilter makes sure of by
// testing pszApplication first.
BOOL WriteDump(int fd, const vhcrash::State& s, int iSignal, siginfo_t* pInfo, void* pContext, time_t now) {
    Output out(fd);
    unsigned long long ip = InstructionAddress(pContext);
    unsigned long long fault = pInfo ? reinterpret_cast<uintptr_t>(pInfo->si_addr) : 0;
    out.Text("TALVEX CRASH DUMP 1\n");
    out.Text("Application: ").Text(s.pszApplication).Char('\n');
    out.Text("Component: ").Text(s.pszComponent).Char('\n');
    out.Text("Version: ").Text(s.pszVersion).Char('\n');
    out.Text("CompVer: ").Text(s.pszComponentVersion).Char('\n');
    out.Text("Process: ").Decimal(getpid()).Char('\n');
    out.Text("Thread: ").Decimal(static_cast<long long>(syscall(SYS_gettid))).Char('\n');
    out.Text("Time: ").Hex(static_cast<unsigned long long>(now), 8).Char('\n');
    out.Text("Signal: ").Decimal(iSignal).Char(' ').Text(SignalName(iSignal)).Char('\n');
    out.Text("Code: ").Decimal(pInfo ? pInfo->si_code : 0).Char('\n');
    out.Text("FaultAddress: ").Hex(fault, 16).Char('\n');
    out.Text("InstructionAddress: ").Hex(ip, 16).Char('\n');
    WriteRegisters(out, pContext);

    out.Text("Backtrace:\n");
    void* frames[kMaxFrames];
    int iFrames = backtrace(frames, kMaxFrames);
    for (int i = 0; i < iFrames; ++i)
        out.Hex(reinterpret_cast<uintptr_t>(frames[i]), 16).Char('\n');
    // backtrace_symbols_fd writes straight to the descriptor, past the buffer. Without this flush
    // the symbol lines would land ahead of text that is still buffered.
    out.Flush();
    backtrace_symbols_fd(frames, iFrames, fd);

    if (fault != 0)
        WriteMemory(out, "fault", fault);
    if (ip != 0)
        WriteMemory(out, "instruction", ip);
    // Adding half a block cancels the step back in WriteMemory, so the block starts at the row
    // holding the stack pointer and shows the live stack above it. For a pointer ending in 1238
    // the sum ends in 12B8, and the block starts at 1230.
    if (unsigned long long sp = StackAddress(pContext); sp != 0)
        WriteMemory(out, "stack", sp + kMemoryBytes / 2);
    WriteMaps(out);
    out.Text("End\n");
    return out.Flush();
}

void WriteInformation(const vhcrash::State& s, const char* pszDumpShown, unsigned long long address,
                      time_t now) {
    const vhcrash::Settings& settings = s.settings;
    if (settings.szIniPath[0] == 0)
        return;
    // O_APPEND puts the new section after those of earlier failures, which are kept.
    int fd = open(settings.szIniPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0)
        return;
    Output out(fd);
    // A file that another writer left without a last line feed still gets its section on a line.
    struct stat st;
    if (fstat(fd, &st) == 0 && st.st_size > 0) {
        char last = '\n';
        if (pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n')
            out.Char('\n');
    }
    out.Char('[').Hex(static_cast<unsigned long long>(now), 8).Text("]\n");
    out.Text("Application=").Text(s.pszApplication).Char('\n');
    out.Text("Component=").Text(s.pszComponent).Char('\n');
    out.Text("Version=").Text(s.pszVersion).Char('\n');
    out.Text("ErrorData=").Text(pszDumpShown).Char('\n');
    // Eight is the least number of digits here; a 64-bit code address usually prints longer.
    out.Text("Address=").Hex(address, 8).Char('\n');
    out.Text("CompVer=").Text(s.pszComponentVersion).Char('\n');
    out.Text("NotifyAlv=").Text(s.bNotifyAlerting ? "1" : "0").Char('\n');
    out.Text("NotifyUI=").Text(s.bNotifyUser ? "1" : "0").Char('\n');
    // Must come before close: the destructor of out runs only at the end of the function, when the
    // descriptor is already gone and the buffer has to be empty.
    out.Flush();
    close(fd);
}

} // namespace

int CVH_UT_MiniDumpHandler::ExceptionFilter(int iSignal, siginfo_t* pInfo, void* pContext) {
    const vhcrash::State& s = vhcrash::GetState();
    const vhcrash::Settings& settings = s.settings;
    // Nothing is touched on disk when no handler object has set the texts, or when the settings
    // forbid or do not allow a dump; the 0 passes the signal on.
    if (s.pszApplication == nullptr || settings.bDisabled || !settings.bUsable)
        return 0;
    // One level, as the tool's own directory would be made; an existing one is fine.
    mkdir(settings.szFolder, 0777);

    PathText path;
    PathText shown;
    int fd = -1;
    // Tries "name.dmp", then "name(1).dmp", "name(2).dmp" and so on up to kMaxDumpNumber. Both
    // builders start afresh each round, since they can only append.
    for (int i = 0; i <= kMaxDumpNumber && fd < 0; ++i) {
        path = PathText();
        shown = PathText();
        path.Add(settings.szFolder).Add(s.pszDumpBaseName);
        shown.Add(settings.szShown).Add(s.pszDumpBaseName);
        if (i > 0) {
            path.Add("(").Number(i).Add(")");
            shown.Add("(").Number(i).Add(")");
        }
        path.Add(".dmp");
        shown.Add(".dmp");
        // The 259-character limit applies to the path as configured, which the tool reads, and not
        // to the Linux path. A longer name would not help later rounds, so the search ends here.
        if (!path.Fits() || !shown.Fits() || shown.Size() > VH_FAULTTAP_PATH_MAX)
            return 0;
        // O_EXCL makes testing and creating one step, so two processes crashing together cannot
        // take the same file. Only EEXIST is worth another number; a missing folder or denied
        // access would fail for every one.
        fd = open(path.Get(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            return 0;
    }
    if (fd < 0)
        return 0;

    // Taken once and handed to both writers, so that the section name in the information file
    // equals the Time line of the dump.
    time_t now = time(nullptr);
    BOOL bWritten = WriteDump(fd, s, iSignal, pInfo, pContext, now);
    // Settled before the information file is written; a failure to open or write that file does
    // not change the result.
    int iResult = bWritten && !s.bErrorModeRestored ? 1 : 0;
    close(fd);
    // An information file whose path would be too long ends the filter there, as a failure.
    if (settings.szIniPath[0] == 0)
        return 0;
    WriteInformation(s, shown.Get(), InstructionAddress(pContext), now);
    return iResult;
}
