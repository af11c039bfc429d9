// Puts a property into the record set's field of its name: a plain value as it is, the bytes of a
// data property read from its extent file and appended in chunks.
#pragma once
#include "dao/dao.h"
#include "logcommon/properties.h"

namespace daowriter {

inline constexpr size_t kDataChunkBytes = 16384;

void ApplyProperty(dao::CDaoRecordset& set, const logcommon::CGeneralProperty& property);

} // namespace daowriter
