// Settings values back into items.
#include "VH_EI_ImportValue.h"

#include "VH_EI_ValueText.h"

#include "notesrt/nsferr.h"
#include "notesrt/nsfitem.h"
#include "notesrt/nstatus.h"
#include "notesrt/ostime.h"
#include "notesrt/ostrans.h"

#include <strings.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Declared types of fields whose type is not known.
constexpr WORD kTypeError = 0x0100;
// Both this value and the one above end up as text in KindOfDeclaredType, but ConvertKeyValue
// keeps no empty text for them.
constexpr WORD kTypeUnavailable = 0x0200;
// ReadTime hands the converter at most this many characters; a pair, being two times and a hyphen,
// gets twice as many.
constexpr WORD kMaxTimeText = 80;
constexpr WORD kMaxPairText = 160;

// The parts between separators, the one after the last included.
std::vector<std::string> SplitAll(const std::string& value, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    // Each separator closes a part, even an empty one, so "a||b" gives "a", "" and "b".
    for (size_t at; (at = value.find(separator, start)) != std::string::npos; start = at + 1) {
        parts.push_back(value.substr(start, at - start));
    }
    // The tail is added even when empty, so the result has at least one part.
    parts.push_back(value.substr(start));
    return parts;
}

// The list entries of the file's rule: an empty part after the last separator is none.
std::vector<std::string> ListEntries(const std::string& value, char separator) {
    // Without this, SplitAll would return one empty part, which the size test below would keep as
    // an entry.
    if (value.empty()) {
        return {};
    }
    std::vector<std::string> parts = SplitAll(value, separator);
    // Only one empty part is dropped: "a|b|" gives two entries, while "a||" still gives "a" and
    // "". This agrees with CountListEntries.
    if (parts.size() > 1 && parts.back().empty()) {
        parts.pop_back();
    }
    return parts;
}

// Undoes Escaped in a single pass, so "%250A" becomes the text "%0A" and not a line feed. A
// percent sign without a known code after it stays as it is.
std::string Unescaped(const std::string& element) {
    std::string out;
    for (size_t i = 0; i < element.size(); ++i) {
        // Two characters must follow the percent sign, or it is copied as plain text.
        if (element[i] == '%' && i + 2 < element.size()) {
            std::string code = element.substr(i + 1, 2);
            char c = 0;
            if (strcasecmp(code.c_str(), "25") == 0) {
                c = '%';
            } else if (strcasecmp(code.c_str(), "0D") == 0) {
                c = '\r';
            } else if (strcasecmp(code.c_str(), "0A") == 0) {
                c = '\n';
            } else if (strcasecmp(code.c_str(), "7C") == 0) {
                c = '|';
            }
            if (c != 0) {
                out += c;
                // With the loop's own step this passes all three characters of the code.
                i += 2;
                continue;
            }
        }
        out += element[i];
    }
    return out;
}

std::string ToLmbcs(const std::string& text) {
    if (text.empty()) {
        return text;
    }
    // Room for three bytes per input byte plus one, so 10 bytes get 31; the cap is there because
    // the call takes its lengths as WORD.
    std::string out(std::min<size_t>(text.size() * 3 + 1, 0xFFFF), '\0');
    WORD length = OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, text.data(),
                              static_cast<WORD>(std::min<size_t>(text.size(), 0xFFFF)), out.data(),
                              static_cast<WORD>(out.size()));
    out.resize(length);
    return out;
}

// A number as the whole text reads (blanks around it allowed); false for anything else.
bool ReadNumber(const std::string& text, double* number) {
    const char* start = text.c_str();
    char* end = nullptr;
    // strtod sets errno only on a failure and never clears it, so an old value would spoil the
    // test at the end.
    errno = 0;
    *number = strtod(start, &end);
    // Nothing was read: the text is empty, blank or starts with something other than a number.
    if (end == start) {
        return false;
    }
    while (*end == ' ' || *end == '\t') {
        ++end;
    }
    // "12 " passes and "12a" does not. A number out of range also passes, with the value strtod
    // gives for it.
    return *end == 0 && (errno == 0 || errno == ERANGE);
}

// The same format as in TimeText, so that times are read in the form in which they are written.
const TFMT kTimeFormat = {TDFMT_FULL, TTFMT_FULL, TZFMT_NEVER, TSFMT_DATETIME};

// The whole text must be the time (or pair): a partial read is a failed conversion.
bool RestIsBlank(const char* p, const char* end) {
    while (p < end && (*p == ' ' || *p == '\t')) {
        ++p;
    }
    return p >= end;
}

// Works on a copy, because the converter needs a pointer it can move; where it stops shows how
// much of the text was read.
STATUS ReadTime(const std::string& text, TIMEDATE* time) {
    std::string cut = text.substr(0, kMaxTimeText);
    char* p = cut.data();
    STATUS status = ConvertTextToTIMEDATE(&FileIntlFormat(), &kTimeFormat, &p, kMaxTimeText, time);
    // The converter may succeed on the beginning of the text alone, so what follows must be blank
    // for the time to count.
    if (status == NOERROR && !RestIsBlank(p, cut.data() + cut.size())) {
        status = ERR_TIME_CONV;
    }
    return status;
}

// Works as ReadTime does, for two times joined by a hyphen.
STATUS ReadPair(const std::string& text, TIMEDATE_PAIR* pair) {
    std::string cut = text.substr(0, kMaxPairText);
    char* p = cut.data();
    STATUS status = ConvertTextToTIMEDATEPAIR(&FileIntlFormat(), &kTimeFormat, &p, kMaxPairText, pair);
    if (status == NOERROR && !RestIsBlank(p, cut.data() + cut.size())) {
        status = ERR_TIME_CONV;
    }
    return status;
}

} // namespace

// Single and list types share a kind here; ConvertKeyValue works out separately whether the item
// is a list.
ImportKind KindOfDeclaredType(WORD declaredType) {
    switch (declaredType) {
    case TYPE_NUMBER:
    case TYPE_NUMBER_RANGE:
    case 1:
        return ImportKind::Number;
    case TYPE_TIME:
    case TYPE_TIME_RANGE:
    case 2:
        return ImportKind::Time;
    case TYPE_TEXT:
    case TYPE_TEXT_LIST:
    case 8:
    // Fields whose type could not be found out are taken as text, so their keys do not stop the
    // import as unsupported ones do.
    case kTypeError:
    case kTypeUnavailable:
    case EI_TYPE_UNDECLARED:
        return ImportKind::Text;
    default:
        return ImportKind::None;
    }
}

DWORD CountListEntries(const std::string& value, char separator) {
    DWORD count = 0;
    size_t last = std::string::npos;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == separator) {
            ++count;
            last = i;
        }
    }
    // Text after the last separator is one more entry: "a|b" counts 2, "a|b|" also 2, "a|" 1 and
    // an empty value 0.
    size_t tailStart = last == std::string::npos ? 0 : last + 1;
    return count + (tailStart < value.size() ? 1 : 0);
}

// "a|" has one entry and so is no list.
bool IsValueList(const std::string& value) {
    return CountListEntries(value) >= 2;
}

// Settles the kind, replaces the placeholder, splits the value into elements and converts them one
// by one. If an element fails, out is reset, so the caller never gets part of a value.
STATUS ConvertKeyValue(const std::string& raw, WORD declaredType, const std::string& server,
                       ImportValue* out) {
    *out = ImportValue();
    ImportKind kind = KindOfDeclaredType(declaredType);
    if (kind == ImportKind::None) {
        return EI_ERR_UNSUPPORTED_TYPE;
    }
    // The placeholder counts only as the whole value, in any letter case; inside a longer text it
    // stays as it is.
    std::string value = strcasecmp(raw.c_str(), "%SERVERNAME%") == 0 ? server : raw;
    // The elements, and whether the file says they are a list.
    std::vector<std::string> elements;
    bool list;
    const bool declaredList = declaredType == TYPE_TEXT_LIST || declaredType == TYPE_NUMBER_RANGE ||
                              declaredType == TYPE_TIME_RANGE;
    // Tested before the declared type is looked at, as an encoded value carries its own list
    // structure.
    if (value.rfind(EI_ENCODED_PREFIX, 0) == 0) {
        // Split first and unescape afterwards, or a "%7C" inside an element would turn into a
        // separator. SplitAll keeps an empty last element, which ListEntries would drop.
        for (const std::string& part : SplitAll(value.substr(strlen(EI_ENCODED_PREFIX)), '|')) {
            elements.push_back(Unescaped(part));
        }
        list = elements.size() > 1;
    } else if (value.empty()) {
        // No elements; the empty case is handled after this chain.
        list = false;
    } else if (kind == ImportKind::Text && declaredType == TYPE_TEXT) {
        // A field declared as single text keeps its bars: "a|b" is one text here.
        elements = {value};
        list = false;
    } else if (kind == ImportKind::Time && value.find('-') != std::string::npos) {
        // A hyphen marks a pair of times. Pairs can only be stored in a range item, so even one
        // pair makes a list.
        elements = ListEntries(value, '|');
        list = true;
    } else {
        list = IsValueList(value);
        elements = list ? ListEntries(value, '|') : std::vector<std::string>{value};
    }
    // A field declared as a list gets a list item even for one element.
    list = list || declaredList;
    // Only an empty value gets here, since both ways of splitting give at least one element for
    // anything else.
    if (elements.empty()) {
        // A declared text field keeps an empty text, so that its default formula does not refill it.
        if (kind == ImportKind::Text && declaredType != EI_TYPE_UNDECLARED && declaredType != kTypeError &&
            declaredType != kTypeUnavailable) {
            // The list flag stays false, even for a declared text list, so one empty text is
            // written.
            out->kind = ImportKind::Text;
            out->texts = {std::string()};
        }
        // The kind is still None, so writing this value removes the old item and adds nothing.
        return NOERROR;
    }
    out->kind = kind;
    out->list = list;
    switch (kind) {
    case ImportKind::Text:
        for (const std::string& e : elements) {
            out->texts.push_back(ToLmbcs(e));
        }
        break;
    case ImportKind::Number:
        for (const std::string& e : elements) {
            double number;
            if (!ReadNumber(e, &number)) {
                *out = ImportValue();
                return EI_ERR_BAD_NUMBER;
            }
            out->numbers.push_back(number);
        }
        break;
    case ImportKind::Time:
        for (const std::string& e : elements) {
            STATUS status;
            // In a list, times and pairs may be mixed: "t1|t2-t3" puts one entry into times and
            // one into pairs.
            if (list && e.find('-') != std::string::npos) {
                TIMEDATE_PAIR pair;
                status = ReadPair(e, &pair);
                out->pairs.push_back(pair);
            } else {
                TIMEDATE time;
                status = ReadTime(e, &time);
                out->times.push_back(time);
            }
            // The entry just added may hold no valid time, so the whole value is thrown away.
            if (status != NOERROR) {
                *out = ImportValue();
                return status;
            }
        }
        break;
    case ImportKind::None:
        break;
    }
    return NOERROR;
}

// Does nothing, and reports success, without a note or a name. An empty value removes the item and
// creates none.
STATUS WriteTextListItem(NOTEHANDLE note, const char* name, const std::string& value, char separator) {
    if (note == NULLHANDLE || name == nullptr || name[0] == 0) {
        return NOERROR;
    }
    ImportValue v;
    v.kind = ImportKind::Text;
    // Set even for one entry, so that the item is a text list whatever the count.
    v.list = true;
    for (const std::string& e : ListEntries(value, separator)) {
        v.texts.push_back(ToLmbcs(e));
    }
    return WriteImportValue(note, name, v);
}

STATUS WriteImportValue(NOTEHANDLE note, const char* name, const ImportValue& value) {
    WORD nameLength = static_cast<WORD>(strlen(name));
    // NSFItemAppend adds an item beside others of the same name, so the old ones go first. The
    // status is not used: there may be nothing to delete.
    NSFItemDelete(note, name, nameLength);
    switch (value.kind) {
    case ImportKind::None:
        return NOERROR;
    case ImportKind::Text: {
        // A single value needs one element in its vector, which ConvertKeyValue provides whenever
        // it sets a kind.
        if (!value.list) {
            const std::string& text = value.texts.front();
            return NSFItemSetText(note, name, text.data(), static_cast<WORD>(text.size()));
        }
        STATUS status = NOERROR;
        // The first entry creates the list and the others are appended; TRUE lets equal entries
        // stay. The loop stops at the first failure.
        for (size_t i = 0; status == NOERROR && i < value.texts.size(); ++i) {
            const std::string& text = value.texts[i];
            status =
                i == 0 ? NSFItemCreateTextList(note, name, text.data(), static_cast<WORD>(text.size()))
                       : NSFItemAppendTextList(note, name, text.data(), static_cast<WORD>(text.size()), TRUE);
        }
        return status;
    }
    case ImportKind::Number: {
        if (!value.list) {
            return NSFItemSetNumber(note, name, &value.numbers.front());
        }
        // A range item is a RANGE header followed by the numbers, 8 bytes each: three numbers take
        // 24 bytes after the header.
        std::string data(sizeof(RANGE) + 8 * value.numbers.size(), '\0');
        RANGE range{static_cast<WORD>(value.numbers.size()), 0};
        memcpy(data.data(), &range, sizeof range);
        if (!value.numbers.empty()) {
            memcpy(data.data() + sizeof range, value.numbers.data(), 8 * value.numbers.size());
        }
        return NSFItemAppend(note, ITEM_SUMMARY, name, nameLength, TYPE_NUMBER_RANGE, data.data(),
                             static_cast<DWORD>(data.size()));
    }
    case ImportKind::Time: {
        if (!value.list) {
            return NSFItemSetTime(note, name, &value.times.front());
        }
        // Single times of 8 bytes come first, then pairs of 16. With two times and one pair, the
        // pair starts 16 bytes after the header.
        std::string data(sizeof(RANGE) + 8 * value.times.size() + 16 * value.pairs.size(), '\0');
        RANGE range{static_cast<WORD>(value.times.size()), static_cast<WORD>(value.pairs.size())};
        char* p = data.data();
        memcpy(p, &range, sizeof range);
        // An empty list has no storage to copy from.
        if (!value.times.empty()) {
            memcpy(p + sizeof range, value.times.data(), 8 * value.times.size());
        }
        if (!value.pairs.empty()) {
            memcpy(p + sizeof range + 8 * value.times.size(), value.pairs.data(), 16 * value.pairs.size());
        }
        return NSFItemAppend(note, ITEM_SUMMARY, name, nameLength, TYPE_TIME_RANGE, data.data(),
                             static_cast<DWORD>(data.size()));
    }
    }
    return NOERROR;
}
