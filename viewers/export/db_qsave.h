// The database export: a new Access file holding a [Viruses] table with exactly the rows of the list,
// with the list's filter and sort, copied by one SELECT ... INTO ... IN statement.
#pragma once
#include "dao/dao.h"
#include "viewers/export/save_help.h"
#include <memory>
#include <string>

namespace viewexport {

class DB_QSave : public SaveHelp {
  public:
    // filterText: the dialog's type line, "Database files (*.mdb)" in English.
    explicit DB_QSave(std::string filterText) : DB_QSave(std::move(filterText), "Viruses", "Viruses") {}
    // The rows of `source` (a table or stored query) copied into a new table `into`.
    DB_QSave(std::string filterText, std::string source, std::string into)
        : SaveHelp(std::move(filterText), ".MDB"), m_strSource(std::move(source)),
          m_strInto(std::move(into)) {}

    // Replaces the file; a file that cannot be created throws the DAO error.
    bool Open(const std::string& path) override;
    bool Save(listview::CDaoRecordsetForLV& set) override;
    bool WriteRecord(listview::CDaoRecordsetForLV&) override { return false; }
    bool Close() override;

    // The copy statement for a target path and the set's filter and sort texts.
    static std::string CopyStatement(const std::string& target, const std::string& filter,
                                     const std::string& sort) {
        return CopyStatement("Viruses", "Viruses", target, filter, sort);
    }
    static std::string CopyStatement(const std::string& source, const std::string& into,
                                     const std::string& target, const std::string& filter,
                                     const std::string& sort);

  private:
    std::string m_strSource, m_strInto;
    std::string m_strPath;
    std::unique_ptr<dao::CDaoDatabase> m_pDatabase;
};

// A text between single quotes of a Jet statement: every apostrophe doubled.
std::string JetQuoted(const std::string& text);

} // namespace viewexport
