// The database export format.
#include "viewers/export/db_qsave.h"
#include <filesystem>

namespace viewexport {

// The text "it's" becomes 'it''s', quotes included; an empty text becomes ''.
std::string JetQuoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        out += c;
        if (c == '\'') {
            out += c;
        }
    }
    return out + "'";
}

bool DB_QSave::Open(const std::string& path) {
    std::error_code ignored;
    // A missing file is the usual case and no error, so the result is dropped.
    std::filesystem::remove(path, ignored);
    m_pDatabase = std::make_unique<dao::CDaoDatabase>();
    m_pDatabase->Create(path, dao::dbLangGeneral, dao::dbVersion30);
    m_strPath = path;
    return true;
}

// Filter and sort go in unquoted and must already be valid Jet text. An empty one leaves out its
// whole clause, keyword included.
std::string DB_QSave::CopyStatement(const std::string& source, const std::string& into,
                                    const std::string& target, const std::string& filter,
                                    const std::string& sort) {
    // The path is quoted as a Jet text: an apostrophe in a folder name neither breaks the statement
    // nor ends the text early.
    std::string sql =
        "SELECT [" + source + "].* INTO [" + into + "] IN " + JetQuoted(target) + " FROM [" + source + "] ";
    if (!filter.empty()) {
        sql += "WHERE " + filter + " ";
    }
    if (!sort.empty()) {
        sql += "ORDER BY " + sort + " ";
    }
    return sql + ";";
}

bool DB_QSave::Save(listview::CDaoRecordsetForLV& set) {
    try {
        // The statement runs on the set's own database, the source; the target is reached only
        // through the path that Open stored, so Open must come first. dbFailOnError makes a failed
        // copy throw, which becomes false below.
        set.m_pDatabase->Execute(
            CopyStatement(m_strSource, m_strInto, m_strPath, set.m_strFilter, set.SourceSortText()),
            dao::dbFailOnError);
        return true;
    } catch (const dao::CDaoException&) {
        return false;
    }
}

// Harmless without a prior Open or when repeated, as the pointer is then empty.
bool DB_QSave::Close() {
    if (m_pDatabase) {
        if (m_pDatabase->IsOpen()) {
            m_pDatabase->Close();
        }
        m_pDatabase.reset();
    }
    return true;
}

} // namespace viewexport
