// Switching the alternate registry mode and copying the configuration between HKLM and HKCU.
#include "alternate_mode.h"
#include "definitions.h"
#include "registry_tree.h"
#include "sender.h"

namespace kveventu {
namespace {

// Keeps the alternate mode as two flags and a path, and moves the client key and one language
// folder of event definitions between HKLM and HKCU. EnableAlternateRegistry stores the path
// before CopyBoth runs, because CopyBoth takes the user-side place of the client key from it.
bool saveFlag = false, restoreFlag = false;
std::u16string savedPath;

constexpr const char16_t* kClientKey =
    u"SOFTWARE\\Kelvara Group\\Trisk\\Shared Components\\Alert Client\\RXE";
constexpr const char16_t* kUserEvents = u"SOFTWARE\\Kelvara Group\\QRN\\Shared Components\\Events";

bool CopyBoth(bool toUser, const std::u16string& folder) {
    std::u16string machineEvents = std::u16string(kEventsRoot) + u"\\" + folder;
    std::u16string userEvents = std::u16string(kUserEvents) + u"\\" + folder;
    // The && stops at the first failure, so the event definitions are replaced only once the
    // client key has been.
    bool ok = toUser ? ReplaceTree(HKEY_LOCAL_MACHINE, kClientKey, HKEY_CURRENT_USER, savedPath) &&
                           ReplaceTree(HKEY_LOCAL_MACHINE, machineEvents, HKEY_CURRENT_USER, userEvents)
                     : ReplaceTree(HKEY_CURRENT_USER, savedPath, HKEY_LOCAL_MACHINE, kClientKey) &&
                           ReplaceTree(HKEY_CURRENT_USER, userEvents, HKEY_LOCAL_MACHINE, machineEvents);
    if (!ok)
        ReportSendError(
            u"The alert configuration could not be copied " +
            std::u16string(toUser ? u"to the user's registry at " : u"back from the user's registry at ") +
            savedPath);
    return ok;
}

} // namespace

bool AlternateModeOn() {
    return saveFlag || restoreFlag;
}

const std::u16string& AlternatePath() {
    return savedPath;
}

int EnableAlternateRegistry(const char16_t* path, bool restore, bool save,
                            const std::u16string& languageFolder) {
    if (!path) {
        saveFlag = restoreFlag = false;
        return 1;
    }
    if (!*path)
        return 0;
    // While the mode is on nothing changes, not even savedPath; a restore too needs a null path to
    // end the mode first.
    if (AlternateModeOn())
        return 1;
    savedPath = path;
    if (save && !restore) {
        saveFlag = CopyBoth(true, languageFolder);
    } else if (restore && !save) {
        CopyBoth(false, languageFolder);
        saveFlag = restoreFlag = false;
    } else {
        // Reached when save and restore are equal: both true turns the mode on without copying,
        // both false leaves it off.
        saveFlag = save;
        restoreFlag = restore;
    }
    return 1;
}

} // namespace kveventu
