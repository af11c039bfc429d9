// The sample files of the demo and the road tests, written at run time so that no file of the
// sources holds the standard test file whole.
#pragma once
#include <string>
#include <utility>
#include <vector>

namespace testfiles {

// Name and bytes of each sample: clean.txt, eicar.com (the standard test file), eicar.zip (it,
// zipped), cleanable.txt (the stand-in engine's cleanable signature in text), slow.txt (its slow
// marker).
std::vector<std::pair<std::string, std::string>> Samples();

// Writes every sample into the directory (made when missing); FALSE with *error on a failure.
bool WriteSamples(const std::string& directory, std::string* error);

} // namespace testfiles
