// Anti-spam action profiles: reading a request of the anti-spam console plug-in and deleting it.
#include <cctype>
#include <cstring>
#include "notesrt/nsfitem.h"
#include "notesrt/nsfnote.h"
#include "base/diag/CVH_UT_MsgString.h"
#include "CVH_UT_ProductSettings.h"
#include "CVH_UT_ProfileDoc.h"
#include "CVH_UT_ProfileDocNote.h"
#include "base/diag/CVH_UT_Status.h"
#include "base/diag/vhDebug.h"
#include "codes/VH_Codes.h"

namespace {

constexpr size_t kUNIDDigits = 32;
constexpr WORD kMaxUNIDText = 255;

// Eight hexadecimal digits; FALSE for anything else.
BOOL ParseWord(const char* p, DWORD* pdwWord) {
    DWORD dwWord = 0;
    for (int i = 0; i < 8; ++i) {
        const int c = static_cast<unsigned char>(p[i]);
        if (!std::isxdigit(c))
            return FALSE;
        dwWord = dwWord << 4 | static_cast<DWORD>(std::isdigit(c) ? c - '0' : std::toupper(c) - 'A' + 10);
    }
    *pdwWord = dwWord;
    return TRUE;
}

} // namespace

BOOL CVH_UT_ProfileDoc::ParseUNIDText(const char* pszText, UNID* pUNID) {
    if (pszText == nullptr || pUNID == nullptr || std::strlen(pszText) != kUNIDDigits)
        return FALSE;
    DWORD dw[4];
    for (int i = 0; i < 4; ++i) {
        if (!ParseWord(pszText + 8 * i, &dw[i]))
            return FALSE;
    }
    // The text gives each part's high word before its low word.
    pUNID->File.Innards[1] = dw[0];
    pUNID->File.Innards[0] = dw[1];
    pUNID->Note.Innards[1] = dw[2];
    pUNID->Note.Innards[0] = dw[3];
    return TRUE;
}

STATUS CVH_UT_ProfileDoc::ReadRequester(const void* pMessage, double* pdRequester, double* pdRequests,
                                        UNID* pUNID) {
    if (pMessage == nullptr || pdRequester == nullptr || pdRequests == nullptr || pUNID == nullptr)
        throw static_cast<DWORD>(VHERR_MISSING_ARGUMENT);
    VH_PROFILE_REQUEST Request;
    std::memcpy(&Request, pMessage, sizeof Request);
    const UNID ProfileUNID = Request.ProfileUNID; // the request is packed: no reference into it
    *pdRequester = 0;
    *pdRequests = 0;
    CVH_UT_Db Db;
    CVH_UT_ProfileNote Note;
    if (vhOpenProfileDb(VH_PRODUCT_ANTISPAM, &Db) != NOERROR ||
        Note.Open(Db.GetDbHandle(), ProfileUNID) != NOERROR)
        return VHERR_PROFILE_REQUEST_UNREAD;
    if (!Note.GetNumber(VH_PRF_REQUESTER, pdRequester) || !Note.GetNumber(VH_PRF_REQUESTS, pdRequests) ||
        !NSFItemIsPresent(Note.Get(), VH_PRF_REQUESTER_UNID, 0))
        return VHERR_PROFILE_REQUEST_UNREAD;
    char szText[kMaxUNIDText + 1] = {};
    NSFItemGetText(Note.Get(), VH_PRF_REQUESTER_UNID, szText, sizeof szText);
    const BOOL bNoUNID = *pdRequester == AP_RELOAD_RU_REQUESTER && *pdRequests == AP_RELOAD_RU_REQUESTS;
    if (szText[0] == '\0' && bNoUNID)
        return NOERROR;
    // A request that names a server document must name one: a text that is no UNID is not read.
    return ParseUNIDText(szText, pUNID) ? NOERROR : VHERR_PROFILE_REQUEST_UNREAD;
}

STATUS CVH_UT_ProfileDoc::DeleteSpamProfileNote(const void* pMessage) {
    if (pMessage == nullptr)
        throw static_cast<DWORD>(VHERR_MISSING_ARGUMENT);
    VH_PROFILE_REQUEST Request;
    std::memcpy(&Request, pMessage, sizeof Request);
    const UNID ProfileUNID = Request.ProfileUNID; // the request is packed: no reference into it
    CVH_UT_Db Db;
    CVH_UT_ProfileNote Note;
    if (vhOpenProfileDb(VH_PRODUCT_ANTISPAM, &Db) != NOERROR ||
        Note.Open(Db.GetDbHandle(), ProfileUNID) != NOERROR)
        return NOERROR;
    NOTEID NoteID = 0;
    NSFNoteGetInfo(Note.Get(), _NOTE_ID, &NoteID);
    Note.Close();
    if (STATUS status = NSFNoteDelete(Db.GetDbHandle(), NoteID, 0); status != NOERROR) {
        vhTraceStatus(CVH_UT_PROFILEDOC, status);
        return status;
    }
    vhTrace(CVH_UT_PROFILEDOC, DBG_INFO, "Deleted Zembla Profile Note %X", static_cast<unsigned>(NoteID));
    return NOERROR;
}
