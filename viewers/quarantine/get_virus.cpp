// Reading a quarantined file by its number.
#include "viewers/quarantine/get_virus.h"

namespace quardesk {

std::optional<QuarantinedFile> GetVirus(dao::CDaoDatabase& db, const std::string& qnumber) {
    dao::CDaoQueryDef query(&db);
    query.Open("Get Virus Query");
    // The parameter has to be set before the record set opens, since opening runs the query with
    // it.
    query.SetParamValue("TheQNumber", dao::Value(qnumber));
    dao::CDaoRecordset set(&db);
    set.Open(&query, dao::dbOpenDynaset);
    if (set.IsEOF()) {
        return std::nullopt;
    }
    QuarantinedFile file;
    dao::Value content = set.GetFieldValue("Virus");
    // A field that is not binary, such as a null one, leaves the content empty; the record still
    // counts as found.
    if (content.Type() == dao::ValueType::Binary) {
        file.content = content.AsBytes();
    }
    file.fileName = set.GetFieldValue("FileName").AsText();
    file.owner = set.GetFieldValue("Owner").AsText();
    return file;
}

// The colon counts as a separator too, so "C:report.doc" gives "report.doc". A name ending in a
// separator gives an empty string.
std::string LastComponent(const std::string& fileName) {
    size_t cut = fileName.find_last_of("\\/:");
    return cut == std::string::npos ? fileName : fileName.substr(cut + 1);
}

} // namespace quardesk
