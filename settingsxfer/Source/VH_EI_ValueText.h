// The text of an item value in the settings file.  Values that the file's reader reads back
// unchanged keep its plain form; a value it would lose or split is written whole in the encoded form:
// "%ENC%", then the elements joined by "|", each with "%", CR, LF and "|" written %25, %0D, %0A, %7C.
#pragma once
#include "notesrt/global.h"
#include "notesrt/ostime.h"

#include <string>
#include <vector>

inline constexpr const char* EI_ENCODED_PREFIX = "%ENC%";

enum class ValueTextResult {
    Written,      // the text is the value
    Unsupported,  // rich text or a type the file cannot carry: no key
    BadLength,    // a number whose data is not 8 bytes, or a list cut short: no key
    PairsDropped, // a number range: written without its pairs (the file cannot carry them)
    TimeFailed,   // a time that has no text form: no key
};

// value: the item's data after its type word.
ValueTextResult ItemValueText(WORD type, const char* data, size_t length, std::string* text);

// The parts of the plain and encoded forms, for callers that build texts of their own.
std::string NumberText(double number);
// The texts as the file holds them: joined plainly when the reader splits them back unchanged.
std::string ListText(const std::vector<std::string>& elements, bool isList);

// The time text settings of the file, both ways: the machine's texts with the flags 24-hour clock
// and month-day-year alone.
const INTLFORMAT& FileIntlFormat();
