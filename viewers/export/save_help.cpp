// The row loop shared by the export formats.
#include "viewers/export/save_help.h"

namespace viewexport {

// An empty set is at its end at once and counts as success. The first failed row stops the loop.
bool SaveHelp::Save(listview::CDaoRecordsetForLV& set) {
    set.SetAbsoluteRow(0);
    while (!set.IsEOF()) {
        if (!WriteRecord(set)) {
            return false;
        }
        set.MoveNext();
    }
    return true;
}

bool RunSaveHelp(SaveHelp& format, const std::string& path, listview::CDaoRecordsetForLV& set) {
    if (!format.Open(path)) {
        return false;
    }
    bool result = format.Save(set);
    // Close also runs after a Save that returned false, so the format can let go of its file.
    if (!format.Close()) {
        return false;
    }
    return result;
}

} // namespace viewexport
