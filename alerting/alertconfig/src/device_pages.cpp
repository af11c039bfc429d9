// Single-recipient device pages.
#include "device_pages.h"
#include "program_check.h"
#include "recipient_text.h"

namespace alvcnfg {

// Treats a device as switched on when the recipient list holds an entry whose Type equals its
// kind. Switching looks for that entry first, so switching on twice adds no second one. The folder
// check and the session helpers work without the list; SessionLine puts the id before the first
// tab, and SessionIdOfLine reads it back from there.
Recipient FindSingleRecipient(RecipientList& list, const std::u16string& kind) {
    for (Recipient it = list.begin(); it != list.end(); ++it)
        if (GetRecipientKey(*it, u"Type") == kind)
            return it;
    return list.end();
}

void SwitchSingleRecipient(RecipientList& list, const std::u16string& kind, bool on) {
    Recipient existing = FindSingleRecipient(list, kind);
    if (on && existing == list.end()) {
        Recipient created = list.Add(u"");
        SetRecipientKey(*created, u"Type", kind);
    } else if (!on && existing != list.end()) {
        list.Remove(existing);
    }
}

unsigned CheckAlertFolder(bool enabled, std::u16string& folder, const std::u16string& lastGood,
                          const std::u16string& target, bool remote, const UtilityCalls& utility) {
    if (!enabled)
        return 0;
    if (folder.find_first_not_of(u" \t") == std::u16string::npos) {
        folder = lastGood;
        return kFolderEmpty;
    }
    // Converted before the directory check, so the check and the field both get the target's form.
    if (remote)
        folder = ConvertPathForTarget(folder, target);
    if (!utility.UTIL_NameIsDirectory(reinterpret_cast<LPCWSTR>(folder.c_str()))) {
        folder = lastGood;
        return kFolderNotDirectory;
    }
    return 0;
}

std::u16string SessionLine(uint32_t id, const std::u16string& station, const std::u16string& domain,
                           const std::u16string& user, const std::u16string& client) {
    std::string digits = std::to_string(id);
    std::u16string line = std::u16string(digits.begin(), digits.end()) + u"\t" + station;
    if (!domain.empty())
        line += u"\t(" + domain + u"\\" + user + u"  " + client + u")";
    return line;
}

bool SessionIdOfLine(const std::u16string& line, uint32_t& id) {
    uint64_t value = 0;
    size_t i = 0;
    // Ten digits are enough for 4294967295 and cannot overflow the 64-bit sum; 4294967296 is
    // refused below, leaving id untouched.
    for (; i < line.size() && line[i] >= u'0' && line[i] <= u'9' && i < 10; ++i)
        value = value * 10 + (line[i] - u'0');
    if (i == 0 || value > UINT32_MAX)
        return false;
    id = static_cast<uint32_t>(value);
    return true;
}

} // namespace alvcnfg
