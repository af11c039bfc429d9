/*
 * Translates level codes in column 0 to words for display and words back to codes for filters, and
 * finds the time column by its source field. Both directions use one word table, loaded on first
 * use; what has no translation stays unchanged and returns false.
 */
#include "viewers/log/log_recordset.h"
#include "viewers/log/log_strings.h"
#include <cstdlib>
#include <strings.h>

namespace logdesk {

namespace {

bool IsLevel(long code) {
    return code >= 100 && code <= 103;
}

} // namespace

bool CDaoLogDeskRecordSet::DisplayValue(int field, listview::CellValue& value) {
    long code = 0;
    if (field != 0 || !listview::ReadCode(value, code) || !IsLevel(code)) {
        return false;
    }
    value = listview::CellValue::Text(LevelWord(code));
    return true;
}

const std::string& CDaoLogDeskRecordSet::LevelWord(long code) {
    if (!levelWordsRead_) {
        for (unsigned i = 0; i < levelWords_.size(); ++i) {
            // Code 102, for example, is text 42000 + 100 + 2 = 42102.
            levelWords_[i] = LoadLogString(kIdsLevelBase + 100 + i);
        }
        levelWordsRead_ = true;
    }
    // The code must be 100 to 103: DisplayValue checks this with IsLevel, StoreValue by its loop
    // bounds.
    return levelWords_[static_cast<size_t>(code - 100)];
}

bool CDaoLogDeskRecordSet::StoreValue(int field, std::string& text) {
    if (field != 0) {
        return false;
    }
    for (unsigned code = 100; code <= 103; ++code) {
        if (strcasecmp(text.c_str(), LevelWord(code).c_str()) == 0) {
            text = std::to_string(code);
            return true;
        }
    }
    return false;
}

int LevelIcon(const listview::CellValue& value) {
    if (value.vt != VT_I4 || !IsLevel(static_cast<long>(value.integer))) {
        return -1;
    }
    return value.integer <= 101 ? 0 : static_cast<int>(value.integer) - 101;
}

int FindTimeColumn(const dao::CDaoRecordset& set) {
    int found = 0;
    // An exception ends the search and keeps the column found so far, or 0.
    try {
        for (int i = 0; i < set.GetFieldCount(); ++i) {
            dao::CDaoFieldInfo info;
            set.GetFieldInfo(i, info, dao::AFX_DAO_SECONDARY_INFO);
            if (strcasecmp(info.m_strSourceField.c_str(), "ClientDateTime") == 0) {
                found = i;
            }
        }
    } catch (const dao::CDaoException&) {
    }
    return found;
}

} // namespace logdesk
