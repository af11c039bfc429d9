// The update catalogue: one section per archive, CONFIGURATION for the host; the selection of the
// due archives that fit, the fetch and dependency sweeps and the installation in list order.
#pragma once
#include <string>

#include "session.h"

namespace flowupd {

// Replaces the session's catalogue (without saving the old one's ETags); false without a line end
// or a section.  Throws MalformedLine for a filename or period line without a value.
bool ParseCatalogue(Session& session, const std::string& text);
// The text rules alone: the sections appended to `catalogue` in file order.
bool ReadCatalogueText(const std::string& text, Catalogue& catalogue);
bool IsCheckDue(Session& session, const UpdateArchive& archive);
bool VersionInRange(const std::string& version, const std::string& range);
bool VersionInRanges(const std::string& version, const std::vector<std::string>& ranges);
bool AddToDownloadList(UpdateArchive* archive, DownloadList& list);
// True when no installation failed (also when nothing was due).
bool ProcessCatalogue(Session& session);
// With save, every entry's ETag goes to its "E:" value; the catalogue is emptied in any case.
void SaveArchiveTags(Session& session, bool save);

} // namespace flowupd
