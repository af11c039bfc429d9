// LogDesk's export formats: comma-separated text, a readable text report and a new database, each
// holding the rows the list shows, in its order.
#pragma once
#include "viewers/export/db_qsave.h"
#include "viewers/export/save_help.h"
#include <cstdio>
#include <string>

namespace logdesk {

// A text file written in bytes, each record one write.
class TextSave : public viewexport::SaveHelp {
  public:
    using SaveHelp::SaveHelp;
    ~TextSave() override;
    // Creates or truncates the file; false when it cannot be created.
    bool Open(const std::string& path) override;
    bool Close() override;

  protected:
    bool Write(const std::string& bytes);

  private:
    std::FILE* m_pFile = nullptr;
};

// One line per row: every value quoted, quotes doubled, joined by commas; no heading.
class CSVSave : public TextSave {
  public:
    explicit CSVSave(std::string filterText) : TextSave(std::move(filterText), ".CSV") {}
    bool WriteRecord(listview::CDaoRecordsetForLV& set) override;
    static std::string Line(const std::vector<std::string>& values);
};

// One block per row: "name : value" lines, names right-aligned in the longest name's width + 2,
// then two empty lines.
class TXTSave : public TextSave {
  public:
    explicit TXTSave(std::string filterText) : TextSave(std::move(filterText), ".TXT") {}
    bool Open(const std::string& path) override;
    bool WriteRecord(listview::CDaoRecordsetForLV& set) override;
    static std::string Block(const std::vector<std::string>& names, const std::vector<std::string>& values);

  private:
    std::vector<std::string> m_names; // read at the first row: every row has the same fields
};

// The stored query's own columns, levels as codes, copied into [display exchange log].
class DB_Save : public viewexport::DB_QSave {
  public:
    explicit DB_Save(std::string filterText)
        : DB_QSave(std::move(filterText), "Display Exchange Log", "display exchange log") {}
};

// The texts of the current row as the list shows them (levels as words).
std::vector<std::string> RowTexts(listview::CDaoRecordsetForLV& set);
// The names under which the list query delivers the fields.
std::vector<std::string> FieldNames(listview::CDaoRecordsetForLV& set);

} // namespace logdesk
