// The header before each object of an archive (ours): the first object of a class gives the word
// 0xFFFF, the class's schema (a word), the length of its name (a word) and the name's ASCII bytes;
// a later object of a class already named gives the word 0x8000 | n, n the class's place (from 1)
// in the order the archive named them.  The word 0 is no object.
#pragma once
#include "logcommon/archive.h"

#include <string>
#include <vector>

namespace logcommon {

inline constexpr uint16_t kNewClassTag = 0xFFFF;
inline constexpr uint16_t kClassIndexTag = 0x8000;

class ObjectHeaderWriter {
  public:
    void Put(ArchiveWriter& out, const std::string& className, uint16_t schema);

  private:
    std::vector<std::string> classes_;
};

class ObjectHeaderReader {
  public:
    // The class's name, "" for no object or a bad header (which fails the reader).
    std::string Get(ArchiveReader& in, uint16_t& schema);

  private:
    std::vector<std::pair<std::string, uint16_t>> classes_;
};

} // namespace logcommon
