/*
 * Writes the listed rows as quoted comma-separated lines or as aligned text blocks. Both formats
 * turn the current row into display texts with RowTexts, lay them out in a static function and
 * pass the bytes to TextSave::Write. A write without an open file returns false.
 */
#include "viewers/log/log_exports.h"
#include <algorithm>

namespace logdesk {

TextSave::~TextSave() {
    Close();
}

bool TextSave::Open(const std::string& path) {
    Close();
    // Binary: the bytes are written as they are, line ends included.
    m_pFile = std::fopen(path.c_str(), "w+b");
    return m_pFile != nullptr;
}

bool TextSave::Close() {
    if (m_pFile != nullptr) {
        // Buffered bytes may reach the disk only here, so a full disk can show up as a failed
        // close after successful writes.
        const bool flushed = std::fclose(m_pFile) == 0;
        m_pFile = nullptr;
        return flushed;
    }
    return true;
}

bool TextSave::Write(const std::string& bytes) {
    return m_pFile != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), m_pFile) == bytes.size();
}

std::vector<std::string> RowTexts(listview::CDaoRecordsetForLV& set) {
    std::vector<std::string> texts;
    for (int i = 0; i < set.GetFieldCount(); ++i) {
        listview::CellValue value = listview::FromDaoValue(set.GetFieldValue(i));
        // Changes the value in place if it has a display form; the result is ignored because an
        // untranslated value, such as level 104, is exported as it is.
        set.DisplayValue(i, value);
        texts.push_back(listview::VariantToText(value));
    }
    return texts;
}

std::vector<std::string> FieldNames(listview::CDaoRecordsetForLV& set) {
    std::vector<std::string> names;
    for (int i = 0; i < set.GetFieldCount(); ++i) {
        dao::CDaoFieldInfo info;
        set.GetFieldInfo(i, info, dao::AFX_DAO_SECONDARY_INFO);
        names.push_back(info.m_strName);
    }
    return names;
}

std::string CSVSave::Line(const std::vector<std::string>& values) {
    std::string line;
    for (size_t i = 0; i < values.size(); ++i) {
        if (i > 0) {
            line += ',';
        }
        line += '"';
        for (char c : values[i]) {
            line += c;
            if (c == '"') {
                line += c;
            }
        }
        line += '"';
    }
    return line + "\r\n";
}

bool CSVSave::WriteRecord(listview::CDaoRecordsetForLV& set) {
    return Write(Line(RowTexts(set)));
}

std::string TXTSave::Block(const std::vector<std::string>& names, const std::vector<std::string>& values) {
    size_t width = 0;
    for (const std::string& name : names) {
        width = std::max(width, name.size());
    }
    width += 2;
    std::string block;
    for (size_t i = 0; i < names.size() && i < values.size(); ++i) {
        // With "Description" (11) as the longest name the width is 13, so "Level" gets 8 spaces
        // before it.
        block += std::string(width - std::min(width, names[i].size()), ' ') + names[i] + " : " + values[i] +
                 "\r\n";
    }
    return block + "\r\n\r\n";
}

bool TXTSave::Open(const std::string& path) {
    // The next export may read a record set with other columns, so its names are read anew.
    m_names.clear();
    return TextSave::Open(path);
}

bool TXTSave::WriteRecord(listview::CDaoRecordsetForLV& set) {
    if (m_names.empty()) {
        m_names = FieldNames(set);
    }
    return Write(Block(m_names, RowTexts(set)));
}

} // namespace logdesk
