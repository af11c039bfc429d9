// Package archives: fetch and unpack, the signed manifest and its sums, dependencies, and the
// installation of the items into the rules directory with the installed state.
#pragma once
#include <string>

#include "session.h"

namespace flowupd {

// zip_reader.cpp: every entry lands flat in the directory under its last name component; false
// when the archive cannot be read, an entry fails, or nothing was extracted.
bool UnzipToDirectory(const uint8_t* bytes, size_t length, const std::string& directory, uint64_t maxBytes);

// manifest.cpp.  ParseManifest throws MalformedLine for a key line without a value.
bool ParseManifest(Session& session, const std::string& path, UpdateArchive& archive);
// The text rules alone; false without a line end or a section.
bool ReadManifestText(const std::string& text, std::vector<ManifestItem>& items);
// Plain file names, relative installation paths without "..", and the sums the scheme requires.
bool CheckManifestItems(Session& session, const std::string& directory, const UpdateArchive& archive);

// archives.cpp
bool FetchArchive(Session& session, UpdateArchive& archive);
// The site's signature and the sums of a local copy (just unpacked, or kept after a 304).
bool VerifyLocalCopy(Session& session, const std::string& directory, UpdateArchive& archive);
bool CheckFile(Session& session, const std::string& file);

// dependencies.cpp
bool SpecMatches(const std::string& item, const std::string& spec);
bool InstalledVersionMatches(Session& session, const std::string& valueName, const std::string& spec);
bool AddDependencies(Session& session, size_t index, DownloadList& list);
bool CheckDependencies(Session& session, const ManifestItem& item, const DownloadList& list);

// install.cpp
bool InstallArchive(Session& session, DownloadList& list, size_t index);
bool InstallManifestItem(Session& session, DownloadList& list, size_t index, const ManifestItem& item);
void ReportSystemState(Session& session, const std::string& item, const std::string& version);
void ForgetMissingInstalls(Session& session);
void ForgetInstallState(Session& session);

} // namespace flowupd
