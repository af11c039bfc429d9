/*
 * Copies one property into a field of a record set: a plain value is set at once, while a data
 * property is streamed in chunks from its extent of a file.
 */
#include "daowriter/apply_property.h"

#include "daowriter/ab_dao.h"
#include "logcommon/extent_stream.h"

namespace daowriter {

void ApplyProperty(dao::CDaoRecordset& set, const logcommon::CGeneralProperty& property) {
    const auto* data = dynamic_cast<const logcommon::CDataProperty*>(&property.Impl());
    if (data == nullptr) {
        set.SetFieldValue(property.GetName(), ToDaoValue(property.GetValue().Get()));
        return;
    }
    dao::CDaoFieldRef field = set.GetField(data->GetName());
    logcommon::ExtentDataStream stream;
    if (!stream.Open(data->FileName(), data->Offset(), data->Length())) {
        return; // nothing to append
    }
    dao::Bytes chunk(kDataChunkBytes);
    for (size_t n; (n = stream.Read(chunk.data(), chunk.size())) > 0;) {
        // Only the n bytes just read are appended, as the last chunk can be shorter.
        field.AppendChunk(dao::Bytes(chunk.begin(), chunk.begin() + static_cast<long>(n)));
    }
}

} // namespace daowriter
