// Reading and writing the device settings.
#include "device_settings.h"
#include <vector>

namespace alvcnfg {
namespace {

LPCWSTR W(const char16_t* text) {
    return reinterpret_cast<LPCWSTR>(text);
}

std::u16string Text(HKEY key, const char16_t* name, size_t characters) {
    std::vector<BYTE> data((characters + 1) * 2 + 2);
    DWORD type = 0, size = static_cast<DWORD>((characters + 1) * 2);
    if (RegQueryValueExW(key, W(name), nullptr, &type, data.data(), &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return {};
    std::u16string text(reinterpret_cast<const char16_t*>(data.data()), size / 2);
    return text.substr(0, text.find(u'\0'));
}

LSTATUS SetText(HKEY key, const char16_t* name, const std::u16string& text) {
    return RegSetValueExW(key, W(name), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * 2));
}

} // namespace

MailServer ReadMailServer(HKEY currentVersion) {
    return {Text(currentVersion, u"SMTPServer", 260), Text(currentVersion, u"SMTPLogin", 260)};
}

unsigned long SaveMailServer(HKEY currentVersion, const MailServer& mail, const UtilityCalls& utility) {
    if (!utility.UTIL_NameValidateItem(W(mail.server.c_str()), UTIL_NAME_HOST))
        return kMsgBadMailServer;
    LSTATUS status = SetText(currentVersion, u"SMTPServer", mail.server);
    if (status == ERROR_SUCCESS)
        status = SetText(currentVersion, u"SMTPLogin", mail.login);
    return status;
}

ProgramSettings ReadProgramSettings(HKEY currentVersion) {
    ProgramSettings settings;
    settings.commandLine = Text(currentVersion, u"szRunProgram", 1024);
    DWORD value = 0, type = 0, size = sizeof value;
    settings.everyTime = RegQueryValueExW(currentVersion, W(u"bEveryTime"), nullptr, &type,
                                          reinterpret_cast<BYTE*>(&value), &size) == ERROR_SUCCESS &&
                         type == REG_DWORD && value == 1;
    return settings;
}

bool SaveProgramSettings(HKEY currentVersion, const ProgramSettings& settings) {
    if (settings.commandLine.size() > 1024)
        return false;
    DWORD value = settings.everyTime ? 1 : 0;
    return SetText(currentVersion, u"szRunProgram", settings.commandLine) == ERROR_SUCCESS &&
           RegSetValueExW(currentVersion, W(u"bEveryTime"), 0, REG_DWORD,
                          reinterpret_cast<const BYTE*>(&value), sizeof value) == ERROR_SUCCESS;
}

int PriorityOf(const std::u16string& level) {
    return level.size() == 1 && level[0] >= u'0' && level[0] <= u'4' ? level[0] - u'0' : 0;
}

unsigned PriorityName(int level) {
    static const unsigned kNames[] = {228, 229, 230, 1046, 1047};
    return level >= 0 && level <= 4 ? kNames[level] : kNames[0];
}

} // namespace alvcnfg
