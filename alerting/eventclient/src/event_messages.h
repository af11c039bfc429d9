// The event messages the editor shows and writes: one per subkey of a language folder of the events
// key on a computer, "Defaults" aside.
#pragma once
#include <string>
#include <vector>
#include "winrt/registry.h"

namespace kveventu {

struct EventMessage {
    std::u16string subkey;
    std::u16string shortText; // SHORTDESCRIPT
    std::u16string longText;  // LONGDESCRIPT, read with up to 2048 bytes
    DWORD severity = 1;       // 0..4
    bool enabled = true;
    // "%s (%s)": the short text and the subkey.
    std::u16string Display() const { return shortText + u" (" + subkey + u")"; }
};

// The language folder that the alerting product's szResourceDir names: the text after "Res", cut
// before a backslash that follows two or more characters ("C:\Alv\Res0901\" gives "0901"); empty
// when the value holds no "Res".
std::u16string LanguageFolderOfResourceDir(const std::u16string& resourceDir);

// The events key of the language folder on a computer's HKLM (root): the folder of the alerting
// product's szResourceDir there, else languageCode.
std::u16string EventsPathOn(HKEY root, const std::u16string& languageCode);

enum class EventsAccess { Writable, ReadOnly, Unavailable };

// The messages under root\path (root a key of this or another computer), sorted by subkey without
// regard to case; the key is opened for writing, else read-only, else not at all.
EventsAccess ReadEventMessages(HKEY root, const std::u16string& path, std::vector<EventMessage>* messages);

// Writes the four values of every message into its subkey; false when one could not be written.
bool WriteEventMessages(HKEY root, const std::u16string& path, const std::vector<EventMessage>& messages);

} // namespace kveventu
