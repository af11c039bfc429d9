// An open Home document and its database, closed together, with the typed field reads and writes
// that the anti-spam statistics use.
#pragma once
#include <cstdint>
#include "notesrt/nsfdata.h"
#include "base/text/CVH_UT_String.h"

class CVH_UT_HomeDocument {
  public:
    // Takes both handles over.
    CVH_UT_HomeDocument(DBHANDLE hDb, NOTEHANDLE hNote) : m_hDb(hDb), m_hNote(hNote) {}
    ~CVH_UT_HomeDocument();
    CVH_UT_HomeDocument(const CVH_UT_HomeDocument&) = delete;
    CVH_UT_HomeDocument& operator=(const CVH_UT_HomeDocument&) = delete;

    BOOL IsPresent(const char* pszField) const;
    // The text of a text field, at most 256 bytes of it; empty for a missing field or another type.
    CVH_UT_String GetText(const char* pszField) const;
    // A number field as a count (see vhSpamCountFromNumber); 0 when missing.
    uint64_t GetCount(const char* pszField) const;
    // A time field, or a text field that is not empty: what a cleared time field is not.
    BOOL HasTimeOrText(const char* pszField) const;

    STATUS SetText(const char* pszField, const CVH_UT_String& strText);
    STATUS SetNumber(const char* pszField, double dNumber);
    STATUS SetCount(const char* pszField, uint64_t qwCount) { return SetNumber(pszField, double(qwCount)); }
    STATUS SetNow(const char* pszField);
    STATUS Save();
    // Hands the note handle out; the database handle stays with this object.
    NOTEHANDLE Release() {
        NOTEHANDLE hNote = m_hNote;
        m_hNote = NULLHANDLE;
        return hNote;
    }

  private:
    DBHANDLE m_hDb;
    NOTEHANDLE m_hNote;
};

// Closes the note, then the database; a handle of 0 is passed over.
void vhCloseHomeHandles(DBHANDLE hDb, NOTEHANDLE hNote);
