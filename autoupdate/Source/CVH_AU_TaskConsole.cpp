// The console commands of the auto-update task: the package command and the two help listings.
#include "autoupdate/Include/CVH_AU_Defs.h"
#include "autoupdate/Include/CVH_AU_PackageCommand.h"
#include "autoupdate/Include/CVH_AU_Task.h"
#include "base/ipc/CVH_UT_MsgQueues.h"
#include "base/diag/CVH_UT_MsgString.h"
#include "base/store/CVH_UT_ProductSettings.h"
#include "codes/VH_Codes.h"

namespace {

inline constexpr WORD kHelpLines = 10;
inline constexpr WORD kListLines = 5;

} // namespace

// The words are read by command 0 alone. A word the table does not hold arrives as VH_TABLE_END
// and gets a notice followed by the help; a number outside these cases is a caller's error and
// throws.
STATUS CVH_AU_Task::OnCommand(WORD wCommand, CVH_UT_String* pWords) {
    switch (wCommand) {
    case 0:
        return StorePackageCommand(pWords);
    case 1:
        ShowUpdateHelp();
        return NOERROR;
    case 2:
        ShowUpdateCommandList();
        return NOERROR;
    case VH_TABLE_END:
        Line(m_Task.Message(VHMSG_AU_UNKNOWN_COMMAND));
        ShowUpdateHelp();
        return NOERROR;
    default:
        throw static_cast<DWORD>(VHERR_AU_INVALID_ARGUMENT);
    }
}

void CVH_AU_Task::ShowUpdateHelp() {
    const bool bAntiVirus = (m_wProducts & VH_PRODUCT_ANTIVIRUS) != 0;
    for (WORD i = 0; i < kHelpLines; ++i) {
        // Texts are fetched by consecutive ids, so an empty one ends the listing even when later
        // ids have text.
        const CVH_UT_String strText = m_Task.Message(static_cast<WORD>(VHMSG_AU_HELP_FIRST + i));
        if (strText.IsEmpty())
            break;
        if (i >= 2 && i <= 7 && !bAntiVirus)
            continue;
        Line(strText);
    }
}

void CVH_AU_Task::ShowUpdateCommandList() {
    const bool bAntiVirus = (m_wProducts & VH_PRODUCT_ANTIVIRUS) != 0;
    const bool bAntiSpam = (m_wProducts & VH_PRODUCT_ANTISPAM) != 0;
    for (WORD i = 0; i < kListLines; ++i) {
        const CVH_UT_String strText = m_Task.Message(static_cast<WORD>(VHMSG_AU_LIST_FIRST + i));
        if (strText.IsEmpty())
            break;
        if ((i == 1 && !bAntiVirus) || (i == 2 && !(bAntiSpam && !bAntiVirus)))
            continue;
        Line(strText);
    }
}

STATUS CVH_AU_Task::StorePackageCommand(CVH_UT_String* pWords) {
    AU_PACKAGE_COMMAND command;
    // A parse error goes back to the caller before anything is queued.
    const STATUS status = AU_ParsePackageCommand(m_Task.Messages(), pWords, VH_MAX_CMD_WORDS, &command);
    if (status != NOERROR)
        return status;
    return QueueJob(command.wKind, command.wPlatform, 0, &command.strVersion, &command.strFile);
}
