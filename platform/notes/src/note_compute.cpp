// NSFNoteComputeWithForm: a note's items take the data types of its form's fields, and items the note
// lacks get their fields' default values.  Both come from the field records of the form's $Body (the
// compiled default-value formula after the fixed part, the data-type word after a field's name).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include "formula_terms.h"
#include "notesrt/compound.h"
#include "notesrt/nif.h"
#include "notesrt/nsfdata.h"
#include "notesrt/nsferr.h"
#include "notesrt/nsfitem.h"
#include "notesrt/nsfnote.h"
#include "notesrt/nsfsearch.h"
#include "notesrt/nstatus.h"
#include "notesrt/ods.h"
#include "notesrt/osmem.h"

namespace {

// Brings a note's items into line with the field records of a form. NSFNoteComputeWithForm
// enumerates the form's $Body, CollectField turns field records into FormField entries, and a loop
// then takes the fields in record order. An absent item goes to SetDefault, one of another type to
// Convert. Both write straight into the note, so a default that names another item sees what
// earlier fields have set. A field that neither can settle goes to the caller's error routine and,
// depending on the flags, ends the run.
struct FormField {
    std::string name;
    WORD type;
    std::string defaultFormula;
};

// The text of a field's compiled default-value formula; empty for none or for bytes that are no formula.
std::string DefaultText(const char* compiled, WORD length) {
    if (length == 0)
        return {};
    MEMHANDLE text = NULLHANDLE;
    WORD textLength = 0;
    if (NSFFormulaDecompile(compiled, length, FALSE, &text, &textLength) != NOERROR)
        return {};
    // The string copies the bytes while the block is locked; after that the block is this
    // function's to free.
    std::string out(OSLock(char, text), textLength);
    OSUnlock(text);
    OSMemFree(text);
    return out;
}

// Callback of EnumCompositeBuffer; context is the vector of fields. Records it cannot use also
// return NOERROR, so that the enumeration goes on to the next one.
STATUS CollectField(char* record, WORD signature, DWORD length, void* context) {
    if (signature != SIG_CD_FIELD || length < sizeof(CDFIELD))
        return NOERROR;
    CDFIELD field;
    void* p = record;
    ODSReadMemory(&p, _CDFIELD, &field, 1);
    // Three formulas of variable length lie between the fixed part and the name. With lengths 12,
    // 0 and 0 and the name "Total", the name starts 12 bytes after the fixed part and the type
    // word 18 bytes after it: 5 name bytes and 1 byte of padding.
    DWORD at = sizeof(CDFIELD) + DWORD{field.DVLength} + field.ITLength + field.IVLength;
    // The first test keeps length - at from wrapping below zero in the second.
    if (at > length || field.NameLength > length - at)
        return NOERROR;
    std::string name(record + at, field.NameLength);
    std::string formula = DefaultText(record + sizeof(CDFIELD), field.DVLength);
    // An odd name length is followed by a padding byte, which belongs to neither the name nor the
    // type.
    at += field.NameLength + (field.NameLength % 2);
    WORD type = 0; // a field without a data type keeps what the note holds
    if (at + 2 <= length)
        std::memcpy(&type, record + at, 2);
    static_cast<std::vector<FormField>*>(context)->push_back({name, type, formula});
    return NOERROR;
}

std::string Number(double value) {
    char text[64];
    // Fifteen significant digits keep binary rounding out of the text: 0.1 gives "0.1" and 3.0
    // gives "3".
    std::snprintf(text, sizeof text, "%.15g", value);
    return text;
}

// The item as the field's type; false when its value does not convert.
bool Convert(NOTEHANDLE note, const FormField& field, WORD have) {
    const char* name = field.name.c_str();
    if (field.type == TYPE_TEXT || field.type == TYPE_TEXT_LIST) {
        std::vector<std::string> entries;
        if (have == TYPE_NUMBER) {
            double d = 0;
            NSFItemGetNumber(note, name, &d);
            entries.push_back(Number(d));
        } else if (have == TYPE_TEXT || have == TYPE_TEXT_LIST) {
            WORD count = NSFItemGetTextListEntries(note, name);
            for (WORD w = 0; w < count; ++w) {
                // One byte less than the buffer is 65535, the largest WORD, so the size passed
                // does not overflow its type.
                char entry[65536];
                WORD n = NSFItemGetTextListEntry(note, name, w, entry, sizeof entry - 1);
                entries.emplace_back(entry, n);
            }
        } else {
            return false;
        }
        if (field.type == TYPE_TEXT) {
            // A plain text field gets the entries of a list in one string: "a" and "b" become
            // "a;b".
            std::string joined;
            for (size_t i = 0; i < entries.size(); ++i)
                joined += (i > 0 ? ";" : "") + entries[i];
            return NSFItemSetText(note, name, joined.c_str(), static_cast<WORD>(joined.size())) == NOERROR;
        }
        // The entries were copied out above, so the old item can go before the list is built anew
        // from them.
        NSFItemDelete(note, name, static_cast<WORD>(field.name.size()));
        bool ok =
            NSFItemCreateTextList(note, name, entries.empty() ? "" : entries[0].c_str(),
                                  static_cast<WORD>(entries.empty() ? 0 : entries[0].size())) == NOERROR;
        for (size_t i = 1; ok && i < entries.size(); ++i)
            ok = NSFItemAppendTextList(note, name, entries[i].c_str(), static_cast<WORD>(entries[i].size()),
                                       TRUE) == NOERROR;
        return ok;
    }
    if (field.type == TYPE_NUMBER && (have == TYPE_TEXT || have == TYPE_TEXT_LIST)) {
        char text[256] = {};
        NSFItemGetText(note, name, text, sizeof text - 1);
        char* end = nullptr;
        double d = std::strtod(text, &end);
        // Spaces after the number are allowed, other characters are not: "12 " converts to 12, "12
        // kg" fails. An empty text fails because strtod then leaves end at the start, and "inf" or
        // "1e999" fails as not finite.
        while (end != nullptr && *end == ' ')
            ++end;
        if (end == text || (end != nullptr && *end != '\0') || !std::isfinite(d))
            return false;
        return NSFItemSetNumber(note, name, &d) == NOERROR;
    }
    // Other pairs of types have no conversion here; the caller reports the field.
    return false;
}

// A default-value formula of item names, quoted texts and numbers joined by "+": a lone number gives
// a number, texts and items their texts put together.  False for what it does not take.
bool EvaluateDefault(NOTEHANDLE note, const std::string& formula, bool* isNumber, double* number,
                     std::string* text) {
    std::vector<notesrt::store::FormulaTerm> terms;
    if (!notesrt::store::ParsePlusFormula(formula, &terms))
        return false;
    *isNumber = false;
    // Only a formula that is a single number yields a number. In a longer one a number makes the
    // whole formula fail, even when the other terms are numbers too.
    if (terms.size() == 1 && terms[0].kind == notesrt::store::FormulaTerm::kNumber) {
        *isNumber = true;
        *number = terms[0].number;
        return true;
    }
    std::string joined;
    for (const auto& term : terms) {
        if (term.kind == notesrt::store::FormulaTerm::kNumber)
            return false; // a number is not added to a text
        if (term.kind == notesrt::store::FormulaTerm::kText) {
            joined += term.text;
            continue;
        }
        // Zeroed for each term, so a lookup that writes nothing adds nothing. Prefix + "-" + Code
        // with the items "AB" and "7" gives "AB-7".
        char value[1024] = {};
        NSFItemGetText(note, term.text.c_str(), value, sizeof value - 1);
        joined += value;
    }
    *text = joined;
    return true;
}

// The field's default value as a new item of its type; false when the formula gives none.
bool SetDefault(NOTEHANDLE note, const FormField& field) {
    bool isNumber = false;
    double number = 0;
    std::string text;
    if (!EvaluateDefault(note, field.defaultFormula, &isNumber, &number, &text))
        return false;
    const char* name = field.name.c_str();
    // A field without a data type takes the type of its default, here a number.
    if (isNumber && (field.type == 0 || field.type == TYPE_NUMBER))
        return NSFItemSetNumber(note, name, &number) == NOERROR;
    // The field wants something other than a number, so a default of 5 goes on as the text "5".
    if (isNumber)
        text = Number(number);
    if (field.type == TYPE_NUMBER) {
        char* end = nullptr;
        double d = std::strtod(text.c_str(), &end);
        // Stricter than Convert: trailing spaces make the default fail as well.
        if (end == text.c_str() || *end != '\0' || !std::isfinite(d))
            return false;
        return NSFItemSetNumber(note, name, &d) == NOERROR;
    }
    // The default becomes the single entry of the list; it is not split at separators.
    if (field.type == TYPE_TEXT_LIST)
        return NSFItemCreateTextList(note, name, text.c_str(), static_cast<WORD>(text.size())) == NOERROR;
    return NSFItemSetText(note, name, text.c_str(), static_cast<WORD>(text.size())) == NOERROR;
}

} // namespace

STATUS NSFNoteComputeWithForm(NOTEHANDLE note, NOTEHANDLE form, DWORD flags, CWF_ERROR_PROC errorRoutine,
                              void* context) {
    if (note == NULLHANDLE)
        return ERR_INVALID_NOTE;
    // Set only when the form is opened here. A form passed in by the caller stays open at the end.
    NOTEHANDLE opened = NULLHANDLE;
    if (form == NULLHANDLE) {
        char formName[256] = {};
        NSFItemGetText(note, "Form", formName, sizeof formName - 1);
        DBHANDLE db = NULLHANDLE;
        NSFNoteGetInfo(note, _NOTE_DB, &db);
        NOTEID formId = 0;
        STATUS status = formName[0] == '\0' ? STATUS(ERR_NOT_FOUND)
                                            : NIFFindDesignNote(db, formName, NOTE_CLASS_FORM, &formId);
        if (status == NOERROR)
            status = NSFNoteOpen(db, formId, 0, &opened);
        if (status != NOERROR)
            return status;
        form = opened;
    }
    // Stays empty when the form has no $Body; the loop then does nothing and the call succeeds.
    std::vector<FormField> fields;
    BLOCKID body{};
    WORD bodyType = 0;
    DWORD bodyLength = 0;
    if (NSFItemInfo(form, "$Body", 5, nullptr, &bodyType, &body, &bodyLength) == NOERROR)
        EnumCompositeBuffer(body, bodyLength, &CollectField, &fields);
    STATUS result = NOERROR;
    for (const FormField& field : fields) {
        BLOCKID item{}, value{};
        WORD have = 0;
        DWORD length = 0;
        const bool present = NSFItemInfo(note, field.name.c_str(), static_cast<WORD>(field.name.size()),
                                         &item, &have, &value, &length) == NOERROR;
        // Nothing to compute and nothing to convert, so this is no error.
        if (!present && field.defaultFormula.empty())
            continue;
        if (!present) {
            if (SetDefault(note, field))
                continue;
        } else if (field.type == 0 || have == field.type ||
                   (field.type == TYPE_TEXT_LIST && have == TYPE_TEXT)) {
            continue;
        } else if (Convert(note, field, have)) {
            continue;
        }
        if (errorRoutine != nullptr)
            errorRoutine(field.name.c_str(), CWF_COMPUTE_PHASE, ERR_CWF_FIELD_TYPE, context);
        // With CWF_CONTINUE_ON_ERROR the result stays NOERROR, and the error routine is the only
        // sign of a failed field. Without it the loop is left by break, not return, so that a form
        // opened here is still closed.
        if ((flags & CWF_CONTINUE_ON_ERROR) == 0) {
            result = ERR_CWF_FIELD_TYPE;
            break;
        }
    }
    if (opened != NULLHANDLE)
        NSFNoteClose(opened);
    return result;
}
