// Building the variable table and expanding templates.
#include "variables.h"
#include "block_text.h"

namespace kveventu {
namespace {

// Turns the two event blocks into a list of name and text pairs and fills alert templates from it.
// Numbers and fixed fields become strings when the table is built, so later changes to the blocks
// do not reach it. Expansion looks up the name between two percent signs, turns the two time
// variables into dates and passes what it inserts through the same shortening that the mail
// recipient fields get earlier.
std::u16string Number(uint32_t value) {
    return Ascii16(std::to_string(value));
}

// The result goes back into the array it was read from, which it fits because shortening never
// makes a text longer.
template <size_t N> void ShortenField(char16_t (&field)[N], size_t limit) {
    SetField(field, ShortenPath(FieldText(field), limit));
}

// GMTTIME and LOCALTIME as a date: "2004-03- 3  9:05:07".
std::u16string AsDate(std::u16string value) {
    // Only a blank is replaced, so a two-digit month keeps its first digit; the size test lets an
    // empty or short time through.
    auto fix = [&](size_t at, char16_t with) {
        if (at < value.size() && value[at] == ' ')
            value[at] = with;
    };
    // In "2004  3  3  9: 5: 7" the blanks at 4 and 7 become dashes and those at 5, 14 and 17
    // zeros; the padding of day and hour, at 8 and 11, stays blank.
    fix(4, '-');
    fix(5, '0');
    fix(7, '-');
    fix(14, '0');
    fix(17, '0');
    return value;
}

} // namespace

// The limit must be at least 9: the lengths below are unsigned, and limit - limit / 2 - 5 would
// wrap for a smaller one.
std::u16string ShortenPath(const std::u16string& text, size_t limit) {
    if (text.size() < limit)
        return text;
    size_t slash = text.rfind(u'\\');
    // The bound is strict so that the start cannot get a negative length: with limit 256 the
    // longest tail kept from a backslash is 251 characters, which leaves 256 - 251 - 5 = 0 for the
    // start.
    std::u16string tail = slash != std::u16string::npos && text.size() - slash < limit - 4
                              ? text.substr(slash)
                              : text.substr(text.size() - limit / 2);
    return text.substr(0, limit - tail.size() - 5) + u"..." + tail;
}

// Both blocks must exist, and the detail block is changed as well as read.
VariableTable BuildVariables(EventMessageInfo* m, EventDetailInfo* d) {
    ShortenField(d->wszMailToName, 256);
    ShortenField(d->wszMailCcName, 256);
    std::u16string fileName;
    // The name comes from the pointer alone, and a null pointer gives an empty FILENAME.
    if (d->pwszFileName)
        fileName = d->pwszFileName;
    // Numeric variables are never empty, a zero being "0", so only text variables can expand to
    // the mark for an empty value.
    return {
        {u"SOFTWARENAME", FieldText(m->wszSoftwareName)},
        {u"SOFTWAREVERSION", FieldText(m->wszSoftwareVersion)},
        {u"TASKID", FieldText(m->wszTaskId)},
        {u"GMTTIME", FieldText(m->wszGmtTime)},
        {u"LOCALTIME", FieldText(m->wszLocalTime)},
        {u"LONGDESCRIPT", FieldText(m->wszLongDescript)},
        {u"RESOLUTION", FieldText(m->wszResolution)},
        {u"SEVERITY", Number(m->dwSeverity)},
        {u"SHORTDESCRIPT", FieldText(m->wszShortDescript)},
        {u"COMPUTERNAME", FieldText(m->wszComputerName)},
        {u"SOURCEIP", FieldText(m->wszSourceIp)},
        {u"SOURCEMAC", FieldText(m->wszSourceMac)},
        {u"SOURCESEG", FieldText(m->wszSourceSeg)},
        {u"TARGETCOMPUTERNAME", FieldText(m->wszTargetComputerName)},
        {u"TARGETIP", FieldText(m->wszTargetIp)},
        {u"TARGETMAC", FieldText(m->wszTargetMac)},
        {u"URL", FieldText(m->wszUrl)},
        {u"TRAPID", Number(d->dwTrapId)},
        {u"ENGINEVERSION", FieldText(d->wszEngineVersion)},
        {u"DATVERSION", FieldText(d->wszDatVersion)},
        {u"ENGINESTATUS", Number(d->dwEngineStatus)},
        {u"VIRUSNAME", FieldText(d->wszVirusName)},
        {u"VIRUSTYPE", FieldText(d->wszVirusType)},
        {u"FILENAME", fileName},
        {u"USERNAME", FieldText(d->wszUserName)},
        {u"OS", FieldText(d->wszOs)},
        {u"PROCESSORSERIAL", FieldText(d->wszProcessorSerial)},
        {u"TASKNAME", FieldText(d->wszTaskName)},
        {u"NUMVIRS", Number(d->dwNumVirs)},
        {u"NUMCLEANED", Number(d->dwNumCleaned)},
        {u"NUMDELETED", Number(d->dwNumDeleted)},
        {u"NUMQUARANTINED", Number(d->dwNumQuarantined)},
        {u"SCANRETURNCODE", Number(d->dwScanReturnCode)},
        {u"MAILFROMNAME", FieldText(d->wszMailFromName)},
        {u"MAILTONAME", FieldText(d->wszMailToName)},
        {u"MAILCCNAME", FieldText(d->wszMailCcName)},
        {u"MAILSUBJECTLINE", FieldText(d->wszMailSubjectLine)},
        {u"MAILIDENTIFIERINFO", FieldText(d->wszMailIdentifierInfo)},
        {u"LANGUAGECODE", FieldText(d->wszLanguageCode)},
        {u"CLIENTCOMPUTER", FieldText(d->wszClientComputer)},
        {u"TSCLIENTID", Number(d->dwTsClientId)},
        {u"ACCESSPROCESSNAME", FieldText(d->wszAccessProcessName)},
        {u"EVENTNAME", FieldText(d->wszEventName)},
        {u"INFO", FieldText(d->wszInfo)},
        {u"NOTEID", FieldText(d->wszNoteId)},
        {u"NOTESSERVERNAME", FieldText(d->wszNotesServerName)},
        {u"NOTESDBNAME", FieldText(d->wszNotesDbName)},
        {u"DOMAIN", FieldText(d->wszDomain)},
        {u"OBRULENAME", FieldText(d->wszObRuleName)},
        {u"GMTMONTH", Number(m->adwGmt[0])},
        {u"GMTDAY", Number(m->adwGmt[1])},
        {u"GMTYEAR", Number(m->adwGmt[2])},
        {u"GMTHOUR", Number(m->adwGmt[3])},
        {u"GMTMIN", Number(m->adwGmt[4])},
        {u"GMTSEC", Number(m->adwGmt[5])},
        {u"LOCALMONTH", Number(m->adwLocal[0])},
        {u"LOCALDAY", Number(m->adwLocal[1])},
        {u"LOCALYEAR", Number(m->adwLocal[2])},
        {u"LOCALHOUR", Number(m->adwLocal[3])},
        {u"LOCALMIN", Number(m->adwLocal[4])},
        {u"LOCALSEC", Number(m->adwLocal[5])},
    };
}

std::u16string ExpandTemplate(const std::u16string& text, const VariableTable& variables) {
    std::u16string out;
    size_t at = 0;
    while (at < text.size()) {
        size_t open = text.find(u'%', at);
        // Signs pair up from left to right; one without a partner, as in "100% sure", is copied
        // with the rest of the text.
        size_t close = open == std::u16string::npos ? open : text.find(u'%', open + 1);
        if (close == std::u16string::npos) {
            out.append(text, at);
            break;
        }
        out.append(text, at, open - at);
        std::u16string name = text.substr(open + 1, close - open - 1);
        // Stays the name when the table has no such variable, which drops the percent signs:
        // "a%%b" has an empty name and gives "ab".
        std::u16string value = name;
        for (const auto& [variable, content] : variables) {
            if (variable != name)
                continue;
            value = name == u"GMTTIME" || name == u"LOCALTIME" ? AsDate(content) : content;
            if (value.empty())
                value = u"'_'";
            break;
        }
        out += ShortenPath(value, 256);
        // Continues behind the closing sign, so percent signs inside an inserted value are not
        // expanded again.
        at = close + 1;
    }
    return out;
}

} // namespace kveventu
