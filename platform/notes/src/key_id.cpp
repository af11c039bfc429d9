// ID files on disk: created owner-only and never over an existing file, read only when still so.
#include "key_id.h"

#include "attach_file.h"
#include "ini_file.h"
#include "instance.h"
#include "notesrt/nsferr.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace notesrt::keys {

namespace {

// Creates and reads a small text file: a fixed first line, then one labelled line each for the
// name and the two private keys in hexadecimal. CreateIdFile generates the keys and writes the
// lines. ReadIdFile checks the opened file, finds each line by its label and derives the public
// keys from the private ones, since the file holds no public key. Both hold the descriptor in an
// Fd, which closes it on every way out. The labels are the file format, so changing one makes
// existing ID files unreadable.
constexpr std::string_view kMagic = "TalvexID 1";
constexpr std::string_view kName = "Name: ";
constexpr std::string_view kSigning = "SigningKey: ";
constexpr std::string_view kSealing = "EncryptionKey: ";
constexpr size_t kMaxFile = 4096;

class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // A copy would close the same descriptor twice.
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return fd_; }

  private:
    int fd_;
};

// The value after the label on a line of its own.
bool LineValue(std::string_view text, std::string_view label, std::string_view* value) {
    // Walks line by line and takes the first line that starts with the label. In "TalvexID
    // 1\nName: A\n" the first line ends at 10, so the next starts at 11 and gives "A". The value
    // is a view into text and lives no longer than it.
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        std::string_view line =
            text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        if (line.substr(0, label.size()) == label) {
            *value = line.substr(label.size());
            return true;
        }
        if (end == std::string_view::npos)
            break;
        at = end + 1;
    }
    return false;
}

bool ReadKey(std::string_view text, std::string_view label, Key32* key) {
    std::string_view value;
    return LineValue(text, label, &value) && FromHex(value, key->data(), key->size());
}

} // namespace

Identity::~Identity() {
    Wipe(signingPrivate.data(), signingPrivate.size());
    Wipe(sealingPrivate.data(), sealingPrivate.size());
}

std::string IdFilePath(const char* idFile) {
    std::string name;
    if (idFile != nullptr && idFile[0] != '\0') {
        name = idFile;
    } else {
        std::optional<std::string> value = GetIniVariable("KeyFilename");
        // A KeyFilename of blanks alone counts as not set.
        name = value && !TrimBlanks(*value).empty() ? std::string(TrimBlanks(*value)) : "server.id";
    }
    std::string path = attach::NativePath(name);
    return !path.empty() && path[0] == '/' ? path : DataDirectory() + "/" + path;
}

STATUS CreateIdFile(const std::string& path, const std::string& canonicalName) {
    // A line break in the name would start a new line in the file, which LineValue could take for
    // a key line.
    if (canonicalName.empty() || canonicalName.find_first_of("\r\n") != std::string::npos ||
        canonicalName.size() > MAXUSERNAME) {
        return ERR_BAD_PARAM;
    }
    Identity id;
    if (!NewSigningKey(&id.signingPrivate, &id.signingPublic) ||
        !NewAgreementKey(&id.sealingPrivate, &id.sealingPublic)) {
        return ERR_MEMORY;
    }
    std::string text = std::string(kMagic) + "\n" + std::string(kName) + canonicalName + "\n" +
                       std::string(kSigning) + ToHex(id.signingPrivate.data(), id.signingPrivate.size()) +
                       "\n" + std::string(kSealing) +
                       ToHex(id.sealingPrivate.data(), id.sealingPrivate.size()) + "\n";
    STATUS status = NOERROR;
    {
        // O_EXCL makes the open fail if the path exists, so the unlink after a failed write can
        // only concern a file made by this call. The umask may have taken bits from the mode given
        // here; fchmod sets exactly 0600.
        Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd.Get() < 0) {
            status = errno == EEXIST ? ERR_ID_EXISTS : ERR_ID_FILE;
        } else if (::fchmod(fd.Get(), 0600) != 0 ||
                   ::write(fd.Get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
                   ::fsync(fd.Get()) != 0) {
            status = ERR_ID_FILE;
            ::unlink(path.c_str());
        }
    }
    Wipe(text.data(), text.size());
    return status;
}

STATUS ReadIdFile(const std::string& path, Identity* identity) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.Get() < 0) {
        return ERR_ID_FILE;
    }
    // The checks use the open descriptor, not the path, so they concern the very file that is read
    // below.
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return ERR_ID_FILE;
    }
    // The mask picks the group and other bits: 0640 & 077 is 040 and is refused, 0600 gives 0.
    if (info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
        return ERR_ID_RIGHTS;
    }
    if (info.st_size <= 0 || static_cast<size_t>(info.st_size) > kMaxFile) {
        return ERR_ID_FILE;
    }
    std::string text(static_cast<size_t>(info.st_size), '\0');
    ssize_t got = ::read(fd.Get(), text.data(), text.size());
    std::string_view name;
    // The chain stops at the first failure, by which time a private key may already be filled in.
    // Callers must not use the identity unless the result is NOERROR.
    bool ok = got == static_cast<ssize_t>(text.size()) &&
              text.substr(0, kMagic.size() + 1) == std::string(kMagic) + "\n" &&
              LineValue(text, kName, &name) && !name.empty() &&
              ReadKey(text, kSigning, &identity->signingPrivate) &&
              ReadKey(text, kSealing, &identity->sealingPrivate) &&
              SigningPublicKey(identity->signingPrivate, &identity->signingPublic) &&
              AgreementPublicKey(identity->sealingPrivate, &identity->sealingPublic);
    if (ok) {
        // The name is a view into text, so it has to be copied before the wipe.
        identity->name = std::string(name);
    }
    Wipe(text.data(), text.size());
    return ok ? NOERROR : ERR_ID_FILE;
}

} // namespace notesrt::keys
