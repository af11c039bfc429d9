// The base of the viewers' export formats: the type line of the file dialog, the extension, and the
// loop that writes every row of a record set.
#pragma once
#include "viewers/listview/list_recordset.h"
#include <string>

namespace viewexport {

class SaveHelp {
  public:
    SaveHelp(std::string filterText, std::string extension)
        : m_strFilterText(std::move(filterText)), m_strExtension(std::move(extension)) {}
    virtual ~SaveHelp() = default;

    virtual bool Save(listview::CDaoRecordsetForLV& set);
    virtual bool Open(const std::string& path) = 0;
    virtual bool WriteRecord(listview::CDaoRecordsetForLV& set) = 0;
    virtual bool Close() = 0;
    virtual bool GetFilterText(std::string& text) const {
        text = m_strFilterText;
        return true;
    }
    virtual bool GetExtension(std::string& text) const {
        text = m_strExtension;
        return true;
    }

  protected:
    std::string m_strFilterText;
    std::string m_strExtension; // with its dot, ".MDB"
};

// Open, Save, Close; false when any of them failed.
bool RunSaveHelp(SaveHelp& format, const std::string& path, listview::CDaoRecordsetForLV& set);

} // namespace viewexport
