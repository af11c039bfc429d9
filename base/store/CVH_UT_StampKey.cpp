// Loading and making the installation's stamp key, and the keyed MAC over it.
#include "CVH_UT_StampKey.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <climits>
#include <ctime>
#include <type_traits>
#include <mutex>
#include <string>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/core_names.h>
#include <openssl/params.h>
#include "notesrt/osenv.h"
#include "codes/VH_Codes.h"

namespace {

// Closes a descriptor at the end of a scope.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor() {
        if (m_fd >= 0)
            close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return m_fd; }

  private:
    int m_fd;
};

BOOL FillRandom(BYTE* pOut, size_t nLength) {
    size_t nDone = 0;
    while (nDone < nLength) {
        ssize_t n = getrandom(pOut + nDone, nLength - nDone, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return FALSE;
        }
        nDone += static_cast<size_t>(n);
    }
    return TRUE;
}

BOOL WriteAll(int fd, const BYTE* pData, size_t nLength) {
    size_t nDone = 0;
    while (nDone < nLength) {
        ssize_t n = write(fd, pData + nDone, nLength - nDone);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return FALSE;
        }
        nDone += static_cast<size_t>(n);
    }
    return TRUE;
}

// The key last read, known by its file's identity and times: a stamp is made or checked for every
// note, and reading the file each time was a good part of it.  A file that changes gets a new ctime.
// Nothing in it needs destroying, so other threads may still stamp while the process ends, and an
// unloaded library leaves nothing behind.
struct KnownKey {
    std::mutex mutex;
    bool bValid = false;
    char szPath[PATH_MAX] = {};
    struct stat info {};
    BYTE Key[CVH_UT_StampKey::KEY_SIZE] = {};
};
static_assert(std::is_trivially_destructible_v<KnownKey>);

KnownKey& TheKnownKey() {
    static KnownKey known;
    return known;
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size && a.st_mode == b.st_mode &&
           a.st_uid == b.st_uid && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
           a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// Kept only once its change time is well past (a whole-second time: two seconds), so that a key file
// removed and made anew on the same inode within one tick of the file clock is never taken for the old.
bool IsSettled(const struct timespec& changed) {
    struct timespec now {};
    const long long margin = changed.tv_nsec != 0 ? 100000000LL : 2000000000LL;
    return clock_gettime(CLOCK_REALTIME, &now) == 0 &&
           (now.tv_sec - changed.tv_sec) * 1000000000LL + (now.tv_nsec - changed.tv_nsec) >= margin;
}

} // namespace

CVH_UT_StampKey::CVH_UT_StampKey() {
    m_Status = Load();
}

CVH_UT_StampKey::~CVH_UT_StampKey() {
    OPENSSL_cleanse(m_Key, sizeof m_Key);
}

STATUS CVH_UT_StampKey::Load() {
    char szData[MAXPATH + 1] = {};
    if (OSGetDataDirectory(szData) == 0)
        return VHERR_STAMP_KEY;
    std::string strPath = std::string(szData) + "/" + VH_STAMP_KEY_FILE;
    BOOL bMissing = FALSE;
    STATUS status = ReadFile(strPath.c_str(), &bMissing);
    if (!bMissing)
        return status;
    if ((status = MakeFile(strPath.c_str())) != NOERROR)
        return status;
    // Whoever won the race to make it, every process uses the file that is there now.
    return ReadFile(strPath.c_str(), &bMissing);
}

STATUS CVH_UT_StampKey::ReadFile(const char* pszPath, BOOL* pbMissing) {
    *pbMissing = FALSE;
    KnownKey& known = TheKnownKey();
    struct stat named {};
    if (lstat(pszPath, &named) == 0) {
        std::lock_guard<std::mutex> lock(known.mutex);
        if (known.bValid && std::strcmp(known.szPath, pszPath) == 0 && SameFile(known.info, named)) {
            std::memcpy(m_Key, known.Key, sizeof m_Key);
            return NOERROR;
        }
    }
    FileDescriptor fd(open(pszPath, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        *pbMissing = errno == ENOENT;
        return VHERR_STAMP_KEY;
    }
    struct stat info {};
    // A key that others could read is no secret, one that they could write no key of ours.
    if (fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size != KEY_SIZE ||
        (info.st_mode & (S_IRWXG | S_IRWXO)) != 0 || info.st_uid != geteuid())
        return VHERR_STAMP_KEY;
    size_t nDone = 0;
    while (nDone < KEY_SIZE) {
        ssize_t n = read(fd.get(), m_Key + nDone, KEY_SIZE - nDone);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            OPENSSL_cleanse(m_Key, sizeof m_Key);
            return VHERR_STAMP_KEY;
        }
        nDone += static_cast<size_t>(n);
    }
    if (!IsSettled(info.st_ctim))
        return NOERROR;
    std::lock_guard<std::mutex> lock(known.mutex);
    // A path too long to keep is read anew each time.
    known.bValid = std::strlen(pszPath) < sizeof known.szPath;
    std::snprintf(known.szPath, sizeof known.szPath, "%s", known.bValid ? pszPath : "");
    known.info = info;
    std::memcpy(known.Key, m_Key, sizeof m_Key);
    return NOERROR;
}

STATUS CVH_UT_StampKey::MakeFile(const char* pszPath) {
    BYTE NewKey[KEY_SIZE];
    if (!FillRandom(NewKey, sizeof NewKey))
        return VHERR_STAMP_KEY;
    BYTE Suffix[8];
    if (!FillRandom(Suffix, sizeof Suffix)) {
        OPENSSL_cleanse(NewKey, sizeof NewKey);
        return VHERR_STAMP_KEY;
    }
    char szSuffix[32];
    std::snprintf(szSuffix, sizeof szSuffix, ".%02x%02x%02x%02x%02x%02x%02x%02x", Suffix[0], Suffix[1],
                  Suffix[2], Suffix[3], Suffix[4], Suffix[5], Suffix[6], Suffix[7]);
    std::string strTemp = std::string(pszPath) + szSuffix;
    BOOL bWritten = FALSE;
    {
        FileDescriptor fd(open(strTemp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd.get() >= 0)
            bWritten = WriteAll(fd.get(), NewKey, sizeof NewKey) && fsync(fd.get()) == 0;
    }
    OPENSSL_cleanse(NewKey, sizeof NewKey);
    // The link appears whole or not at all; a key made meanwhile by another process is kept.
    BOOL bLinked = bWritten && (link(strTemp.c_str(), pszPath) == 0 || errno == EEXIST);
    unlink(strTemp.c_str());
    return bLinked ? NOERROR : VHERR_STAMP_KEY;
}

namespace {

// HMAC-SHA-256 set up once; each MAC starts from a copy, as looking both up by name for every MAC
// cost more than computing it.
class MacTemplate {
  public:
    MacTemplate() {
        if (EVP_MAC* pMac = EVP_MAC_fetch(nullptr, "HMAC", nullptr); pMac != nullptr) {
            m_pContext = EVP_MAC_CTX_new(pMac);
            EVP_MAC_free(pMac); // the context holds its own reference
            char szDigest[] = "SHA256";
            const OSSL_PARAM Params[] = {OSSL_PARAM_construct_utf8_string("digest", szDigest, 0),
                                         OSSL_PARAM_construct_end()};
            if (m_pContext != nullptr && EVP_MAC_CTX_set_params(m_pContext, Params) != 1) {
                EVP_MAC_CTX_free(m_pContext);
                m_pContext = nullptr;
            }
        }
    }
    ~MacTemplate() { EVP_MAC_CTX_free(m_pContext); }
    MacTemplate(const MacTemplate&) = delete;
    MacTemplate& operator=(const MacTemplate&) = delete;
    EVP_MAC_CTX* NewContext() const { return m_pContext != nullptr ? EVP_MAC_CTX_dup(m_pContext) : nullptr; }

  private:
    EVP_MAC_CTX* m_pContext = nullptr;
};

const MacTemplate& TheMacTemplate() {
    // Freed when the library is unloaded (a hook library is), as a static object.
    static const MacTemplate tmpl;
    return tmpl;
}

} // namespace

STATUS CVH_UT_StampKey::Mac(const void* pData, size_t nLength, BYTE (&Out)[MAC_SIZE]) const {
    if (m_Status != NOERROR)
        return VHERR_STAMP_KEY;
    EVP_MAC_CTX* pContext = TheMacTemplate().NewContext();
    size_t nOut = 0;
    const bool bDone = pContext != nullptr && EVP_MAC_init(pContext, m_Key, sizeof m_Key, nullptr) == 1 &&
                       EVP_MAC_update(pContext, static_cast<const unsigned char*>(pData), nLength) == 1 &&
                       EVP_MAC_final(pContext, Out, &nOut, MAC_SIZE) == 1 && nOut == MAC_SIZE;
    EVP_MAC_CTX_free(pContext);
    return bDone ? NOERROR : VHERR_STAMP_KEY;
}
