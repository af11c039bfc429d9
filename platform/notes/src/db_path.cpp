// Resolution of database paths to files, keeping relative paths inside the data directory.
#include "db_path.h"
#include "instance.h"
#include "notesrt/nsferr.h"
#include "notesrt/osenv.h"
#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <vector>

namespace notesrt::store {

namespace {

// Turns the paths callers pass into absolute file paths on this machine, and back. ResolveDbPath
// splits off port and server, refuses what is not local, cleans the remaining path part by part
// and then matches each part to an existing entry regardless of case. CanonicalDbPath takes the
// data directory off again for results, and CopyOut puts text into caller buffers. Resolving needs
// the runtime to be initialised first.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
        s.remove_suffix(1);
    }
    return s;
}

// "CN=Srv1/O=Org1" and "Srv1/Org1" both become "srv1/org1".
std::string AbbreviatedName(std::string_view name) {
    std::string result;
    name = Trim(name);
    size_t start = 0;
    // The comparison includes the end so that an empty last part is still handled; start then
    // becomes size + 1 and the loop ends.
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string_view::npos) {
            end = name.size();
        }
        std::string_view part = Trim(name.substr(start, end - start));
        // A label of at most two characters before the equals sign is removed, as in CN=, OU= or
        // O=. In Dept=A the sign is at index 4, so the part stays whole.
        if (size_t eq = part.find('='); eq != std::string_view::npos && eq <= 2) {
            part = Trim(part.substr(eq + 1));
        }
        if (start > 0) {
            result += '/';
        }
        for (char c : part) {
            result += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        start = end + 1;
    }
    return result;
}

bool Exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// The entry of dir whose name equals name without regard to case (the lowest in byte order when
// several do); name itself when none does.
std::string MatchEntry(const std::string& dir, const std::string& name) {
    // An exact match wins over names that differ in case, and saves reading the directory.
    if (Exists(dir + "/" + name)) {
        return name;
    }
    // An empty dir stands for the root, which is how the first part of an absolute path arrives
    // here.
    DIR* d = ::opendir(dir.empty() ? "/" : dir.c_str());
    // A directory that is missing or unreadable leaves the name as given, so paths of files yet to
    // be created can be resolved too.
    if (d == nullptr) {
        return name;
    }
    std::vector<std::string> matches;
    while (dirent* e = ::readdir(d)) {
        if (strcasecmp(e->d_name, name.c_str()) == 0) {
            matches.emplace_back(e->d_name);
        }
    }
    ::closedir(d);
    if (matches.empty()) {
        return name;
    }
    return *std::min_element(matches.begin(), matches.end());
}

} // namespace

// Splits from the right: the last "!!" ends the server, then the first "!!!" before it ends the
// port. COM1!!!Srv1!!a.nsf gives port COM1, server Srv1 and file a.nsf. Without "!!" the whole
// text is the file.
NetPath ParseNetPath(std::string_view path) {
    NetPath result;
    size_t bang = path.rfind("!!");
    if (bang == std::string_view::npos) {
        result.file = path;
        return result;
    }
    result.file = path.substr(bang + 2);
    std::string_view head = path.substr(0, bang);
    if (size_t port = head.find("!!!"); port != std::string_view::npos) {
        result.port = head.substr(0, port);
        head = head.substr(port + 3);
    }
    result.server = head;
    return result;
}

std::string ConstructNetPath(std::string_view port, std::string_view server, std::string_view file) {
    std::string result;
    if (!port.empty()) {
        result.append(port).append("!!!");
    }
    if (!server.empty()) {
        result.append(server).append("!!");
    }
    result.append(file);
    return result;
}

// An empty name means this machine. Otherwise both names are compared in abbreviated lower-case
// form, and if no ServerName is set no named server counts as local.
bool IsLocalServer(std::string_view server) {
    server = Trim(server);
    if (server.empty()) {
        return true;
    }
    char own[MAXENVVALUE + 1] = {};
    if (!OSGetEnvironmentString("ServerName", own, sizeof own) || own[0] == '\0') {
        return false;
    }
    return AbbreviatedName(server) == AbbreviatedName(own);
}

STATUS ResolveDbPath(std::string_view path, std::string* retAbsolute) {
    if (!IsInitialised()) {
        return ERR_NOINIT;
    }
    NetPath net = ParseNetPath(path);
    if (!net.port.empty() || !IsLocalServer(net.server)) {
        return ERR_SERVER_NOT_LOCAL;
    }
    std::string file = net.file;
    // Done before splitting, so that a ".." written with backslashes is recognised below as well.
    std::replace(file.begin(), file.end(), '\\', '/');
    // An embedded zero would cut the path short in the system calls, which would then act on
    // another file than the one checked here.
    if (Trim(file).empty() || file.find('\0') != std::string::npos) {
        return ERR_DB_PATH;
    }
    const bool absolute = file.front() == '/';
    const std::string base = absolute ? std::string() : DataDirectory();

    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= file.size()) {
        size_t end = file.find('/', start);
        if (end == std::string::npos) {
            end = file.size();
        }
        std::string part = file.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") {
            continue;
        }
        // Each ".." cancels the part before it in the text alone, without looking at the disk.
        // a/../b.nsf becomes b.nsf, while a/../../b.nsf runs out of parts and is refused.
        if (part == "..") {
            if (parts.empty()) {
                return ERR_DB_PATH; // would leave the data directory (or the root)
            }
            parts.pop_back();
            continue;
        }
        parts.push_back(std::move(part));
    }
    // Paths such as "." or "a/.." name the starting directory itself.
    if (parts.empty()) {
        *retAbsolute = absolute ? "/" : base;
        return NOERROR;
    }
    std::string result = base;
    // Each part is looked up in the directory matched so far, so the order matters. Mail/A.NSF
    // finds an existing mail/a.nsf this way.
    for (const std::string& part : parts) {
        std::string entry = MatchEntry(result, part);
        result += '/';
        result += entry;
    }
    *retAbsolute = result;
    return NOERROR;
}

std::string CanonicalDbPath(const std::string& absolute) {
    const std::string& data = DataDirectory();
    // The slash test keeps /data2/a.nsf from being taken for a file inside /data, and the length
    // test makes sure that a name remains after the prefix.
    if (absolute.size() > data.size() + 1 && absolute.compare(0, data.size(), data) == 0 &&
        absolute[data.size()] == '/') {
        return absolute.substr(data.size() + 1);
    }
    return absolute;
}

// Copies text with its terminating zero, so nine characters need a size of 10. A null buffer
// counts as success, which makes outputs optional for callers. Text that does not fit is never
// cut: the buffer becomes an empty string and the call fails.
STATUS CopyOut(const std::string& text, char* buffer, size_t size) {
    if (buffer == nullptr) {
        return NOERROR;
    }
    if (text.size() + 1 > size) {
        if (size > 0) {
            buffer[0] = '\0';
        }
        return ERR_BAD_PARAM;
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return NOERROR;
}

} // namespace notesrt::store
