// The queue directory of submitted records, shared by the producer's and the consumer's calls.
#pragma once
#include <string>
#include <vector>

namespace kvg {

// <Windows directory>/outbreak, empty when the root gives no Windows directory.
std::string QueueDirectory();
// The names of the queued records, oldest first.
std::vector<std::string> QueuedRecords(const std::string& dir);
// The whole file, false when it cannot be read.
bool ReadRecord(const std::string& path, std::string& bytes);

} // namespace kvg
