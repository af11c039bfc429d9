// A scripted session (TALVEX_UI_COMMANDS) drives the wizard page by page.  Each command id clicks
// the wizard's control of that id (a check box or a button).  Before a click of Back, Next or
// Finish the shown page's edits take their values from VHXEIWIZ_FIELDS ("1003=/tmp/a.ini;1004=Srv1"),
// a run still working is waited for, and the page's picture is saved as eiwizard-<n>-<page>.png
// under VHXEIWIZ_SNAPSHOT_DIR (the session's own snapshots close each dialog they take, the wizard too).
#pragma once
#include <QMap>
#include <QString>

namespace eiwizard {

class CEIMasterDialog;

// "1003=/tmp/a.ini;1004=Srv1" as control id to text; parts without "=" are left out.
QMap<int, QString> ParseScriptedFields(const QString& text);

void RunScriptedCommand(CEIMasterDialog& wizard, int id);

} // namespace eiwizard
