// Recipient texts of any writer: reading and rewriting items never fails, and the computer-name
// fix-up undone gives back the text it was given.
#include <cstdlib>
#include <string>
#include "alerting/alertconfig/src/recipient_text.h"
#include "alerting/alertconfig/src/transfer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::u16string text(reinterpret_cast<const char16_t*>(data), size / 2);
    std::u16string renamed = text;
    if (alvcnfg::ReplaceRecipientComputer(renamed, u"HOST", u"NEWNAME") &&
        (!alvcnfg::ReplaceRecipientComputer(renamed, u"NEWNAME", u"HOST") || renamed != text))
        std::abort();
    alvcnfg::ApplyDefaultPriority(text);
    alvcnfg::SetRecipientKey(text, u"Recipient", u"\\\\HOST\\x");
    alvcnfg::SetRecipientKey(text, u"Type", u"Printer");
    alvcnfg::RecipientKeyEquals(text, u"Subject", u"x", false);
    return 0;
}
