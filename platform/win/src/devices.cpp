// Raw devices as image files, their geometry and the drive calls.
#include "devices.h"

#include <cctype>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include "drives.h"
#include "file_path.h"
#include "file_text.h"
#include "root.h"

namespace winrt::devices {

namespace {

// Answers drive type, geometry and free space queries, with image files under <root>/devices
// standing for the devices. DriveLetter splits the work: a bare drive root is looked up by its
// letter, while other paths are resolved as ordinary directories. The geometry is computed from
// the device name and image size alone, without opening the image.
struct FloppyGeometry {
    uint64_t size;
    int64_t cylinders;
    DWORD sectors;
    MEDIA_TYPE media;
};

// Each size is cylinders x 2 x sectors x 512, for example 80 x 2 x 18 x 512 = 1474560. A new row
// must keep to this, because GeometryOf reports two tracks per cylinder for whichever row matches.
constexpr FloppyGeometry kFloppies[] = {
    {368640, 40, 9, F5_360_512},     {737280, 80, 9, F3_720_512},     {1228800, 80, 15, F5_1Pt2_512},
    {1474560, 80, 18, F3_1Pt44_512}, {2949120, 80, 36, F3_2Pt88_512},
};

std::string Utf8(const char* text) {
    return text ? text : "";
}

} // namespace

// The minimum of five characters leaves at least one for the name: "\\.\A:" gives "A:". `*name` is
// also written when the name is then refused for a separator or dots, so use it only after true.
bool IsDevicePath(const std::string& path, std::string* name) {
    if (path.size() < 5 || (path[0] != '\\' && path[0] != '/') || (path[1] != '\\' && path[1] != '/') ||
        path[2] != '.' || (path[3] != '\\' && path[3] != '/'))
        return false;
    *name = path.substr(4);
    return name->find_first_of("\\/") == std::string::npos && *name != "." && *name != "..";
}

std::string ImagePath(const std::string& name) {
    std::string root = winrt::Root();
    if (root.empty())
        return {};
    return winrt::path::ResolveNoCase(root + "/devices/" + name);
}

char DriveLetter(const std::string& root) {
    // The casts matter because the character functions are undefined for negative char values,
    // which bytes of UTF-8 text can be. "C:\dir" is too long for a root and gives 0.
    if (root.size() < 2 || root.size() > 3 || !std::isalpha(static_cast<unsigned char>(root[0])) ||
        root[1] != ':')
        return 0;
    if (root.size() == 3 && root[2] != '\\' && root[2] != '/')
        return 0;
    return static_cast<char>(std::toupper(static_cast<unsigned char>(root[0])));
}

DISK_GEOMETRY GeometryOf(const std::string& name, uint64_t size) {
    DISK_GEOMETRY g{};
    g.BytesPerSector = 512;
    char letter = DriveLetter(name);
    if (letter == 'A' || letter == 'B') {
        for (const auto& f : kFloppies) {
            // Only an exact size match selects a floppy format; one byte more or less falls
            // through to the general layout below.
            if (size == f.size) {
                g.Cylinders = f.cylinders;
                g.MediaType = f.media;
                g.TracksPerCylinder = 2;
                g.SectorsPerTrack = f.sectors;
                return g;
            }
        }
        // An image of no floppy size: the 1.44 MB layout, as many cylinders as it holds.
        g.MediaType = RemovableMedia;
        g.TracksPerCylinder = 2;
        g.SectorsPerTrack = 18;
        // A cylinder is 18432 bytes here, and a partial one is dropped: an image of 1000000 bytes
        // has 54.
        g.Cylinders = static_cast<int64_t>(size / (2 * 18 * 512));
        return g;
    }
    g.MediaType = FixedMedia;
    g.TracksPerCylinder = 255;
    g.SectorsPerTrack = 63;
    // A cylinder is 8225280 bytes, so an image of 104857600 bytes reports 12, and one smaller than
    // a cylinder reports 0.
    g.Cylinders = static_cast<int64_t>(size / (255 * 63 * 512));
    return g;
}

} // namespace winrt::devices

UINT GetDriveTypeA(LPCSTR root) {
    std::string path = winrt::devices::Utf8(root);
    char letter = winrt::devices::DriveLetter(path);
    struct stat st;
    if (letter) {
        winrt::drives::Drive drive = winrt::drives::Find(winrt::Root(), letter);
        // The order decides when a letter has several things behind it: a share wins over an
        // image, and an image over a directory.
        if (drive.kind == winrt::drives::Kind::Share)
            return DRIVE_REMOTE;
        std::string image = winrt::devices::ImagePath(std::string(1, letter) + ":");
        if (!image.empty() && stat(image.c_str(), &st) == 0)
            return letter == 'A' || letter == 'B' ? DRIVE_REMOVABLE : DRIVE_FIXED;
        // Find gives "/" for a C with no entry of its own, so such a C: counts as a fixed drive.
        if (drive.kind == winrt::drives::Kind::Directory)
            return DRIVE_FIXED;
        return DRIVE_NO_ROOT_DIR;
    }
    std::string resolved;
    if (path.empty())
        path = ".";
    if (!winrt::path::Resolve(path.c_str(), &resolved) || stat(resolved.c_str(), &st) != 0 ||
        !S_ISDIR(st.st_mode))
        return DRIVE_NO_ROOT_DIR;
    // Tests the path as the caller wrote it, since the resolved one no longer shows the two
    // leading separators.
    bool unc = path.size() > 2 && (path[0] == '\\' || path[0] == '/') && (path[1] == '\\' || path[1] == '/');
    return unc ? DRIVE_REMOTE : DRIVE_FIXED;
}

UINT GetDriveTypeW(LPCWSTR root) {
    // Null goes through as null, which the narrow version treats as the current directory.
    if (!root)
        return GetDriveTypeA(nullptr);
    std::string narrow = winrt::text::ToUtf8(root);
    return GetDriveTypeA(narrow.c_str());
}

BOOL GetDiskFreeSpaceA(LPCSTR root, LPDWORD sectorsPerCluster, LPDWORD bytesPerSector, LPDWORD freeClusters,
                       LPDWORD totalClusters) {
    std::string path = winrt::devices::Utf8(root), resolved;
    char letter = winrt::devices::DriveLetter(path);
    if (letter) {
        // A letter needs an image here; without one the call fails with ERROR_PATH_NOT_FOUND, even
        // if a directory stands for the drive.
        std::string image = winrt::devices::ImagePath(std::string(1, letter) + ":");
        struct stat st;
        if (image.empty() || stat(image.c_str(), &st) != 0) {
            SetLastError(ERROR_PATH_NOT_FOUND);
            return FALSE;
        }
        // The figures are those of the file system that holds the image, not of the contents of
        // the image.
        resolved = winrt::path::DirName(image);
    } else if (!winrt::path::Resolve(path.empty() ? "." : path.c_str(), &resolved)) {
        return FALSE;
    }
    struct statvfs vfs;
    if (statvfs(resolved.c_str(), &vfs) != 0) {
        SetLastError(winrt::path::ErrorFromErrno(errno, resolved));
        return FALSE;
    }
    uint64_t fragment = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
    // A cluster is one file system fragment: 4096 bytes give 8 sectors. Fragments under 512 bytes
    // still give 1, which keeps the divisions below from dividing by zero.
    uint64_t sectors = fragment / 512 ? fragment / 512 : 1;
    // The results are 32-bit, so larger counts are held at the maximum instead of wrapping to a
    // small number.
    auto clip = [](uint64_t v) { return static_cast<DWORD>(v > 0xFFFFFFFFu ? 0xFFFFFFFFu : v); };
    if (sectorsPerCluster)
        *sectorsPerCluster = static_cast<DWORD>(sectors);
    if (bytesPerSector)
        *bytesPerSector = 512;
    // Rescales from fragments to clusters; the two differ when the fragment is under 512 bytes, so
    // 1000 fragments of 256 bytes become 500 clusters.
    if (freeClusters)
        *freeClusters = clip(vfs.f_bavail * fragment / (sectors * 512));
    if (totalClusters)
        *totalClusters = clip(vfs.f_blocks * fragment / (sectors * 512));
    return TRUE;
}
