// Writing an unpacked member to its target path: into a new file beside the target, renamed over it
// when complete, so that a link at the target is replaced rather than followed and a failure leaves
// no partial file.
#pragma once
#include <functional>
#include <string>

namespace txarc {

// The producer hands its bytes to the writer it is given (which answers false once writing failed)
// and answers whether all of them came.
using Producer = std::function<bool(const std::function<bool(const void*, size_t)>& write)>;

bool WriteOutputFile(const std::string& target, const Producer& produce);

} // namespace txarc
