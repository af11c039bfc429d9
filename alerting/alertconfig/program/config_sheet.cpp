// Building the configuration sheet.
#include "config_sheet.h"
#include "alerting/alertconfig/src/terminal_server.h"
#include "device_pages.h"
#include "recipient_pages.h"
#include "sheet_help.h"
#include "ui/resource_windows.h"
#include "winrt/sysinfo.h"

namespace alvcnfg {

// Builds the configuration sheet page by page, mostly from one recipient page class given
// different resource numbers and a name. The terminal server page is added only on request, and
// the second function gathers the facts for that choice.
std::unique_ptr<talvexui::PropertySheet> MakeConfigSheet(SheetContext& context, bool terminalServer,
                                                         QWidget* owner) {
    const std::u16string& target = context.Target();
    // With target SRV1 the caption is text 110, a blank and SRV1; an empty target puts text 111
    // there instead.
    QString caption = context.Text(110) + " " + (target.empty() ? context.Text(111) : Q(target));
    auto sheet = std::make_unique<talvexui::PropertySheet>(caption, owner);
    sheet->setWindowIcon(talvexui::LoadIconPixmap(context.resources, 101));
    sheet->AddPage(new RecipientsPage(context, 116, 129, 130, {}));
    sheet->AddPage(new RecipientsPage(context, 105, 146, 147, u"Forward"));
    sheet->AddPage(new RecipientsPage(context, 105, 162, 163, u"Network Message"));
    sheet->AddPage(new RecipientsPage(context, 105, 177, 178, u"E-Mail"));
    sheet->AddPage(new RecipientsPage(context, 105, 209, 210, u"Printer"));
    sheet->AddPage(new SnmpPage(context));
    sheet->AddPage(new ProgramPage(context));
    sheet->AddPage(new RecipientsPage(context, 105, 109, 108, u"Logging"));
    // Shifts what follows: the central alert page is the ninth without this page and the tenth
    // with it.
    if (terminalServer)
        sheet->AddPage(new TerminalServerPage(context));
    sheet->AddPage(new CentralAlertPage(context));
    AddSheetHelp(*sheet, context);
    return sheet;
}

bool TerminalServerHere(HKEY targetRoot) {
    OSVERSIONINFOEXW info{};
    // GetVersionExW tells from this size which structure it was given; wSuiteMask exists only in
    // the extended one.
    info.dwOSVersionInfoSize = sizeof info;
    TerminalServerFacts facts;
    facts.extendedVersionInfo = GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&info)) != FALSE;
    // Either bit is enough.
    facts.terminalSuite = (info.wSuiteMask & (VER_SUITE_TERMINAL | VER_SUITE_SINGLEUSERTS)) != 0;
    // The session calls are part of this platform's system layer.
    facts.sessionInterface = facts.processSessionIds = true;
    return TerminalServerPageWanted(facts, targetRoot);
}

} // namespace alvcnfg
