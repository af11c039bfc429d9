// The number of router mailboxes of a server, from its configuration settings document in the
// Domino Directory.
#include "notesrt/nstatus.h"
#include "base/store/CVH_UT_Db.h"
#include "base/diag/CVH_UT_Exception.h"
#include "base/store/CVH_UT_Item.h"
#include "CVH_UT_MailBox.h"
#include "base/store/CVH_UT_Note.h"
#include "base/store/CVH_UT_ViewFolder.h"
#include "codes/VH_Codes.h"

namespace {

constexpr char kConfigurationsView[] = "Configurations";
constexpr char kMailBoxCountItem[] = "Mail_Number_Of_MailBoxes";

// The cast narrows the status to a WORD, so a caller needs a WORD handler for it, as
// CVH_UT_MailMessage::FindMailBox has.
[[noreturn]] void Fail(STATUS status) {
    throw static_cast<WORD>(status);
}

} // namespace

// The named server's directory is tried first. Only when it cannot be opened is a second one
// opened with an empty server name, and the same server is looked up there. An error found after a
// successful open is thrown and does not lead to the second directory.
WORD CVH_UT_MailBox::GetMailBoxCount(CVH_UT_String strServerName) {
    // Every wrapper closes what it opened when it goes out of scope, also on a throw.
    CVH_UT_Db Directory;
    STATUS status = Directory.Open(CVH_UT_Db::AddressBook, strServerName);
    if (status != NOERROR) {
        CVH_UT_Db Local;
        if ((status = Local.Open(CVH_UT_Db::AddressBook, CVH_UT_String(""))) != NOERROR)
            Fail(status);
        return GetMailBoxCountIn(Local, strServerName);
    }
    return GetMailBoxCountIn(Directory, strServerName);
}

WORD CVH_UT_MailBox::GetMailBoxCountIn(CVH_UT_Db& Directory, const CVH_UT_String& strServerName) {
    CVH_UT_ViewFolder View;
    STATUS status = Directory.GetViewFolder(CVH_UT_String(kConfigurationsView), View, 0);
    if (status != NOERROR)
        Fail(status);
    NOTEID NoteID = 0;
    status = View.FindDoc(strServerName, &NoteID);
    // The mask drops the two top bits of the status before the comparison. A server without a
    // document is no failure: NoteID stays 0 and the answer is 1.
    if (status != NOERROR && (status & 0x3FFF) != ERR_NOT_FOUND)
        Fail(status);
    if (NoteID == 0)
        return 1;
    CVH_UT_Note Settings;
    if ((status = Directory.GetNote(NoteID, Settings, 0)) != NOERROR)
        Fail(status);
    if ((status = Settings.LoadItems(VH_ITEMS_ALL, CVH_UT_String(""))) != NOERROR)
        Fail(status);
    CVH_UT_Item Item;
    status = Settings.GetItem(CVH_UT_String(kMailBoxCountItem), Item, VH_ITEMS_ANY);
    if (status == VHERR_ITEM_NOT_FOUND)
        return 1;
    if (status != NOERROR)
        Fail(status);
    const double dCount = Item.GetNumber(0);
    // Written as a negated test so that NaN, which fails every comparison, ends here together with
    // negative numbers. Converting either to WORD would be undefined.
    if (!(dCount >= 0))
        return 0;
    // Values above the WORD range are capped before the cast, which drops fractions: 70000 gives
    // 65535 and 2.9 gives 2.
    return dCount > 65535 ? WORD(65535) : static_cast<WORD>(dCount);
}
