// A computer's lettered drives: <root>/drives/<letter> is a directory (or a link to one) standing
// for the drive, or a file holding the "\\NAME\share" that the drive is connected to.  Drive C is
// the file system's root unless set.  "\\NAME\X$\" reaches drive X of a computer of the computers map.
#pragma once
#include <string>
#include "pltypes.h"

namespace winrt::drives {

enum class Kind { None, Directory, Share };

struct Drive {
    Kind kind = Kind::None;
    std::string target; // the Linux directory, or the share's UNC name
};

// Drive `letter` (either case) of the computer whose Windows-side root is `root`.
Drive Find(const std::string& root, char letter);

// "X:..." or "\\NAME\X$..." (either separator) to a Linux path.  False when the path is neither
// (nothing set); true with a non-zero error when it is one but names nothing.
bool ToLinux(const std::string& windowsPath, std::string* linuxPath, DWORD* error);

} // namespace winrt::drives
