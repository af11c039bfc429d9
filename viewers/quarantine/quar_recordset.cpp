// Action codes as words, and back.
#include "viewers/quarantine/quar_recordset.h"
#include "viewers/quarantine/quar_strings.h"
#include <strings.h>

namespace quardesk {

// Translates only codes 0 and 1 in the action column. Other fields and codes return false, without
// a word put in their place. The test for a negative column keeps a field of -1 from matching
// while no action column is set.
bool CDaoQuarDeskRecordSet::DisplayValue(int field, listview::CellValue& value) {
    long code = 0;
    if (field != m_nActionColumn || m_nActionColumn < 0 || !listview::ReadCode(value, code) ||
        (code != 0 && code != 1)) {
        return false;
    }
    value = listview::CellValue::Text(LoadQuarString(code == 0 ? kIdsInfected : kIdsBlocked));
    return true;
}

// The reverse of DisplayValue: the word, in upper or lower case, is replaced by "0" or "1". Any
// other text is left untouched and returns false.
bool CDaoQuarDeskRecordSet::StoreValue(int field, std::string& text) {
    if (field != m_nActionColumn || m_nActionColumn < 0) {
        return false;
    }
    if (strcasecmp(text.c_str(), LoadQuarString(kIdsInfected).c_str()) == 0) {
        text = "0";
        return true;
    }
    if (strcasecmp(text.c_str(), LoadQuarString(kIdsBlocked).c_str()) == 0) {
        text = "1";
        return true;
    }
    return false;
}

// The heading must match exactly, including case, and the last matching field wins. A database
// error ends the search with what was found so far, or -1.
int FindActionColumn(const dao::CDaoRecordset& set, const std::string& heading) {
    int found = -1;
    try {
        for (int i = 0; i < set.GetFieldCount(); ++i) {
            dao::CDaoFieldInfo info;
            set.GetFieldInfo(i, info);
            if (info.m_strName == heading) {
                found = i;
            }
        }
    } catch (const dao::CDaoException&) {
    }
    return found;
}

} // namespace quardesk
