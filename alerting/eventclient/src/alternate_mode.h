// The alternate (per-user) registry mode: the configuration kept in HKCU at a saved path.
#pragma once
#include <string>

namespace kveventu {

// Whether configuration keys are opened in HKCU, and the path they are opened at.
bool AlternateModeOn();
const std::u16string& AlternatePath();

// null path: the mode ends (1); empty: 0.  Otherwise (unless the mode is on already) save copies the
// configuration and the event definitions into the user's registry and turns the mode on, restore
// copies them back and turns it off; a copy that fails is reported in the event log and changes
// neither the mode nor the destination.  languageFolder names the definitions' folder.
int EnableAlternateRegistry(const char16_t* path, bool restore, bool save,
                            const std::u16string& languageFolder);

} // namespace kveventu
