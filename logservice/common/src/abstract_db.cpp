/*
 * Forwards query operations to the database object the query points to, passing the query itself
 * along, so the database decides how each one runs. Store and Load turn a query into archive bytes
 * and back, and must visit its parts in the same order.
 */
#include "logcommon/abstract_db.h"

namespace logcommon {

CAbstractRecordSet* CAbstractQuery::OpenRecordSet() {
    return database_->OpenRecordSet(this);
}

BOOL CAbstractQuery::LookupValue(const std::string& field, int32_t& value) {
    return database_->LookupValue(this, field, value);
}

HRESULT CAbstractQuery::Execute() {
    return database_->Execute(this);
}

int32_t CAbstractQuery::AddRecordGetValue(const std::string& field) {
    return database_->AddRecordGetValue(this, field);
}

HRESULT CAbstractQuery::DeleteRecords() {
    return database_->DeleteRecords(this);
}

HRESULT CAbstractQuery::AddRecord() {
    return database_->AddRecord(this);
}

void CAbstractQuery::Store(ArchiveWriter& out) const {
    // One header table serves both collections: a class first named among the fields is only an
    // index among the parameters, so Load has to share its reader the same way.
    ObjectHeaderWriter headers;
    out.PutDword(key_ ? 2 : 1);
    out.PutWideText(name_);
    fields_.Store(out, headers);
    parameters_.Store(out, headers);
    if (key_) {
        out.PutBytes(key_->data(), key_->size());
    }
}

bool CAbstractQuery::Load(ArchiveReader& in) {
    ObjectHeaderReader headers;
    uint32_t version = in.GetDword();
    name_ = in.GetText();
    fields_.Load(in, headers);
    parameters_.Load(in, headers);
    // Drops a key left from earlier use, since a version 1 archive carries none.
    key_.reset();
    if (version == 2) {
        std::vector<uint8_t> key = in.GetBytes(16);
        if (in.Ok()) {
            key_.emplace();
            std::copy(key.begin(), key.end(), key_->begin());
        }
    }
    return in.Ok();
}

} // namespace logcommon
