// Cell texts by variant type.
#include "viewers/listview/cell_value.h"
#include <cstdlib>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>

namespace listview {

namespace {

// Built once, on first use. The numbers have gaps, such as 14 and 15, so callers must handle a
// failed lookup.
const std::map<VARTYPE, const char*>& TypeNames() {
    static const std::map<VARTYPE, const char*> names = {
        {0, "VT_EMPTY"},
        {1, "VT_NULL"},
        {2, "VT_I2"},
        {3, "VT_I4"},
        {4, "VT_R4"},
        {5, "VT_R8"},
        {6, "VT_CY"},
        {7, "VT_DATE"},
        {8, "VT_BSTR"},
        {9, "VT_DISPATCH"},
        {10, "VT_ERROR"},
        {11, "VT_BOOL"},
        {12, "VT_VARIANT"},
        {13, "VT_UNKNOWN"},
        {16, "VT_I1"},
        {17, "VT_UI1"},
        {18, "VT_UI2"},
        {19, "VT_UI4"},
        {20, "VT_I8"},
        {21, "VT_UI8"},
        {22, "VT_INT"},
        {23, "VT_UINT"},
        {24, "VT_VOID"},
        {25, "VT_HRESULT"},
        {26, "VT_PTR"},
        {27, "VT_SAFEARRAY"},
        {28, "VT_CARRAY"},
        {29, "VT_USERDEFINED"},
        {30, "VT_LPSTR"},
        {31, "VT_LPWSTR"},
        {64, "VT_FILETIME"},
        {65, "VT_BLOB"},
        {66, "VT_STREAM"},
        {67, "VT_STORAGE"},
        {68, "VT_STREAMED_OBJECT"},
        {69, "VT_STORED_OBJECT"},
        {70, "VT_BLOB_OBJECT"},
        {71, "VT_CF"},
        {72, "VT_CLSID"},
    };
    return names;
}

// The format must suit the type of the value passed, as the template does not check it. Text
// beyond 63 characters is cut.
std::string Format(const char* format, auto value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

// An OLE date in local time, as the C locale's "%c" writes it.
std::string DateText(double oleDate) {
    // Splits off the whole days so that the time of day can be rounded to a full second; a
    // fraction stored slightly too low would otherwise lose one.
    double days = std::floor(oleDate);
    double seconds = std::round((oleDate - days) * 86400.0);
    // 25569 is the OLE day number of 1 January 1970, so 25569.5 gives 0 days plus 43200 seconds,
    // which is noon on that day.
    std::time_t t = static_cast<std::time_t>((days - 25569.0) * 86400.0 + seconds);
    std::tm tm{};
    // The date already holds local wall-clock time. gmtime_r splits it up unchanged, where
    // localtime_r would add the zone offset a second time.
    gmtime_r(&t, &tm);
    char buffer[64];
    std::strftime(buffer, sizeof buffer, "%c", &tm);
    return buffer;
}

std::string CurrencyText(double value) {
    return Format("%.2f", value);
}

// Which member of the value is read depends on the base type, so vt and the filled member have to
// agree. Expects the type without its array and by-reference flags.
std::string BaseText(const CellValue& value, VARTYPE base) {
    switch (base) {
    case VT_EMPTY:
    case VT_NULL:
        return {};
    case VT_I2:
        return Format("%hd", static_cast<short>(value.integer));
    case VT_I4:
        return Format("%d", static_cast<int>(value.integer));
    case VT_R4:
    case VT_R8:
        // Both real types use exponent form: 1.5 reads "1.500000e+00".
        return Format("%e", value.real);
    case VT_CY:
        return CurrencyText(value.real);
    case VT_DATE:
        return DateText(value.real);
    case VT_BSTR:
        return value.text;
    case VT_BOOL:
        return value.integer != 0 ? "TRUE" : "FALSE";
    case VT_UI1:
        // One byte as two hex digits: 10 reads "0x0A".
        return Format("0x%02hX", static_cast<unsigned short>(value.integer & 0xFF));
    // Types without a format of their own show their type name in place of a value: 20 gives
    // "VT_I8", while 14, which has no name, gives "Fish".
    default: {
        auto it = TypeNames().find(base);
        return it != TypeNames().end() ? it->second : "Fish";
    }
    }
}

} // namespace

// Sets the type and only the member that goes with it; the others keep their zero or empty
// defaults.
CellValue FromDaoValue(const dao::Value& value) {
    CellValue v;
    switch (value.Type()) {
    case dao::ValueType::Null:
        v.vt = VT_NULL;
        break;
    case dao::ValueType::Long:
        v.vt = VT_I4;
        v.integer = value.AsLong();
        break;
    case dao::ValueType::Double:
        v.vt = VT_R8;
        v.real = value.AsDouble();
        break;
    case dao::ValueType::Date:
        v.vt = VT_DATE;
        v.real = value.AsDouble();
        break;
    case dao::ValueType::Text:
        v.vt = VT_BSTR;
        v.text = value.AsText();
        break;
    case dao::ValueType::Binary:
        // The bytes are not copied. VariantToText needs only the type and shows "Array of VT_UI1".
        v.vt = VT_ARRAY | VT_UI1;
        break;
    }
    return v;
}

std::string VariantToText(const CellValue& value) {
    const VARTYPE flags = value.vt & (VT_ARRAY | VT_BYREF);
    const VARTYPE base = value.vt & ~(VT_ARRAY | VT_BYREF);
    if (flags == 0) {
        return BaseText(value, base);
    }
    // A flagged type is described, not formatted: "Array of VT_UI1", "Pointer to VT_I4".
    std::string text;
    // Both flags together read "Array of Pointer to VT_I4". A base type without a name leaves just
    // the prefix, unlike the unflagged case.
    if (flags & VT_ARRAY) {
        text = "Array of ";
    }
    if (flags & VT_BYREF) {
        text += "Pointer to ";
    }
    auto it = TypeNames().find(base);
    if (it != TypeNames().end()) {
        text += it->second;
    }
    return text;
}

// Use code only after a true result: for the text "12a" it is set to 12 before the check of the
// remaining characters returns false. Null, empty text and other types return false and leave it
// alone.
bool ReadCode(const CellValue& value, long& code) {
    if (value.vt == VT_I4) {
        code = static_cast<long>(value.integer);
        return true;
    }
    if (value.vt == VT_BSTR && !value.text.empty()) {
        char* end = nullptr;
        code = std::strtol(value.text.c_str(), &end, 10);
        return *end == '\0';
    }
    return false;
}

} // namespace listview

namespace listview {

// Each pair ends with CR LF, the last one included, and an empty list gives an empty text.
std::string DetailsText(const std::vector<NamePair>& pairs) {
    std::string text;
    for (const NamePair& pair : pairs)
        text += pair.name + "\t" + pair.value + "\r\n";
    return text;
}

} // namespace listview
