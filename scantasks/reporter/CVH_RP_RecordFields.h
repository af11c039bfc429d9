// The anti-spam reporter's record table: the anti-spam log items of one document, read into
// fields by number and cleared again after the document.
#pragma once
#include <optional>
#include <vector>
#include "notesrt/global.h"
#include "notesrt/nsfdata.h"
#include "CVH_RP_SpamEvent.h"
#include "base/text/CVH_UT_String.h"

class CVH_UT_Note;

enum CVH_RP_FieldType : DWORD {
    RP_FIELD_NUMBER = 0,
    RP_FIELD_TEXT = 1,
    RP_FIELD_TEXTLIST = 2,
    RP_FIELD_TIMEDATE = 3,
};

// Field numbers of the anti-spam log items.
enum CVH_RP_FieldNumber : DWORD {
    RP_LG_DATETIME = 0,
    RP_LG_SERVERNAME = 1,
    RP_LG_ACTIONTAKEN = 2,
    RP_LG_RECIPIENTS = 3,
    RP_LG_SUBJECT = 4,
    RP_LG_SENDER = 5,
    RP_LG_SOURCEADDRESS = 6,
    RP_LG_SPAMSCORE = 7,
    RP_LG_ABBREVIATEDRULES = 8,
    RP_LG_VERBOSERULES = 9,
};

struct CVH_RP_RecordField {
    CVH_RP_RecordField(const char* pszItem, CVH_RP_FieldType eKind, DWORD dwField)
        : pszName(pszItem), eType(eKind), dwNumber(dwField) {}

    const char* pszName;
    CVH_RP_FieldType eType;
    DWORD dwNumber;
    double dNumber = 0;
    std::optional<CVH_UT_String> text;
    std::optional<std::vector<CVH_UT_String>> list;
    TIMEDATE td = {};
};

class CVH_RP_RecordFields {
  public:
    // The anti-spam product's ten fields; any other product keeps the table empty.
    explicit CVH_RP_RecordFields(WORD wProduct);

    // Reads the note's items into the fields; a note without UnprocessedRecord is left unread (0).
    // A failure to load the items is the result.
    STATUS Extract(CVH_UT_Note& note);
    // Every field back to its cleared state, so that nothing carries over to the next document.
    void Clear();

    const CVH_RP_RecordField* Find(DWORD dwNumber) const;
    const std::vector<CVH_RP_RecordField>& Fields() const { return m_Fields; }
    // The values event 4650 carries.
    CVH_RP_SpamRecord SpamRecord() const;
    // LG_ActionTaken, empty when absent.
    CVH_UT_String ActionLetter() const;

  private:
    void ReadField(CVH_UT_Note& note, CVH_RP_RecordField* pField);

    std::vector<CVH_RP_RecordField> m_Fields;
};
