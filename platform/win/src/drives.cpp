// Lettered drives and administrative shares to the directories standing for them.
#include "drives.h"

#include "computers.h"
#include "file_text.h"
#include "root.h"
#include "winrt/namedpipeapi.h"
#include "winrt/winerror.h"

#include <cctype>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace winrt::drives {
namespace {

// Translates paths with a drive letter or an administrative share into Linux paths. ToLinux sends
// a letter to DriveDirectory, which asks Find what stands for it, and a share to ShareToLinux,
// which finds the named computer's root and looks up the drive there. For ToLinux and
// ShareToLinux, true means the path had a form they handle; whether it was translated is told by
// `*error`, which is 0 on success.
bool IsLetter(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) != 0;
}

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

std::string Trimmed(std::string s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.pop_back();
    size_t start = 0;
    while (start < s.size() && std::isspace(static_cast<unsigned char>(s[start])))
        ++start;
    return s.substr(start);
}

// The rest of a path after its drive part, with slashes; "/" when empty.
std::string Rest(const std::string& rest) {
    std::string out = rest;
    for (char& c : out)
        if (c == '\\')
            c = '/';
    // A path without a separator after the drive also starts at the drive's directory: "C:foo"
    // gives "/foo".
    if (out.empty() || out[0] != '/')
        out.insert(out.begin(), '/');
    return out;
}

std::string Joined(const std::string& dir, const std::string& rest) {
    // Avoids a doubled slash: "/" with "/tmp" gives "/tmp". Below, a rest of "/" is dropped, so
    // the directory comes back without a trailing slash.
    if (dir == "/")
        return rest;
    return dir + (rest == "/" ? "" : rest);
}

// Drive letter's directory on the computer of `root`; a drive connected to a share follows that
// share once (a share's drive that is itself a share names nothing, so no loop can form).
bool DriveDirectory(const std::string& root, char letter, bool followShare, std::string* dir, DWORD* error);

// Callers have already checked for the two leading separators, so the search for the end of the
// name starts at index 2.
bool ShareToLinux(const std::string& path, bool followShare, std::string* linuxPath, DWORD* error) {
    // \\NAME\X$[\rest]
    size_t nameEnd = path.find_first_of("\\/", 2);
    if (nameEnd == std::string::npos || nameEnd == 2)
        return false;
    std::string name = path.substr(2, nameEnd - 2);
    // "\\.\" and "\\?\" begin device and verbatim paths and name no computer.
    if (name == "." || name == "?")
        return false;
    size_t share = nameEnd + 1;
    // In "\\PC\C$\x" the name ends at index 4, the letter is at 5 and "$" at 6, and the rest
    // starts at 7. "\\PC\C$x" is refused, since a separator must follow the "$".
    if (path.size() < share + 2 || !IsLetter(path[share]) || path[share + 1] != '$' ||
        (path.size() > share + 2 && !IsSeparator(path[share + 2])))
        return false;
    std::string root;
    if (!ComputerRoot(name, &root)) {
        *error = ERROR_BAD_NETPATH;
        return true;
    }
    std::string dir;
    if (!DriveDirectory(root, path[share], followShare, &dir, error))
        return true;
    *linuxPath = Joined(dir, Rest(path.substr(share + 2)));
    *error = 0;
    return true;
}

// On success `*error` is left untouched, so the callers set it to 0 themselves.
bool DriveDirectory(const std::string& root, char letter, bool followShare, std::string* dir, DWORD* error) {
    Drive drive = Find(root, letter);
    if (drive.kind == Kind::Directory) {
        *dir = drive.target;
        return true;
    }
    if (drive.kind == Kind::Share && followShare) {
        std::string linuxPath;
        // True alone is not enough here, as it is also returned for a share that could not be
        // reached. Such failures end in ERROR_PATH_NOT_FOUND, whatever the inner call reported.
        if (ShareToLinux(drive.target, false, &linuxPath, error) && *error == 0) {
            *dir = linuxPath;
            return true;
        }
    }
    *error = ERROR_PATH_NOT_FOUND;
    return false;
}

} // namespace

Drive Find(const std::string& root, char letter) {
    Drive drive;
    if (root.empty() || !IsLetter(letter))
        return drive;
    char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    std::string entry = root + "/drives/" + std::string(1, upper);
    struct stat st;
    // stat follows links, so a link to a directory serves as a drive. The capital entry is tried
    // first and hides a lower-case one.
    if (stat(entry.c_str(), &st) != 0) {
        entry = root + "/drives/" + std::string(1, static_cast<char>(std::tolower(upper)));
        if (stat(entry.c_str(), &st) != 0) {
            // C falls back to the whole file system when it has no entry; another letter returns
            // the default Drive.
            if (upper == 'C') {
                drive.kind = Kind::Directory;
                drive.target = "/";
            }
            return drive;
        }
    }
    if (S_ISDIR(st.st_mode)) {
        drive.kind = Kind::Directory;
        drive.target = entry;
    } else if (S_ISREG(st.st_mode)) {
        std::ifstream in(entry);
        std::stringstream text;
        text << in.rdbuf();
        // Trimming removes the newline that usually ends a text file, which would otherwise become
        // part of the share path.
        std::string unc = Trimmed(text.str());
        // A file holding anything but a path with two leading separators leaves the drive at its
        // default, and this includes C.
        if (unc.size() > 2 && IsSeparator(unc[0]) && IsSeparator(unc[1])) {
            drive.kind = Kind::Share;
            drive.target = unc;
        }
    }
    return drive;
}

bool ToLinux(const std::string& path, std::string* linuxPath, DWORD* error) {
    if (path.size() >= 2 && IsLetter(path[0]) && path[1] == ':') {
        std::string dir;
        // Still true, because the path was a drive path; DriveDirectory has set `*error`.
        if (!DriveDirectory(Root(), path[0], true, &dir, error))
            return true;
        *linuxPath = Joined(dir, Rest(path.substr(2)));
        *error = 0;
        return true;
    }
    if (path.size() > 2 && IsSeparator(path[0]) && IsSeparator(path[1]))
        return ShareToLinux(path, true, linuxPath, error);
    return false;
}

} // namespace winrt::drives
