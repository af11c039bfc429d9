/*
 * Writes and reads the class header in front of each stored object. A class is spelled out once
 * and afterwards referred to by its position, so writer and reader each build the same list in the
 * same order and must live for the whole archive.
 */
#include "logcommon/object_header.h"

namespace logcommon {

void ObjectHeaderWriter::Put(ArchiveWriter& out, const std::string& className, uint16_t schema) {
    for (size_t i = 0; i < classes_.size(); ++i) {
        if (classes_[i] == className) {
            // Positions count from 1, so the first class is referred to as kClassIndexTag | 1.
            out.PutWord(static_cast<uint16_t>(kClassIndexTag | (i + 1)));
            return;
        }
    }
    classes_.push_back(className);
    out.PutWord(kNewClassTag);
    out.PutWord(schema);
    out.PutWord(static_cast<uint16_t>(className.size()));
    out.PutBytes(reinterpret_cast<const uint8_t*>(className.data()), className.size());
}

std::string ObjectHeaderReader::Get(ArchiveReader& in, uint16_t& schema) {
    uint16_t tag = in.GetWord();
    // A zero tag yields an empty name without failing the reader; the caller decides what that
    // means.
    if (!in.Ok() || tag == 0) {
        return {};
    }
    if (tag == kNewClassTag) {
        schema = in.GetWord();
        std::vector<uint8_t> name = in.GetBytes(in.GetWord());
        if (!in.Ok()) {
            return {};
        }
        classes_.emplace_back(std::string(name.begin(), name.end()), schema);
        return classes_.back().first;
    }
    size_t index = tag & ~kClassIndexTag;
    if ((tag & kClassIndexTag) == 0 || index == 0 || index > classes_.size()) {
        in.Fail();
        return {};
    }
    schema = classes_[index - 1].second;
    return classes_[index - 1].first;
}

} // namespace logcommon
