// The remote folder browser's model: a computer's drives reached through their administrative
// shares, the entries of a folder and the paths that items stand for.
#pragma once
#include <string>
#include <vector>

namespace kveventu::browse {

// Image indexes in the browser's strip.
enum Image { kFolder = 1, kFile = 4, kComputer = 5, kFixed = 6, kNetwork = 7, kCdRom = 8, kRemovable = 9 };

struct Drive {
    std::u16string text; // "D:"
    int image;
};
// The drives A to Y: for this computer (empty name) the removable, fixed, network and CD-ROM
// drives; for another computer those whose share "\\NAME\X$\" is reported as a network drive.
std::vector<Drive> Drives(const std::u16string& computer);

// "D:\data\*.*" for the texts {"D:", "data"}; for another computer "\\NAME\D$\data\*.*".  The root
// (no texts) gives "".
std::u16string SearchPath(const std::u16string& computer, const std::vector<std::u16string>& texts);

// The path an item stands for, as that computer sees it: the search path cut at its last backslash,
// the administrative share turned back into its drive ("\\NAME\D$\data" gives "D:\data").
std::u16string ItemPath(const std::u16string& computer, const std::vector<std::u16string>& texts);

struct Entry {
    std::u16string name;
    bool folder;
};
// The entries of a search path, sorted by name without regard to case: folders, and unless folders
// only the files that match the pattern list (all files for an empty list).  False with the thread's
// last error when the search fails.
bool Entries(const std::u16string& searchPath, bool foldersOnly, const std::u16string& patterns,
             std::vector<Entry>* entries);

// OK is enabled when the path is not empty and either no file is required or the item is a file.
bool OkEnabled(const std::u16string& path, bool fileRequired, bool itemIsFile);

// For this computer, a path on a drive connected to a share becomes the share's name and the rest.
std::u16string WithShareName(const std::u16string& path);

} // namespace kveventu::browse
