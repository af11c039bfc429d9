// A settings file value turned back into an item: the kind its field declares (text, number or time),
// single or list, converted in full before anything is written, so that a whole file can be checked
// first and then written without a conversion failing half way.
#pragma once
#include "notesrt/global.h"
#include "notesrt/nsfdata.h"

#include <string>
#include <vector>

inline constexpr STATUS EI_ERR_UNSUPPORTED_TYPE = 0x330a;
// A value of a number field that reads as no number.
inline constexpr STATUS EI_ERR_BAD_NUMBER = 0x330d;
// No field of the form or of "Scheduler" declares the item.
inline constexpr WORD EI_TYPE_UNDECLARED = 0xFFFF;

enum class ImportKind { None, Text, Number, Time };

struct ImportValue {
    ImportKind kind = ImportKind::None; // None: no item (an empty value where nothing keeps it)
    bool list = false;
    std::vector<std::string> texts; // LMBCS
    std::vector<double> numbers;
    std::vector<TIMEDATE> times;
    std::vector<TIMEDATE_PAIR> pairs;
};

// The kind a declared type writes; ImportKind::None for a type the import does not support.
ImportKind KindOfDeclaredType(WORD declaredType);

// The list rule of the file: the number of "|" plus one when text follows the last one.
DWORD CountListEntries(const std::string& value, char separator = '|');
bool IsValueList(const std::string& value);

// Converts the value for a field of the declared type (EI_TYPE_UNDECLARED: none found).  The
// placeholder is replaced by the server first.  Statuses: 0x330a for an unsupported type, 0x330d
// for a number that does not read, the time conversion's own for a time.
STATUS ConvertKeyValue(const std::string& value, WORD declaredType, const std::string& server,
                       ImportValue* out);

// Replaces the note's items of the name by the value (nothing for ImportKind::None).
STATUS WriteImportValue(NOTEHANDLE note, const char* name, const ImportValue& value);

// A text list item built afresh from "|"-separated entries (the reference repair writes its lists so).
STATUS WriteTextListItem(NOTEHANDLE note, const char* name, const std::string& value, char separator = '|');
