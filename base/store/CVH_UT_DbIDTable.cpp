// The database wrapper's table of the notes modified within a time range, and its walk.
#include "CVH_UT_Db.h"

#include "notesrt/idtable.h"
#include "notesrt/nsferr.h"
#include "notesrt/ostime.h"
#include "base/diag/CVH_UT_MsgString.h"
#include "base/diag/CVH_UT_Status.h"
#include "base/diag/CVH_UT_TraceScope.h"
#include "codes/VH_Codes.h"

namespace {

STATUS Traced(STATUS status) {
    if (status != NOERROR)
        vhTraceStatus(CVH_UT_DB, status);
    return status;
}

// The ids to take out of the table again, destroyed with the object.
class RemovalTable {
  public:
    STATUS Create() { return IDCreateTable(sizeof(NOTEID), &m_hTable); }
    DHANDLE Handle() const { return m_hTable; }
    // Destroys the table even when emptying it failed, and reports the emptying failure first. The
    // handle is zeroed in either case, so the destructor finds nothing left to do after an
    // explicit call.
    STATUS Destroy() {
        if (m_hTable == NULLHANDLE)
            return NOERROR;
        STATUS status = IDDeleteAll(m_hTable);
        STATUS destroyStatus = IDDestroyTable(m_hTable);
        m_hTable = NULLHANDLE;
        return status != NOERROR ? status : destroyStatus;
    }
    ~RemovalTable() { Destroy(); }

  private:
    DHANDLE m_hTable = NULLHANDLE;
};

} // namespace

// Works in two passes: the runtime lists what changed since the lower bound, then each id is
// checked and the unwanted ones are subtracted. The ids are usable only after NOERROR, since a
// failure in the second pass can leave the table unfiltered.
STATUS CVH_UT_Db::GetIDTable(const TIMEDATE_PAIR* pRange, WORD wNoteClassMask) {
    CVH_UT_TraceScope trace(CVH_UT_DB, "CVH_UT_Db::GetIDTable");
    if (m_hDb == NULLHANDLE)
        return VHERR_DB_NOT_OPEN;
    if (pRange == nullptr)
        return VHERR_MISSING_ARGUMENT;
    if (STATUS status = DestroyIDTable(); status != NOERROR)
        return status;

    // Receives the runtime's own end time for the listing; the upper bound is checked against
    // pRange instead.
    TIMEDATE until{};
    if (STATUS status = NSFDbGetModifiedNoteTable(m_hDb, wNoteClassMask, pRange->Lower, &until, &m_hIDTable);
        status != NOERROR) {
        m_hIDTable = NULLHANDLE;
        return Traced(status);
    }
    // Unwanted ids are gathered here instead of being deleted on the spot, because changing the
    // table under IDScan would disturb the walk.
    RemovalTable removal;
    if (STATUS status = removal.Create(); status != NOERROR)
        return Traced(status);

    STATUS result = NOERROR;
    DWORD id = 0;
    for (BOOL bMore = IDScan(m_hIDTable, TRUE, &id); bMore; bMore = IDScan(m_hIDTable, FALSE, &id)) {
        // A deletion stub carries this flag in its id. The id goes into the removal table with the
        // flag still on, so that it matches the entry in the main table.
        BOOL bRemove = (id & RRV_DELETED) != 0;
        if (!bRemove) {
            TIMEDATE modified{};
            STATUS status = NSFDbGetNoteInfo(m_hDb, id, nullptr, &modified, nullptr);
            // The note can also turn out deleted without the flag, for instance when it goes
            // between the listing and this call. That is a reason to drop the id, not to fail.
            if (ERR(status) == ERR_NOTE_DELETED) {
                bRemove = TRUE;
            } else if (status != NOERROR) {
                result = status;
                break;
            } else {
                // Times equal to a bound stay: for 10:00 to 11:00, a note changed at exactly 11:00
                // is kept and one changed a second later is removed.
                bRemove = TimeDateCompare(&modified, &pRange->Lower) < 0 ||
                          TimeDateCompare(&modified, &pRange->Upper) > 0;
            }
        }
        if (bRemove) {
            if (STATUS status = IDInsert(removal.Handle(), id, nullptr); status != NOERROR) {
                result = status;
                break;
            }
        }
    }
    if (result == NOERROR)
        result = IDDeleteTable(m_hIDTable, removal.Handle());
    // Called explicitly so that its failure reaches the caller; the destructor would discard it.
    STATUS destroyStatus = removal.Destroy();
    if (result == NOERROR)
        result = destroyStatus;
    return Traced(result);
}

// The caller passes the same variable back unchanged for each next id, because IDScan continues
// from the value it holds.
BOOL CVH_UT_Db::ScanIDTable(NOTEID* pNoteID, BOOL bFirst) {
    CVH_UT_TraceScope trace(CVH_UT_DB, "CVH_UT_Db::ScanIDTable");
    if (m_hIDTable == NULLHANDLE || pNoteID == nullptr)
        return FALSE;
    return IDScan(m_hIDTable, bFirst, pNoteID);
}
