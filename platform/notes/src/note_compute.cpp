// NSFNoteComputeWithForm: a note's items take the data types of its form's fields.  The types come
// from the field records of the form's $Body (the data-type word after a field's name).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include "notesrt/compound.h"
#include "notesrt/nif.h"
#include "notesrt/nsfdata.h"
#include "notesrt/nsferr.h"
#include "notesrt/nsfitem.h"
#include "notesrt/nsfnote.h"
#include "notesrt/nstatus.h"
#include "notesrt/ods.h"

namespace {

struct FormField {
    std::string name;
    WORD type;
};

STATUS CollectField(char* record, WORD signature, DWORD length, void* context) {
    if (signature != SIG_CD_FIELD || length < sizeof(CDFIELD))
        return NOERROR;
    CDFIELD field;
    void* p = record;
    ODSReadMemory(&p, _CDFIELD, &field, 1);
    DWORD at = sizeof(CDFIELD) + DWORD{field.DVLength} + field.ITLength + field.IVLength;
    if (at > length || field.NameLength > length - at)
        return NOERROR;
    std::string name(record + at, field.NameLength);
    at += field.NameLength + (field.NameLength % 2);
    if (at + 2 > length)
        return NOERROR; // a field without a data type keeps what the note holds
    WORD type;
    std::memcpy(&type, record + at, 2);
    static_cast<std::vector<FormField>*>(context)->push_back({name, type});
    return NOERROR;
}

std::string Number(double value) {
    char text[64];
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
                char entry[65536];
                WORD n = NSFItemGetTextListEntry(note, name, w, entry, sizeof entry - 1);
                entries.emplace_back(entry, n);
            }
        } else {
            return false;
        }
        if (field.type == TYPE_TEXT) {
            std::string joined;
            for (size_t i = 0; i < entries.size(); ++i)
                joined += (i > 0 ? ";" : "") + entries[i];
            return NSFItemSetText(note, name, joined.c_str(), static_cast<WORD>(joined.size())) == NOERROR;
        }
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
        while (end != nullptr && *end == ' ')
            ++end;
        if (end == text || (end != nullptr && *end != '\0') || !std::isfinite(d))
            return false;
        return NSFItemSetNumber(note, name, &d) == NOERROR;
    }
    return false;
}

} // namespace

STATUS NSFNoteComputeWithForm(NOTEHANDLE note, NOTEHANDLE form, DWORD flags, CWF_ERROR_PROC errorRoutine,
                              void* context) {
    if (note == NULLHANDLE)
        return ERR_INVALID_NOTE;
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
        if (NSFItemInfo(note, field.name.c_str(), static_cast<WORD>(field.name.size()), &item, &have, &value,
                        &length) != NOERROR ||
            have == field.type || (field.type == TYPE_TEXT_LIST && have == TYPE_TEXT))
            continue;
        if (Convert(note, field, have))
            continue;
        if (errorRoutine != nullptr)
            errorRoutine(field.name.c_str(), CWF_COMPUTE_PHASE, ERR_CWF_FIELD_TYPE, context);
        if ((flags & CWF_CONTINUE_ON_ERROR) == 0) {
            result = ERR_CWF_FIELD_TYPE;
            break;
        }
    }
    if (opened != NULLHANDLE)
        NSFNoteClose(opened);
    return result;
}
