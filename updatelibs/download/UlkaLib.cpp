// The exports of the download library: its settings, the file-status list, package download and
// the session functions.  One download runs at a time; only ULKA_StopDownload comes from another
// thread.
#include "UlkaLib.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>
#include "UlkaFtp.h"
#include "UlkaProxy.h"
#include "UlkaRules.h"

// C linkage keeps the exported names undecorated, so that a caller can look them up by their plain
// names.
#define ULKA_EXPORT extern "C" __attribute__((visibility("default")))

#ifndef ULKA_ANONYMOUS_PASSWORD
#define ULKA_ANONYMOUS_PASSWORD "update@talvex.invalid"
#endif

namespace {

constexpr int kFtpPort = 21;

struct Settings {
    ULKA_PROGRESS progress = nullptr;
    std::string host, directory, user = "anonymous", password = ULKA_ANONYMOUS_PASSWORD;
    std::string proxyHost, proxyAuthorisation;
    int proxyPort = 0;
    int useProxy = 0;
};

struct FileRecord {
    std::string name, kind;
};

// The state behind all the exports. `files` is what ULKA_GetFileStatus reads, and `open` lasts
// from ULKA_FTPLogin to ULKA_FTPLogout; ULKA_DRV_Download makes a session of its own and leaves
// `open` alone.
struct Library {
    Settings settings;
    std::vector<FileRecord> files;
    std::unique_ptr<ulka::Session> open;
    // Says which class `open` points to. ULKA_DownloadSpecificFile casts by it without a further
    // test, so the two must be set together.
    bool openIsProxy = false;
};

Library& Lib() {
    // Built on first use, so it is ready whichever export is called first.
    static Library library;
    return library;
}

std::string Text(const char* text) {
    return text ? text : "";
}

void CopyOut(char* out, const std::string& text, size_t capacity) {
    if (!out)
        return;
    // `capacity` counts the terminating zero and must be at least 1, or the subtraction wraps
    // round. Longer text is cut without notice, and a capacity of 1 writes just the zero.
    size_t n = std::min(text.size(), capacity - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

// Whether every setting that goes out can go out.
bool SettingsSendable(const Settings& s) {
    for (const std::string* text :
         {&s.host, &s.directory, &s.user, &s.password, &s.proxyHost, &s.proxyAuthorisation}) {
        if (!ulka::IsSendable(*text))
            return false;
    }
    return true;
}

void AddRecord(const std::string& name, const char* kind) {
    Lib().files.push_back({name, kind});
}

// A call that ends while the session's stop flag is set is a stop, whatever else went wrong.
int Result(const ulka::Session& session, int result) {
    return session.Stopped() ? ULKA_STOPPED : result;
}

int NoNameResult(int code) {
    switch (code) {
    case ulka::kNoFile:
        return ULKA_NO_FILE;
    case ulka::kNoConnection:
    case ulka::kProxyUnknown:
    case ulka::kProxyUnreachable:
        return ULKA_UNREACHABLE;
    case ulka::kProxyAuth:
        return ULKA_PROXY_AUTH;
    default:
        return ULKA_FAILED;
    }
}

// `authResult` is what a proxy's request for credentials gives.
int FetchResult(int code, int authResult) {
    // Unlike NoNameResult this also tells local file failures and stops apart, which arise once a
    // file is being fetched.
    switch (code) {
    case ulka::kNoFile:
        return ULKA_NO_FILE;
    case ulka::kNoConnection:
    case ulka::kProxyUnknown:
    case ulka::kProxyUnreachable:
        return ULKA_UNREACHABLE;
    case ulka::kLocalFile:
        return ULKA_LOCAL_FILE;
    case ulka::kStopped:
        return ULKA_STOPPED;
    case ulka::kProxyAuth:
        return authResult;
    default:
        return ULKA_FAILED;
    }
}

// Lists the directory and keeps the newest name; "" when none is newer than `wanted`.
template <typename NextName> std::string Newest(const std::string& wanted, std::string name, NextName next) {
    // Starting from `wanted` leaves out everything not newer than it. If IsNewer ranks the names
    // 33, 36, 35 and `wanted` is 34, best goes from 34 to 36 and stays there.
    std::string best = wanted;
    while (!name.empty()) {
        if (ulka::IsNewer(name, best))
            best = name;
        // The names may come in any order, so the walk goes on to the end even after a newer one
        // is found.
        name = next();
    }
    return best == wanted ? std::string() : best;
}

int DownloadViaProxy(const Settings& s, const std::string& wanted, const std::string& extension,
                     const std::string& destination) {
    ulka::ProxySession session(s.progress);
    session.Set(s.proxyHost, s.proxyPort, s.proxyAuthorisation);
    std::string first = session.FirstName(s.host, s.directory, extension, s.user, s.password);
    std::string best = Newest(wanted, first, [&] { return session.NextName(extension); });
    // The code is the one that ended the walk, so a list with nothing newer and a list that could
    // not be read give different results.
    if (best.empty())
        return Result(session, NoNameResult(session.LastCode()));
    if (!session.Fetch(s.host, ulka::JoinRemote(s.directory, best), ulka::JoinLocal(destination, best),
                       s.user, s.password))
        return Result(session, FetchResult(session.LastCode(), ULKA_PROXY_AUTH));
    // Recorded only after a complete fetch, so the status list never names a file that failed.
    AddRecord(best, "UPDATE");
    return ULKA_OK;
}

int DownloadViaFtp(const Settings& s, const std::string& wanted, const std::string& extension,
                   const std::string& destination) {
    ulka::FtpSession session(s.progress);
    std::string host;
    // Preset to the FTP default before SplitHostPort is given the chance to change it.
    int port = kFtpPort;
    ulka::SplitHostPort(s.host, &host, &port);
    // A failed logon and a failed listing give the same result here, whereas ULKA_FTPLogin judges
    // a failed listing by its code.
    if (!session.Logon(host, port, s.user, s.password) || !session.List(s.directory))
        return Result(session, ULKA_UNREACHABLE);
    std::string first = session.FirstName(extension);
    std::string best = Newest(wanted, first, [&] { return session.NextName(extension); });
    if (best.empty())
        return Result(session, NoNameResult(session.LastCode()));
    if (!session.Retrieve(ulka::JoinRemote(s.directory, best), ulka::JoinLocal(destination, best)))
        return Result(session, FetchResult(session.LastCode(), ULKA_FAILED));
    AddRecord(best, "UPDATE");
    return ULKA_OK;
}

} // namespace

ULKA_EXPORT int ULKA_DRV_Initialise(ULKA_PROGRESS callback, int) {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
        return 0;
    // A null callback keeps the one set earlier, so initialising again does not switch progress
    // reports off.
    if (callback)
        Lib().settings.progress = callback;
    return 1;
}

ULKA_EXPORT void ULKA_SetUserInfo(const char* user, const char* password, const char* host,
                                  const char* directory) {
    Settings& s = Lib().settings;
    // The arguments differ in what leaves a setting alone: a null or empty user keeps the present
    // one, a null password does too but an empty one replaces it, and host and directory are
    // overwritten in every case, null becoming empty.
    if (user && *user)
        s.user = user;
    if (password)
        s.password = password;
    s.host = Text(host);
    s.directory = Text(directory);
}

ULKA_EXPORT int ULKA_ProxyAuthenticate(const char* user, const char* password, char* out) {
    std::string encoded = ulka::Base64Encode(Text(user) + ":" + Text(password));
    if (out)
        std::memcpy(out, encoded.c_str(), encoded.size() + 1);
    return 1;
}

ULKA_EXPORT void ULKA_ProxyDeauthenticate(char* userOut, char* passwordOut, const char* encoded) {
    if (!userOut || !passwordOut || !encoded)
        return;
    // Emptied before decoding, so a text without a colon leaves two empty strings rather than old
    // contents.
    userOut[0] = passwordOut[0] = '\0';
    std::string decoded = ulka::Base64Decode(encoded);
    // The first colon divides, so the password may contain more of them: "a:b:c" gives user "a"
    // and password "b:c". A user name with a colon would not come back whole from
    // ULKA_ProxyAuthenticate's form.
    size_t colon = decoded.find(':');
    if (colon == std::string::npos)
        return;
    // The outputs are the caller's 255-character buffers, as the settings are.
    CopyOut(userOut, decoded.substr(0, colon), ulka::kMaxText + 1);
    CopyOut(passwordOut, decoded.substr(colon + 1), ulka::kMaxText + 1);
}

ULKA_EXPORT void ULKA_SetProxies(const char*, int, const char*, int, const char* proxyHost, int proxyPort,
                                 const char* proxyAuthorisation, int useProxy) {
    Settings& s = Lib().settings;
    s.proxyHost = Text(proxyHost);
    s.proxyPort = proxyPort;
    s.proxyAuthorisation = Text(proxyAuthorisation);
    // This alone chooses the route; a proxy host that is set while this is 0 is not used.
    s.useProxy = useProxy;
}

ULKA_EXPORT int ULKA_DRV_Download(int tarFlag, int type, const char* version, int,
                                  const char* destinationDirectory) {
    Library& lib = Lib();
    // The records of the last download go even if this one is refused below.
    lib.files.clear();
    std::string wanted = ulka::WantedName(tarFlag, type, Text(version));
    std::string extension = ulka::ListExtension(tarFlag);
    std::string destination = Text(destinationDirectory);
    // Tested before any connection is made. The wanted name is included because it is built from
    // the caller's version text; the destination is not, since it stays on this machine.
    if (!SettingsSendable(lib.settings) || !ulka::IsSendable(wanted))
        return ULKA_FAILED;
    if (lib.settings.useProxy)
        return DownloadViaProxy(lib.settings, wanted, extension, destination);
    return DownloadViaFtp(lib.settings, wanted, extension, destination);
}

ULKA_EXPORT int ULKA_StopDownload(void) {
    // Goes to the sessions directly and leaves Lib() alone, whose state has no lock and belongs to
    // the downloading thread.
    return ulka::Session::StopAll() ? 0 : -1;
}

ULKA_EXPORT int ULKA_GetFileStatus(int index, char* name, char* text2, char* kind, int* number, char* text5,
                                   char* text6, char* text7) {
    const auto& files = Lib().files;
    // The sign is tested first, as a negative index would turn into a huge one in the cast. A
    // caller can count up from 0 until the answer is 0; at that point only `name` and `number`
    // have been written.
    if (index < 0 || static_cast<size_t>(index) >= files.size()) {
        CopyOut(name, "", 1);
        if (number)
            *number = 0;
        return 0;
    }
    const FileRecord& record = files[static_cast<size_t>(index)];
    CopyOut(name, record.name, ulka::kMaxText + 1);
    CopyOut(text2, "", 1);
    CopyOut(kind, record.kind, ulka::kMaxText + 1);
    CopyOut(text5, "", 1);
    CopyOut(text6, "", 1);
    CopyOut(text7, "", 1);
    if (number)
        *number = 0;
    return 1;
}

ULKA_EXPORT void ULKA_Cleanup(void) {
    // Only the records go; the settings and an open session stay.
    Lib().files.clear();
}

ULKA_EXPORT int ULKA_GetLastError(void) {
    return 0;
}

ULKA_EXPORT int ULKA_FTPLogin(void) {
    Library& lib = Lib();
    lib.files.clear();
    // The former session ends before anything is tested, so settings that cannot be sent leave no
    // session open.
    lib.open.reset();
    const Settings& s = lib.settings;
    if (!SettingsSendable(s))
        return ULKA_FAILED;
    if (s.useProxy) {
        auto session = std::make_unique<ulka::ProxySession>(nullptr);
        session->Set(s.proxyHost, s.proxyPort, s.proxyAuthorisation);
        // No logon takes place on this route: ProxySession::Fetch is given the host, user and
        // password with every file.
        lib.open = std::move(session);
        lib.openIsProxy = true;
        return ULKA_OK;
    }
    auto session = std::make_unique<ulka::FtpSession>(nullptr);
    // Taken before the move, which empties `session` but leaves the object where it is.
    ulka::FtpSession& ftp = *session;
    // Stored before the logon and the listing, so a session whose listing failed is still there
    // for ULKA_DownloadSpecificFile, which needs no listing.
    lib.open = std::move(session);
    lib.openIsProxy = false;
    std::string host;
    int port = kFtpPort;
    ulka::SplitHostPort(s.host, &host, &port);
    if (!ftp.Logon(host, port, s.user, s.password))
        return Result(ftp, ULKA_UNREACHABLE);
    if (ftp.List(s.directory))
        return ULKA_OK;
    return Result(ftp, NoNameResult(ftp.LastCode()));
}

ULKA_EXPORT int ULKA_DownloadSpecificFile(const char* fileName, const char* destinationDirectory) {
    Library& lib = Lib();
    if (!lib.open)
        return ULKA_FAILED;
    const Settings& s = lib.settings;
    std::string name = Text(fileName);
    // The settings are tested again because they may have changed since the login.
    if (!ulka::IsSendable(name) || !SettingsSendable(s))
        return ULKA_FAILED;
    std::string remote = ulka::JoinRemote(s.directory, name);
    std::string local = ulka::JoinLocal(Text(destinationDirectory), name);
    // Through a proxy the host, user and password are those set now. Over FTP the file comes from
    // the host logged on to, and only the directory follows the present settings.
    bool done = lib.openIsProxy ? static_cast<ulka::ProxySession&>(*lib.open).Fetch(s.host, remote, local,
                                                                                    s.user, s.password)
                                : static_cast<ulka::FtpSession&>(*lib.open).Retrieve(remote, local);
    if (!done)
        return Result(*lib.open, FetchResult(lib.open->LastCode(), ULKA_UNREACHABLE));
    // Records add up over several calls on one session until the next login, package download or
    // ULKA_Cleanup.
    AddRecord(name, "HALCYON");
    return ULKA_OK;
}

ULKA_EXPORT void ULKA_FTPLogout(void) {
    // Destroying an FTP session closes its control connection. The records stay, so the status of
    // the fetched files can still be read afterwards.
    Lib().open.reset();
}
