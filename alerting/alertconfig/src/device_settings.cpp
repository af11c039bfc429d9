// Reading and writing the device settings.
#include "device_settings.h"
#include "registry_text.h"
#include <vector>

namespace alvcnfg {
namespace {

// Moves device settings between an open CurrentVersion key and plain structures, and maps priority
// levels to numbers and name strings. Text is read through one helper that gives an empty string
// when ReadText fails, so callers cannot tell a missing value from an empty one. Saves test their
// input before the first write, then write two values in order and stop at the first failure.
std::u16string Text(HKEY key, const char16_t* name, size_t characters) {
    std::u16string text;
    return ReadText(key, name, text, characters) ? text : std::u16string();
}

} // namespace

MailServer ReadMailServer(HKEY currentVersion) {
    return {Text(currentVersion, u"SMTPServer", 260), Text(currentVersion, u"SMTPLogin", 260)};
}

unsigned long SaveMailServer(HKEY currentVersion, const MailServer& mail, const UtilityCalls& utility) {
    if (!utility.UTIL_NameValidateItem(W(mail.server.c_str()), UTIL_NAME_HOST))
        return kMsgBadMailServer;
    LSTATUS status = WriteText(currentVersion, u"SMTPServer", mail.server);
    // If this second write fails, the new server name stays stored beside the previous login.
    if (status == ERROR_SUCCESS)
        status = WriteText(currentVersion, u"SMTPLogin", mail.login);
    return status;
}

ProgramSettings ReadProgramSettings(HKEY currentVersion) {
    ProgramSettings settings;
    settings.commandLine = Text(currentVersion, u"szRunProgram", 1024);
    DWORD value = 0, type = 0, size = sizeof value;
    // True needs a REG_DWORD of exactly 1; a missing value, another type or a 2 gives false.
    settings.everyTime = RegQueryValueExW(currentVersion, W(u"bEveryTime"), nullptr, &type,
                                          reinterpret_cast<BYTE*>(&value), &size) == ERROR_SUCCESS &&
                         type == REG_DWORD && value == 1;
    return settings;
}

bool SaveProgramSettings(HKEY currentVersion, const ProgramSettings& settings) {
    // The same limit that ReadProgramSettings passes; longer text is refused before either value
    // is touched.
    if (settings.commandLine.size() > 1024)
        return false;
    DWORD value = settings.everyTime ? 1 : 0;
    return WriteText(currentVersion, u"szRunProgram", settings.commandLine) == ERROR_SUCCESS &&
           RegSetValueExW(currentVersion, W(u"bEveryTime"), 0, REG_DWORD,
                          reinterpret_cast<const BYTE*>(&value), sizeof value) == ERROR_SUCCESS;
}

int PriorityOf(const std::u16string& level) {
    // "3" gives 3, while "7", "03" and an empty text give 0.
    return level.size() == 1 && level[0] >= u'0' && level[0] <= u'4' ? level[0] - u'0' : 0;
}

unsigned PriorityName(int level) {
    // Level 3 gives 1046; -1 or 5 gives 228, the same as level 0.
    static const unsigned kNames[] = {228, 229, 230, 1046, 1047};
    return level >= 0 && level <= 4 ? kNames[level] : kNames[0];
}

} // namespace alvcnfg
