// The recipient dialog's checks.
#include "recipient_checks.h"
#include "registry_text.h"
#include <vector>
#include "recipient_text.h"

namespace alvcnfg {
namespace {

// Decides whether the fields of a recipient may be stored, and stores them in a separate step. The
// checks run in a fixed order and return the first refusal with the field to focus; passing all of
// them returns a zero message. The missing-printer result is a question: the caller asks the user
// and calls again with printerConfirmed set, which repeats the other checks. The store step
// expects fields that have passed.
bool Blank(const std::u16string& text) {
    return text.find_first_not_of(u" \t") == std::u16string::npos;
}

std::u16string StoredName(HKEY key, const char16_t* name) {
    std::u16string text;
    if (!ReadText(key, name, text, 511))
        return {};
    // Leading backslashes are dropped; a name made of nothing else becomes empty, as the min keeps
    // substr within the text.
    return text.substr(std::min(text.size(), text.find_first_not_of(u'\\')));
}

} // namespace

bool PrinterExists(HKEY targetRoot, const std::u16string& name) {
    std::u16string printers = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Printers";
    std::u16string printer = name;
    if (!name.empty() && name[0] == u'\\') {
        // For "\\SRV\HP" the last backslash is at 5, so the server part is "\SRV", then "SRV"
        // after stripping, and the printer is "HP".
        size_t last = name.find_last_of(u'\\');
        std::u16string server = name.substr(1, last > 0 ? last - 1 : 0);
        server = server.substr(std::min(server.size(), server.find_first_not_of(u'\\')));
        printer = name.substr(last + 1);
        printers = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Providers\\LanMan Print Services\\Servers\\" +
                   server + u"\\Printers";
    }
    HKEY key = nullptr;
    // An empty printer name, as in "\\SRV\", is refused before a key is opened, so there is
    // nothing to close.
    if (printer.empty() || RegOpenKeyExW(targetRoot, W(printers), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    bool found = false;
    for (DWORD i = 0; !found; ++i) {
        WCHAR sub[520];
        DWORD length = 520;
        // Any error ends the enumeration, the normal end of the subkeys included.
        if (RegEnumKeyExW(key, i, sub, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        HKEY entry = nullptr;
        // A printer whose key cannot be opened is skipped and the search goes on.
        if (RegOpenKeyExW(key, sub, 0, KEY_READ, &entry) != ERROR_SUCCESS)
            continue;
        std::u16string stored = StoredName(entry, u"Name");
        // The share name is a fallback for a missing or empty Name; it is not compared when Name
        // holds text.
        if (stored.empty())
            stored = StoredName(entry, u"Share Name");
        found = !stored.empty() && EqualsIgnoringCase(stored, printer);
        RegCloseKey(entry);
    }
    RegCloseKey(key);
    return found;
}

CheckResult CheckRecipientFields(const std::u16string& type, const RecipientFields& fields, bool newMode,
                                 RecipientList& list, Recipient edited, const UtilityCalls& utility,
                                 HKEY targetRoot, bool printerConfirmed) {
    bool mail = type == u"E-Mail", printer = type == u"Printer";
    int field = mail ? kFieldAddress : printer ? kFieldPrinter : kFieldComputer;
    // Runs before the blank and quote checks, so a duplicate is reported ahead of them.
    if (newMode && list.FindDuplicate(fields.address, type, edited))
        return {kMsgDuplicate, field, false};
    if (Blank(fields.address))
        return {kMsgEmptyAddress, field, false};
    if (!IsStorableValue(fields.address))
        return {kMsgQuoteInField, field, false};
    // Subject and sender matter for E-Mail alone, as StoreRecipientFields writes them for no other
    // type.
    if (mail && !IsStorableValue(fields.subject))
        return {kMsgQuoteInField, kFieldSubject, false};
    if (mail && !IsStorableValue(fields.sender))
        return {kMsgQuoteInField, kFieldSender, false};
    std::u16string name = KindNamesUncTarget(type) ? WithLeadingBackslashes(fields.address) : fields.address;
    if (printer) {
        // Takes the address as typed, not name: added leading backslashes would make PrinterExists
        // search a print server instead of the local printers.
        if (!printerConfirmed && !PrinterExists(targetRoot, fields.address))
            return {kMsgPrinterMissing, field, true};
        // Still applies after the user has said yes to a missing printer.
        if (!utility.UTIL_NameValidateItem(W(name), UTIL_NAME_HOST))
            return {kMsgBadPrinter, field, false};
    }
    if (type == u"Network Message" || type == u"Logging" || type == u"Forward") {
        // A name can be well formed and yet denote a device, so both tests are needed.
        if (!utility.UTIL_NameValidateItem(W(name), UTIL_NAME_HOST) || utility.UTIL_NameIsDevice(W(name)))
            return {kMsgBadComputer, field, false};
    }
    return {};
}

void StoreRecipientFields(std::u16string& recipient, const RecipientFields& fields) {
    SetRecipientKey(recipient, u"Recipient", fields.address);
    // The type comes from the recipient text itself, so its Type key must be set before this call.
    if (GetRecipientKey(recipient, u"Type") == u"E-Mail") {
        SetRecipientKey(recipient, u"Subject", fields.subject);
        SetRecipientKey(recipient, u"From", fields.sender);
    }
}

} // namespace alvcnfg
