// The program's host of the start sequence.
#include "program_host.h"
#include <QTimer>
#include <QWidget>
#include "alerting/alertconfig/src/recipient_test.h"
#include "config_sheet.h"
#include "sheet_context.h"
#include "ui/session.h"
#include "ui/window_api.h"
#include "ui/window_tracker.h"
#include "winrt/atoms.h"
#include "winrt/winuser.h"

namespace alvcnfg {

// Connects the start sequence to the real platform. PlatformWindows wraps the atom and window
// calls that the single-instance rule uses to find and ask other windows. RunSheet builds the
// sheet and a hidden window beside it that answers such queries from later starts; the answer 1
// also brings the running sheet to the front. ShowMessage and EditMessages cover the starts that
// need only a message box or the event message editor.
InstanceWindows::Atom PlatformWindows::AddAtom(const std::u16string& name) {
    return GlobalAddAtomW(reinterpret_cast<LPCWSTR>(name.c_str()));
}

std::u16string PlatformWindows::AtomName(Atom atom) {
    char16_t name[129] = {};
    // A failed lookup returns length 0, which gives an empty name.
    UINT length = GlobalGetAtomNameW(atom, reinterpret_cast<LPWSTR>(name), 129);
    return std::u16string(name, length);
}

void PlatformWindows::DeleteAtom(Atom atom) {
    GlobalDeleteAtom(atom);
}

std::vector<InstanceWindows::Window> PlatformWindows::TopLevelWindows() {
    std::vector<Window> windows;
    EnumWindows(
        [](HWND window, LPARAM param) -> BOOL {
            // EnumWindows calls back before it returns, so the pointer to the local vector stays
            // valid. TRUE keeps the enumeration going.
            reinterpret_cast<std::vector<Window>*>(param)->push_back(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&windows));
    return windows;
}

std::u16string PlatformWindows::ClassName(Window window) {
    char16_t name[260] = {};
    int length = GetClassNameW(static_cast<HWND>(window), reinterpret_cast<LPWSTR>(name), 260);
    return std::u16string(name, length > 0 ? static_cast<size_t>(length) : 0);
}

intptr_t PlatformWindows::SendQuery(Window window, Atom atom) {
    // SendMessageW waits for the receiver, and its return value is the answer to the query.
    return SendMessageW(static_cast<HWND>(window), kInstanceQueryMessage, atom, 0);
}

void ProgramHost::ShowMessage(unsigned textId, unsigned captionId) {
    // Message needs a context, but there may be no session at this point, so an empty one stands
    // in.
    Session none;
    SheetContext context{none, resources_, libraries_};
    context.Message(nullptr, textId, captionId);
}

namespace {

// A scripted session (TALVEX_UI_SNAPSHOT_DIR, TALVEX_UI_COMMANDS) saves a picture of every page,
// then OK (1) or Cancel (2) close the sheet as the commands say.
void RunScript(talvexui::PropertySheet& sheet) {
    QString dir = talvexui::SnapshotDirectory();
    if (!dir.isEmpty()) {
        for (int i = 0; i < sheet.PageCount(); ++i) {
            // Each page is made active first, so its OnSetActive has filled the controls before
            // the picture is taken.
            sheet.SetActivePage(i);
            talvexui::SaveSnapshot(&sheet, dir,
                                   QString("AlvCnfg-page-%1-%2").arg(i).arg(sheet.Page(i)->TemplateId()));
        }
        sheet.SetActivePage(0);
    }
    for (int id : talvexui::ScriptedCommands()) {
        if (id == IDOK)
            sheet.Ok();
        else if (id == IDCANCEL)
            sheet.reject();
    }
}

} // namespace

void ProgramHost::RunSheet(Session& session) {
    SheetContext context{session, resources_, libraries_};
    // The hidden window of the single-instance rule lives as long as the sheet.
    QWidget hidden;
    hidden.setWindowTitle(QString::fromUtf16(kInstanceWindowClass));
    talvexui::TrackWindow(&hidden, QString::fromUtf16(kInstanceWindowClass));
    std::unique_ptr<talvexui::PropertySheet> sheet =
        MakeConfigSheet(context, TerminalServerHere(session.targetRoot));
    talvexui::PropertySheet* shown = sheet.get();
    // The handler keeps references to the session and the sheet. Both outlive the queries because
    // Run below does not return until the sheet is closed.
    talvexui::SetWindowProcedure(&hidden, [this, &session, shown](unsigned message, unsigned long long wParam,
                                                                  long) {
        if (message != kInstanceQueryMessage)
            return 0L;
        long answer = static_cast<long>(AnswerInstanceQuery(
            windows_, static_cast<InstanceWindows::Atom>(wParam), session.plan.target, session.localName));
        if (answer == 1) {
            shown->raise();
            shown->activateWindow();
            std::u16string line =
                u"AlvCnfg: another start for " + session.plan.target + u", the sheet comes to the front";
            OutputDebugStringW(reinterpret_cast<LPCWSTR>(line.c_str()));
        }
        return answer;
    });
    // The timer fires once the event loop inside Run is going, so the callback or the script meets
    // a sheet that is already running. A callback takes precedence over a script.
    if (onSheetShown)
        QTimer::singleShot(0, shown, [this, shown] { onSheetShown(*shown); });
    else if (!talvexui::SnapshotDirectory().isEmpty() || talvexui::HasScriptedCommands())
        QTimer::singleShot(0, shown, [shown] { RunScript(*shown); });
    sheet->Run();
}

void ProgramHost::EditMessages(const std::u16string& target, bool desktopOwner) {
    const EventCalls& events = libraries_.Events();
    // The application id is set before the editor opens.
    events.SetAppID(kAlertingApp);
    (void)desktopOwner; // no desktop window stands as owner on this platform: both forms open unowned
    events.ConfigureEventMessagesEx(target.c_str(), nullptr, 0);
}

} // namespace alvcnfg
