// One quarantined file with its content, read through the stored query [Get Virus Query].
#pragma once
#include "dao/dao.h"
#include <optional>
#include <string>

namespace quardesk {

struct QuarantinedFile {
    dao::Bytes content;
    std::string fileName; // as stored, directories included
    std::string owner;
};

// The record of that quarantine number; nothing when no record has it.
std::optional<QuarantinedFile> GetVirus(dao::CDaoDatabase& db, const std::string& qnumber);

// The last component of a stored file name (after the last backslash, slash or colon).
std::string LastComponent(const std::string& fileName);

} // namespace quardesk
