// The start sequence of the alert configuration program.
#include "startup.h"
#include "config_keys.h"
#include "transfer.h"

namespace alvcnfg {
namespace {

// Carries a start from the command line to the exit code: backup and import, the instance
// question, the target's registry keys, the editor or the sheet, and last the export and restore.
// The Session takes the plan, keys and recipients through these steps and on to the host.
// OpenTarget closes the keys on every return after it is declared, leaving out HKEY_LOCAL_MACHINE,
// which is predefined and was not opened here.
struct OpenTarget {
    Session& session;
    ~OpenTarget() {
        if (session.currentVersion)
            RegCloseKey(session.currentVersion);
        if (session.targetRoot && session.targetRoot != HKEY_LOCAL_MACHINE)
            RegCloseKey(session.targetRoot);
        session.currentVersion = session.targetRoot = nullptr;
    }
};

} // namespace

int RunConfiguration(const PlatformLibraries& libraries, StartHost& host, const std::u16string& commandLine,
                     const std::u16string& localName) {
    Session session;
    session.localName = localName;
    session.plan = PlanStart(libraries.Utility(), commandLine, localName);
    StartPlan& plan = session.plan;
    bool transfer = !plan.regIn.empty() || !plan.regOut.empty();
    if (plan.argumentsAccepted && transfer) {
        // The backup must precede the import, or it would hold the imported settings. With both
        // REGIN and REGOUT, the first key is loaded and can be edited, the result goes to the
        // second, and the former configuration then comes back.
        if ((!plan.regOut.empty() && !BackupConfiguration()) ||
            (!plan.regIn.empty() && !ImportConfiguration(plan.regInUser, plan.regIn))) {
            host.ShowMessage(kMsgTransferFailed, 0);
            return 0;
        }
    }
    // Declared after the session it refers to, so it is destroyed first and its reference still
    // holds.
    OpenTarget open{session};
    if (plan.argumentsAccepted) {
        if (AnotherInstanceServes(host.Windows(), plan.target))
            return 0;
        if (!plan.remote) {
            session.targetRoot = HKEY_LOCAL_MACHINE;
        } else if (RegConnectRegistryW(reinterpret_cast<LPCWSTR>(plan.target.c_str()), HKEY_LOCAL_MACHINE,
                                       &session.targetRoot) != ERROR_SUCCESS) {
            session.targetRoot = nullptr;
            host.ShowMessage(kMsgTargetUnreachable, kCaptionStart);
            return 0;
        }
        LSTATUS status =
            RegOpenKeyExW(session.targetRoot, reinterpret_cast<LPCWSTR>(kCurrentVersionKey), 0,
                          KEY_READ | KEY_SET_VALUE | KEY_CREATE_SUB_KEY, &session.currentVersion);
        // A refusal of write access is tried again for reading, but writable stays false whatever
        // the second call returns.
        if (status == ERROR_ACCESS_DENIED) {
            session.writable = false;
            status = RegOpenKeyExW(session.targetRoot, reinterpret_cast<LPCWSTR>(kCurrentVersionKey), 0,
                                   KEY_READ, &session.currentVersion);
        }
        if (status != ERROR_SUCCESS) {
            session.currentVersion = nullptr;
            plan.argumentsAccepted = false;
        }
    }
    // Tested before the refused arguments, because a failed second open clears argumentsAccepted
    // too and would otherwise show the other message.
    if (!session.writable) {
        host.ShowMessage(kMsgTransferFailed, kCaptionNoWriteAccess);
        return 0;
    }
    if (plan.argumentsAccepted && plan.editMessages) {
        host.EditMessages(plan.target, true);
        return 0;
    }
    if (!plan.argumentsAccepted) {
        host.ShowMessage(kMsgArgumentsRefused, kCaptionStart);
        return 0;
    }
    session.recipients.Load(session.targetRoot);
    // EDITMESSAGE wins over FLUSHSETTINGS. With FLUSHSETTINGS alone neither editor nor sheet
    // opens, and the start goes straight on to the export.
    if (plan.editMessage)
        host.EditMessages(plan.target, false);
    else if (!plan.flushSettings)
        host.RunSheet(session);
    if (!plan.regOut.empty()) {
        bool exported = ExportConfiguration(plan.regOutUser, plan.regOut);
        // The live configuration comes back whatever the export did.
        bool restored = RestoreConfiguration();
        if (!exported || !restored)
            host.ShowMessage(kMsgTransferFailed, 0);
    }
    return 0;
}

} // namespace alvcnfg
