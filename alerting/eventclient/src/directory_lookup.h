// The directory of published alerting servers, through the lookup library DirLookup in the
// library's own directory, loaded for each question and released after it.
#pragma once
#include <string>
#include <vector>

namespace kveventu {

// Whether the directory is available: asked of the lookup library once per process (no library:
// not available).
bool DirectoryAvailable();
// Makes the next DirectoryAvailable ask again (the tests change the directory between cases).
void ForgetDirectoryAvailability();

// Results of the lookups: 0 found, 11 the library or its entry point is missing, 12 the lookup failed.
int DirectoryDefault(std::u16string* server, std::u16string* logicalName);
// The server that publishes logicalName; logicalName takes the spelling the directory gives.
int DirectoryServerOf(std::u16string* logicalName, std::u16string* server);

struct PublishedServer {
    std::u16string logicalName, server;
};
// Every published server (room for 1000), with the same results; a longer list gives its first 1000.
int DirectoryPublished(std::vector<PublishedServer>* list);

} // namespace kveventu
