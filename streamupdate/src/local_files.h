// Files and directories of the data directory and the install targets.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace flowupd {

using Bytes = std::vector<uint8_t>;

// Creates each missing parent from the left, then the path; true when the path exists at the end.
bool CreateDirectoryPath(const std::string& path);
// Removes the directory with everything in it; true when it is gone (also when it never was).
bool DeleteTree(const std::string& path);
bool PathExists(const std::string& path);

std::optional<Bytes> ReadWholeFile(const std::string& path);
// Written to a temporary name beside the target and renamed over it, so a crash never leaves half
// a file under the target's name.  No fsync: the rename is what readers rely on, and syncing every
// item made an install several times slower.
bool ReplaceFile(const std::string& path, const uint8_t* data, size_t size);
bool ReplaceFile(const std::string& path, const Bytes& data);
// Copies through a temporary name beside the target; errno-style code in `error` on failure.
bool CopyFileInto(const std::string& source, const std::string& target, int& error);

// One name: not empty, not "." or "..", no "/" or "\".
bool IsPlainName(const std::string& name);
// Empty, or relative names separated by "/" or "\" of which none is "..".
bool IsSafeRelativePath(const std::string& path);

std::string JoinPath(const std::string& directory, const std::string& name);

} // namespace flowupd
