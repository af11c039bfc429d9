// Building the alert pipe message.
#include "alert_message.h"
#include "block_text.h"
#include "winrt/winnls.h"

namespace kveventu {

// Alerts are laid out here as the text sent through the alert pipe: a header with device and
// priority, a CENTRALALERT block, and the free message text. The block comes either from a table
// of variables or from a finished record. Carriage returns separate lines within the block and
// line feeds separate the outer parts, so values are flattened to one line before they go in.
std::u16string OneLine(const std::u16string& value) {
    std::u16string line = value;
    for (char16_t& c : line)
        if (c == '\r' || c == '\n')
            c = ' ';
    return line;
}

std::u16string CentralAlertBlock(const VariableTable& variables, DWORD severity) {
    std::u16string block = u"CENTRALALERT:VERSION:6\rSTATUS:0\r";
    // Empty variables are left out entirely, unlike in RecordAlertBlock, where a missing text is
    // written as "<UNKNOWN>". SEVERITY comes last and has no carriage return, as PipeMessage adds
    // the line feeds that end the block.
    for (const auto& [name, value] : variables)
        if (!value.empty())
            block += name + u":" + OneLine(ShortenPath(value, 30000)) + u"\r";
    return block + u"SEVERITY:" + Ascii16(std::to_string(severity));
}

std::u16string PipeMessage(const char16_t* device, DWORD priority, const std::u16string& block,
                           const std::u16string& text) {
    // A null device gets the general device text, while an empty one stays empty. The message text
    // at the end is not flattened, so it may span several lines.
    std::u16string deviceText = device ? OneLine(device) : u"Type:\"AnyDevice\"";
    return u"Device:" + deviceText + u"\nPriority:" + Ascii16(std::to_string(priority)) + u"\n" + block +
           u"\n\n" + text;
}

std::u16string AlertPipeName(const std::u16string& server) {
    // An empty server gives "\\\\.\\pipe\\Alvend" on this computer; "ALERT1" and "\\\\ALERT1" both
    // give "\\\\ALERT1\\pipe\\Alvend".
    std::u16string prefix = server.empty()                  ? u"\\\\."
                            : server.rfind(u"\\\\", 0) == 0 ? server
                                                            : u"\\\\" + server;
    return prefix + u"\\pipe\\Alvend";
}

namespace {

std::u16string Known(const char16_t* text) {
    return text && *text ? OneLine(text) : u"<UNKNOWN>";
}

std::u16string Numbered(const char16_t* name, uint32_t value) {
    return std::u16string(name) + u":" + Ascii16(std::to_string(value)) + u"\r";
}

std::u16string RecordDate(const AlertEventRecord& r, bool time) {
    SYSTEMTIME t{static_cast<WORD>(r.uYear),
                 static_cast<WORD>(r.uMonth),
                 0,
                 static_cast<WORD>(r.uDay),
                 static_cast<WORD>(r.uHour),
                 static_cast<WORD>(r.uMinute),
                 static_cast<WORD>(r.uSecond),
                 0};
    // The buffer starts zeroed, so if the system rejects the date or time the result is empty and
    // the block shows "<UNKNOWN>".
    WCHAR text[80] = {};
    if (time)
        GetTimeFormatW(LOCALE_SYSTEM_DEFAULT, TIME_NOSECONDS | LOCALE_NOUSEROVERRIDE, &t, nullptr, text, 80);
    else
        GetDateFormatW(LOCALE_SYSTEM_DEFAULT, DATE_SHORTDATE, &t, nullptr, text, 80);
    return reinterpret_cast<const char16_t*>(text);
}

} // namespace

std::u16string RecordAlertBlock(const AlertEventRecord& r) {
    std::u16string block = u"CENTRALALERT:" + Numbered(u"VERSION", r.uFileVersion) +
                           Numbered(u"STATUS", r.uStatus) + Numbered(u"ENGINESTATUS", r.uStatus);
    // The trap number is written for file version 3 alone, and then not for 0 or 1: version 3 with
    // trap 7 adds "SPECIFICTRAP:7".
    if (r.uFileVersion == 3 && r.uSpecificTrap != 0 && r.uSpecificTrap != 1)
        block += Numbered(u"SPECIFICTRAP", r.uSpecificTrap);
    // These strings must outlive the table below, which holds pointers into them.
    std::u16string date = RecordDate(r, false), time = RecordDate(r, true);
    const std::pair<const char16_t*, const char16_t*> lines[] = {
        {u"FILENAME", r.szItemName},
        {u"TASKNAME", r.szTaskName},
        {u"VIRUSNAME", r.szVirusName},
        {u"DATE", date.c_str()},
        {u"TIME", time.c_str()},
        {u"GMTTIME", r.szGMTTime},
        {u"USERNAME", r.szUserName},
        {u"COMPUTERNAME", r.szComputerName},
        {u"SOFTWARENAME", r.szSoftware},
        {u"SOFTWAREVERSION", r.szSoftwareVersion},
        {u"SOURCEIP", r.szSourceIP},
        {u"OS", r.szOS},
        {u"ENGINEVERSION", r.szEngineVersion},
        {u"DATVERSION", r.szDatVersion},
    };
    for (const auto& [name, value] : lines)
        block += std::u16string(name) + u":" + Known(value) + u"\r";
    return block + Numbered(u"TRAPID", r.uMessageID) + u"SEVERITY:" + Ascii16(std::to_string(r.uSeverity));
}

} // namespace kveventu
