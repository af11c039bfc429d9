// Building the alert pipe message.
#include "alert_message.h"
#include "block_text.h"

namespace kveventu {

std::u16string OneLine(const std::u16string& value) {
    std::u16string line = value;
    for (char16_t& c : line)
        if (c == '\r' || c == '\n')
            c = ' ';
    return line;
}

std::u16string CentralAlertBlock(const VariableTable& variables, DWORD severity) {
    std::u16string block = u"CENTRALALERT:VERSION:6\rSTATUS:0\r";
    for (const auto& [name, value] : variables)
        if (!value.empty())
            block += name + u":" + OneLine(ShortenPath(value, 30000)) + u"\r";
    return block + u"SEVERITY:" + Ascii16(std::to_string(severity));
}

std::u16string PipeMessage(const char16_t* device, DWORD priority, const std::u16string& block,
                           const std::u16string& text) {
    std::u16string deviceText = device ? OneLine(device) : u"Type:\"AnyDevice\"";
    return u"Device:" + deviceText + u"\nPriority:" + Ascii16(std::to_string(priority)) + u"\n" + block +
           u"\n\n" + text;
}

std::u16string AlertPipeName(const std::u16string& server) {
    std::u16string prefix = server.empty()                  ? u"\\\\."
                            : server.rfind(u"\\\\", 0) == 0 ? server
                                                            : u"\\\\" + server;
    return prefix + u"\\pipe\\Alvend";
}

} // namespace kveventu
