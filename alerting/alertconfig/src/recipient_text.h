// One alert recipient as text: items of the form Key:"value" followed by a blank, read and
// rewritten by plain substring operations.
#pragma once
#include <string>

namespace alvcnfg {

// The value of the first item for key; empty when the key or its closing quote is missing.
std::u16string GetRecipientKey(const std::u16string& text, const std::u16string& key);
// Cuts out the item for key (if any) and appends key:"value" at the end, a rewritten item moving
// there.  Recipient names of Printer, Forward and Network Message recipients get two leading
// backslashes.  False, changing nothing, when value holds a double quote: there is no escape, and
// such a value would cut the recipient in two.
bool SetRecipientKey(std::u16string& text, const std::u16string& key, const std::u16string& value);
bool RecipientKeyEquals(const std::u16string& text, const std::u16string& key, const std::u16string& value,
                        bool caseSensitive);
// A field text that can be stored as a value.
bool IsStorableValue(const std::u16string& value);
// The leading backslashes of the recipient name rule, for the kinds that name computers or printers.
bool KindNamesUncTarget(const std::u16string& type);
std::u16string WithLeadingBackslashes(const std::u16string& name);
// A missing or empty "Priority Level" becomes "1".
void ApplyDefaultPriority(std::u16string& text);
bool EqualsIgnoringCase(const std::u16string& a, const std::u16string& b);

} // namespace alvcnfg
