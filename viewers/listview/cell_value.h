// A database value as the list shows it: an automation variant type with its value, texts in UTF-8.
#pragma once
#include "dao/value.h"
#include "winrt/oleauto.h"
#include <cstdint>
#include <string>
#include <vector>

namespace listview {

struct CellValue {
    VARTYPE vt = VT_EMPTY;
    int64_t integer = 0; // VT_I2, VT_I4, VT_BOOL, VT_UI1
    double real = 0;     // VT_R4, VT_R8, VT_CY, VT_DATE (an OLE date)
    std::string text;    // VT_BSTR

    static CellValue Text(std::string s) {
        CellValue v;
        v.vt = VT_BSTR;
        v.text = std::move(s);
        return v;
    }
};

// The variant a DAO field value reads as; long binary values are arrays of bytes.
CellValue FromDaoValue(const dao::Value& value);

// The text of a cell, filter value or detail line.
std::string VariantToText(const CellValue& value);
// A stored code: a 32-bit integer, or a text that reads whole as a decimal integer.
bool ReadCode(const CellValue& value, long& code);

} // namespace listview

namespace listview {

// A record's details as the Copy button puts them on the clipboard: each pair as its name, a tab,
// its value and CR LF.
struct NamePair {
    std::string name, value;
};
std::string DetailsText(const std::vector<NamePair>& pairs);

} // namespace listview
