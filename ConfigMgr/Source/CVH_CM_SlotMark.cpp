// Marks of the request entries: open-file-description locks on one byte per entry.
#include "ConfigMgr/Include/CVH_CM_SlotMark.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include "winrt/kernel.h"
#include "ConfigMgr/Include/CVH_CM_SlotFile.h"
#include "base/ipc/CVH_UT_SharedMemoryFile.h"
#include "base/diag/CVH_UT_Status.h"
#include "codes/VH_Codes.h"

namespace {

// A file name from the block's full name: only letters, digits and a few signs stay.
std::string SafeName(const char* pszName) {
    std::string strOut;
    for (const char* p = pszName; *p != '\0'; ++p) {
        const char c = *p;
        const bool bPlain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                            c == '-' || c == '_' || c == '.';
        // Replacing slashes and backslashes keeps the result a single path component: "a\b/c"
        // becomes "a_b_c".
        strOut += bPlain ? c : '_';
    }
    return strOut;
}

} // namespace

// Release needs the descriptor still open, so it comes before close.
CVH_CM_SlotMark::~CVH_CM_SlotMark() {
    Release();
    if (m_fd >= 0)
        close(m_fd);
}

// Gives an empty path when no root is set, which OpenFile turns into VHERR_CM_SLOT_MARK.
CVH_UT_String CVH_CM_SlotMark::FilePath() {
    CVH_UT_String strName;
    CVH_UT_SharedMemoryFile::BuildName(CVH_UT_String(CM_SLOTFILE_NAME), &strName);
    const char* pszRoot = WinRtGetRoot();
    if (pszRoot == nullptr || *pszRoot == '\0')
        return CVH_UT_String();
    const std::string strPath =
        std::string(pszRoot) + "/objects/" + SafeName(strName.GetNative()) + CM_SLOTMARK_SUFFIX;
    return CVH_UT_String(strPath.c_str());
}

// The file is opened at first use and then kept until the destructor. O_CLOEXEC matters because a
// program started by exec would otherwise inherit the open file description, and with it the lock.
STATUS CVH_CM_SlotMark::OpenFile() {
    if (m_fd >= 0)
        return NOERROR;
    CVH_UT_String strPath = FilePath();
    if (strPath.IsEmpty())
        return VHERR_CM_SLOT_MARK;
    // Each mark opens the file itself: its locks are then its own, apart from every other mark of
    // this process.
    m_fd = open(strPath.GetNative(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    return m_fd >= 0 ? NOERROR : VHERR_CM_SLOT_MARK;
}

namespace {

// Entry numbers start at 1 and file offsets at 0, so entry 3 is byte 2. The byte need not exist: a
// lock may lie past the end of the file.
struct flock ByteOf(WORD wSlot, short nType) {
    // Zeroing is required: the F_OFD commands fail unless l_pid is 0.
    struct flock lock {};
    lock.l_type = nType;
    lock.l_whence = SEEK_SET;
    lock.l_start = wSlot - 1;
    lock.l_len = 1;
    return lock;
}

} // namespace

// FALSE also covers an entry held by this object, whose own lock the query would not report, and a
// query that fails.
BOOL CVH_CM_SlotMark::IsFree(WORD wSlot) {
    if (wSlot < 1 || wSlot > MAX_NUM_SLOTS || wSlot == m_wSlot || OpenFile() != NOERROR)
        return FALSE;
    // F_OFD_GETLK sets l_type to F_UNLCK when this write lock could be placed, and otherwise
    // describes the lock in its way. The answer can be outdated at once; Take is what decides.
    struct flock lock = ByteOf(wSlot, F_WRLCK);
    while (fcntl(m_fd, F_OFD_GETLK, &lock) != 0) {
        if (errno != EINTR)
            return FALSE;
    }
    return lock.l_type == F_UNLCK;
}

// One object holds at most one mark. The old one is released before the new one is tried, so a
// Take that fails after that point leaves none held.
STATUS CVH_CM_SlotMark::Take(WORD wSlot) {
    if (wSlot < 1 || wSlot > MAX_NUM_SLOTS)
        return VHERR_MISSING_ARGUMENT;
    if (m_wSlot == wSlot)
        return NOERROR;
    Release();
    if (STATUS status = OpenFile(); status != NOERROR)
        return status;
    struct flock lock = ByteOf(wSlot, F_WRLCK);
    // F_OFD_SETLK does not wait; EAGAIN or EACCES means another holder has the byte.
    while (fcntl(m_fd, F_OFD_SETLK, &lock) != 0) {
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EACCES ? VHERR_CM_MARK_HELD : VHERR_CM_SLOT_MARK;
    }
    m_wSlot = wSlot;
    return NOERROR;
}

void CVH_CM_SlotMark::Release() {
    if (m_wSlot == 0 || m_fd < 0)
        return;
    struct flock lock = ByteOf(m_wSlot, F_UNLCK);
    fcntl(m_fd, F_OFD_SETLK, &lock);
    m_wSlot = 0;
}
