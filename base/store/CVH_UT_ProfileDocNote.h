// The configuration database and the profile document of one action profile operation, each closed
// at the end of its scope.
#pragma once
#include <cmath>
#include "notesrt/nsfdata.h"
#include "CVH_UT_Db.h"

class CVH_UT_ProfileNote {
  public:
    CVH_UT_ProfileNote() = default;
    ~CVH_UT_ProfileNote() { Close(); }
    CVH_UT_ProfileNote(const CVH_UT_ProfileNote&) = delete;
    CVH_UT_ProfileNote& operator=(const CVH_UT_ProfileNote&) = delete;

    STATUS Open(DBHANDLE hDb, const UNID& ProfileUNID);
    void Close();
    NOTEHANDLE Get() const { return m_hNote; }

    BOOL GetNumber(const char* pszItem, double* pdValue) const;
    STATUS SetNumber(const char* pszItem, double dValue);
    STATUS Save();

  private:
    NOTEHANDLE m_hNote = NULLHANDLE;
};

// Opens the configuration database of the product (VH_PRODUCT_...): VHERR_PROFILE_NO_DB_PATH when
// notes.ini names none, else the runtime's status.
STATUS vhOpenProfileDb(WORD wProduct, CVH_UT_Db* pDb);

// A note id stored as a number: the whole part of a finite value within the id's range, else FALSE.
inline BOOL vhNumberToNoteID(double dValue, NOTEID* pNoteID) {
    if (!std::isfinite(dValue) || dValue < 0 || dValue > 4294967295.0)
        return FALSE;
    *pNoteID = static_cast<NOTEID>(dValue);
    return TRUE;
}
