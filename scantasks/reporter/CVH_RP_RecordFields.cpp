// Reading and clearing the anti-spam log items of one document.
#include "CVH_RP_RecordFields.h"

#include "base/store/CVH_UT_Item.h"
#include "base/store/CVH_UT_Note.h"

namespace {

// Keeps a table of anti-spam log items, each row tying an item name to a value type and a number,
// and fills it from one note at a time. Extract loads the note and passes each row to ReadField,
// which stores the value in the member for its type. SpamRecord and ActionLetter then pick rows
// through Find. Clear has to run between documents, because a missing item leaves its field as it
// was.
constexpr WORD RP_PRODUCT_ANTISPAM = 2;
constexpr const char RP_UNPROCESSED_ITEM[] = "UnprocessedRecord";

} // namespace

CVH_RP_RecordFields::CVH_RP_RecordFields(WORD wProduct) {
    if (wProduct != RP_PRODUCT_ANTISPAM)
        return;
    m_Fields = {
        {"LG_DateTime", RP_FIELD_TIMEDATE, RP_LG_DATETIME},
        {"LG_ServerName", RP_FIELD_TEXT, RP_LG_SERVERNAME},
        {"LG_ActionTaken", RP_FIELD_TEXT, RP_LG_ACTIONTAKEN},
        {"LG_Recipients", RP_FIELD_TEXT, RP_LG_RECIPIENTS},
        {"LG_Subject", RP_FIELD_TEXT, RP_LG_SUBJECT},
        {"LG_Sender", RP_FIELD_TEXT, RP_LG_SENDER},
        {"LG_SourceAddress", RP_FIELD_TEXT, RP_LG_SOURCEADDRESS},
        {"LG_SpamScore", RP_FIELD_NUMBER, RP_LG_SPAMSCORE},
        {"LG_AbbreviatedRules", RP_FIELD_TEXTLIST, RP_LG_ABBREVIATEDRULES},
        {"LG_VerboseRules", RP_FIELD_TEXTLIST, RP_LG_VERBOSERULES},
    };
}

void CVH_RP_RecordFields::ReadField(CVH_UT_Note& note, CVH_RP_RecordField* pField) {
    const CVH_UT_String strName(pField->pszName);
    if (!note.IsItemPresent(strName))
        return;
    // A text field takes the item whole, also where it is stored as a list (LG_Recipients is one).
    static constexpr WORD kKinds[] = {VH_ITEMS_NUMBER, VH_ITEMS_ANY, VH_ITEMS_TEXTLIST, VH_ITEMS_TIME};
    CVH_UT_Item item;
    // kKinds is indexed by the field type, so its order must follow CVH_RP_FieldType:
    // RP_FIELD_TEXT is 1 and picks VH_ITEMS_ANY. An item that cannot be read leaves its field
    // unchanged, and Extract still returns 0.
    if (note.GetItem(strName, item, kKinds[pField->eType]) != NOERROR)
        return;
    switch (pField->eType) {
    case RP_FIELD_NUMBER:
        pField->dNumber = item.GetNumber(0);
        break;
    case RP_FIELD_TEXT:
        pField->text = item.GetText(VH_ITEM_ALL_ENTRIES);
        break;
    case RP_FIELD_TEXTLIST: {
        std::vector<CVH_UT_String> entries;
        for (WORD wEntry = 0; wEntry < item.GetNumEntries(); ++wEntry)
            entries.push_back(item.GetText(wEntry));
        // Assigned even without entries, so a present but empty item gives an empty list, while an
        // absent one leaves the optional unset.
        pField->list = std::move(entries);
        break;
    }
    case RP_FIELD_TIMEDATE:
        pField->td = item.GetTimeDateRange(0).Lower;
        break;
    }
}

STATUS CVH_RP_RecordFields::Extract(CVH_UT_Note& note) {
    if (STATUS status = note.LoadItems(VH_ITEMS_ALL, CVH_UT_String()); status != NOERROR)
        return status;
    // The result is 0 here too, so the status alone does not tell a skipped note from one that was
    // read.
    if (!note.IsItemPresent(CVH_UT_String(RP_UNPROCESSED_ITEM)))
        return NOERROR;
    for (CVH_RP_RecordField& field : m_Fields)
        ReadField(note, &field);
    return NOERROR;
}

void CVH_RP_RecordFields::Clear() {
    for (CVH_RP_RecordField& field : m_Fields) {
        // Name, type and number stay, so the table serves the next note. A cleared number is 0,
        // the same as a stored 0, whereas cleared text and lists are unset.
        field.dNumber = 0;
        field.text.reset();
        field.list.reset();
        field.td = TIMEDATE{};
    }
}

// Gives null for an unknown number, and for every number when the table was built for another
// product, so callers test the pointer.
const CVH_RP_RecordField* CVH_RP_RecordFields::Find(DWORD dwNumber) const {
    for (const CVH_RP_RecordField& field : m_Fields)
        if (field.dwNumber == dwNumber)
            return &field;
    return nullptr;
}

CVH_RP_SpamRecord CVH_RP_RecordFields::SpamRecord() const {
    CVH_RP_SpamRecord record;
    if (const auto* pField = Find(RP_LG_RECIPIENTS))
        record.strRecipients = pField->text;
    if (const auto* pField = Find(RP_LG_SOURCEADDRESS))
        record.strSourceAddress = pField->text;
    if (const auto* pField = Find(RP_LG_SPAMSCORE))
        record.dScore = pField->dNumber;
    // The list is dereferenced only when it was read; otherwise the rules keep the default of a
    // new record.
    if (const auto* pField = Find(RP_LG_ABBREVIATEDRULES); pField && pField->list)
        record.rules = *pField->list;
    return record;
}

CVH_UT_String CVH_RP_RecordFields::ActionLetter() const {
    const auto* pField = Find(RP_LG_ACTIONTAKEN);
    return pField && pField->text ? *pField->text : CVH_UT_String();
}
