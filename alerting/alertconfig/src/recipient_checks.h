// The checks of the recipient dialog's OK and the printer check, without the dialog: nothing is
// written into the recipient until every check has passed, so a refusal leaves it as it was.
#pragma once
#include <string>
#include "platform_binding.h"
#include "recipient_list.h"
#include "winrt/registry.h"

namespace alvcnfg {

// Message ids of the refusals.
inline constexpr unsigned kMsgDuplicate = 236;
inline constexpr unsigned kMsgEmptyAddress = 232;
inline constexpr unsigned kMsgBadPrinter = 1057;
inline constexpr unsigned kMsgBadComputer = 1058;
inline constexpr unsigned kMsgPrinterMissing = 246; // a question: yes goes on
// A field holding a double quote, which the store cannot hold.
inline constexpr unsigned kMsgQuoteInField = 1061;
// Apply refused: the list was not read whole, and saving it would lose recipients.
inline constexpr unsigned kMsgListIncomplete = 1060;

// Control ids of the fields.
inline constexpr int kFieldComputer = 1006;
inline constexpr int kFieldPrinter = 1088;
inline constexpr int kFieldAddress = 1077;
inline constexpr int kFieldSubject = 1115;
inline constexpr int kFieldSender = 1104;

struct RecipientFields {
    std::u16string address, subject, sender;
};

struct CheckResult {
    unsigned message = 0; // 0: passed
    int field = 0;        // the field to focus
    bool question = false;
};

// The OK of the recipient dialog for a recipient of type; edited is end() for a new one.
// printerConfirmed: the user already answered yes to the missing-printer question.
CheckResult CheckRecipientFields(const std::u16string& type, const RecipientFields& fields, bool newMode,
                                 RecipientList& list, Recipient edited, const UtilityCalls& utility,
                                 HKEY targetRoot, bool printerConfirmed);
// Writes the checked fields (Recipient with the name rule; for E-Mail Subject and From).
void StoreRecipientFields(std::u16string& recipient, const RecipientFields& fields);

// The printer exists in the target's registry: "\\server\printer" among the LanMan print
// server's printers, else among the local printers, by Name or Share Name without regard to case.
bool PrinterExists(HKEY targetRoot, const std::u16string& name);

} // namespace alvcnfg
