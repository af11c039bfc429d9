// The launcher's sequences.  Programs are started by the paths that were checked, and the switches
// are looked for among the arguments only: a program path may well hold "/A" or "/O".
#include "launcher_flow.h"

#include <algorithm>

namespace launcher {

namespace {

// Decides from setup.ini, the command line and the installed products what the launcher does, and
// runs it. Initialise comes first: it loads the settings, finds the product and says whether to
// end, show the dialog, start or resume. StartInstallation either runs the installer on a product
// already there or, after a check of Windows Installer, starts the package with a RESUME command
// line among its properties. A launcher started with that command line goes to ResumeInstallation,
// which adds the optional packages.
const Text kRunOnceKey = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
const Text kRunOnceValue = u"KVGZBXVHX_I_RunOnce";

} // namespace

// The leading blank lets results be appended straight to a command line. Name P with value a"b
// gives P="a""b" after that blank.
Text Property(const Text& name, const Text& value) {
    Text quoted;
    for (char16_t c : value) {
        quoted.push_back(c);
        if (c == u'"')
            quoted.push_back(u'"');
    }
    return u" " + name + u"=\"" + quoted + u"\"";
}

LauncherFlow::LauncherFlow(LauncherEnvironment environment, InstallerQuery& installer, ProcessRunner& runner,
                           LauncherUi& ui, Machine& machine)
    : env_(std::move(environment)), installer_(installer), runner_(runner), ui_(ui), machine_(machine) {}

// An empty code stands for the launcher's own product. While the installer is not loaded, the
// answer is false for any code.
bool LauncherFlow::IsProductInstalled(const Text& code) {
    return installer_.Loaded() && installer_.IsProductInstalled(code.empty() ? productCode_ : code);
}

void LauncherFlow::HideWindow() {
    hidden = true;
    ui_.Hide();
}

LauncherFlow::Outcome LauncherFlow::Initialise() {
    // The INI model reads by the system's own path, which takes no backslashes.
    Text iniPath = InDir(u"setup.ini");
    std::replace(iniPath.begin(), iniPath.end(), u'\\', u'/');
    if (!ini_.Load(iniPath)) {
        ui_.ShowError(
            u"Setup.exe was unable to load setup.ini. Setup.ini should be in the same location as setup.exe");
        return {Next::End, -1};
    }
    silent_ = Setup(u"Silent", u"0") != u"0";
    productName_ = Setup(u"ProductName", u"");
    productCode_ = Setup(u"ProductCode", u"");
    // Later steps read product_->kind, so an unknown product has to end the launcher here.
    product_ = FindKnownProduct(productCode_);
    if (product_ == nullptr) {
        ui_.ShowError(
            UiString(u"IDS_ERRMSG_INVALIDPRODUCT",
                     u"The product defined in setup.ini is not supported by this version of setup.exe"));
        return {Next::End, -2};
    }
    // These are the same keys and defaults that the later steps use to build the paths they start.
    alertingPresent_ = machine_.CanOpen(InDir(Setup(u"AlvendFile", u"Alvend\\Setup.exe")));
    outbreakPresent_ = machine_.CanOpen(InDir(Setup(u"OutbreakProductFile", u"Outbreak.msi")));
    alerting.enabled = alertingPresent_;
    outbreak.enabled = outbreakPresent_;
    wizard.visible = false;
    // Kind 2 offers no options: with the boxes hidden, ReadChoices finds nothing chosen.
    if (product_->kind == 2) {
        alerting.visible = outbreak.visible = false;
        alerting.checked = outbreak.checked = false;
    } else {
        // A package that is present is ticked unless setup.ini says "0"; a missing one is unticked
        // and disabled.
        alerting.checked = alertingPresent_ && Setup(u"InstAlvend", u"1") != u"0";
        outbreak.checked = outbreakPresent_ && Setup(u"InstPellix", u"1") != u"0";
        wizard.visible = wizard.checked = true;
    }
    noUi_ = Setup(u"SetupNoUI", u"0") == u"1";
    auto has = [&](const char16_t* word) {
        // Whole words are compared and case counts, so "/a" is not taken for "/A".
        return std::find(env_.arguments.begin(), env_.arguments.end(), Text(word)) != env_.arguments.end();
    };
    runOnce_ = has(u"/RunOnce");
    // Tested before the silent and installed cases, so RESUME wins over both. The choices come
    // from the switches, as no box is read on this path.
    if (has(u"RESUME")) {
        resume_ = true;
        installAlerting_ = has(u"/A");
        installOutbreak_ = has(u"/O");
        HideWindow();
        return {Next::Resume};
    }
    installed_ = IsProductInstalled(productCode_);
    if (silent_ || installed_ || noUi_)
        HideWindow();
    // A /RunOnce start skips the dialog too, but does not by itself hide the window above.
    if (silent_ || runOnce_ || installed_ || noUi_)
        return {Next::Start};
    return {Next::ShowDialog};
}

void LauncherFlow::ReadChoices() {
    // A tick counts only on a box the user could see and use.
    installAlerting_ = alerting.visible && alerting.enabled && alerting.checked;
    installOutbreak_ = outbreak.visible && outbreak.enabled && outbreak.checked;
    runWizard_ = wizard.visible && wizard.checked;
}

int LauncherFlow::StartInstallation() {
    ReadChoices();
    if (installed_) {
        // On an installed product, UninstallProduct=1 asks for removal; otherwise the package is
        // run again with the install switch.
        std::optional<Text> command = BuildProductCommandLine(Setup(u"UninstallProduct", u"0") == u"1");
        if (!command) {
            ui_.ShowError(u"setup.ini names no ProductFile");
            return -1;
        }
        HideWindow();
        int code = runner_.Run(env_.msiexec, *command, true);
        Text outbreakCode = Setup(u"OutbreakProductCode", u"");
        // The product is looked up again after the run, because a run that succeeded may have left
        // it installed. The second package is removed only when the product is gone, and its
        // result does not change the returned code.
        if (code == 0 && !IsProductInstalled(productCode_) && !outbreakCode.empty() &&
            IsProductInstalled(outbreakCode)) {
            if (std::optional<Text> remove = BuildOutbreakCommandLine(true))
                runner_.Run(env_.msiexec, *remove, true);
        }
        return code;
    }
    // A /RunOnce start goes straight to the product, so the launcher entered by RegisterRunOnce
    // does not repeat the runtime set-up.
    if (!runOnce_ && Setup(u"SkipMSICheck", u"0") != u"1") {
        ui_.SetStatus(UiString(u"IDS_STATUS_CHECKINGMSIVERSION", u"Configuring Microsoft Windows Installer"));
        Text runtime = InDir(Setup(u"RuntimeNT", u"instmsiw.exe"));
        // The runtime is run only if the version is below 2 and its file is there; a missing file
        // is no error and the sequence goes on.
        if (!installer_.IsVersionAtLeast(2) && machine_.CanOpen(runtime)) {
            int code = runner_.Run(runtime, Setup(u"InstMSICmdLine", u"/q"), true);
            if (code != 0) {
                // Code 1641 and a restart under way bring no error message, yet any code other
                // than 0 still ends the sequence.
                if (code != 1641 && !restarting_)
                    ui_.ShowError(
                        UiString(u"IDS_ERRMSG_FAILEDINSTMSI",
                                 u"Setup failed to install 'Microsoft Windows Installer' on your system"));
                if (code == -1)
                    RegisterRunOnce();
                return code;
            }
        }
    }
    // QueryEndSession may have set this meanwhile; the product is then not started, and EndSession
    // enters the launcher for the next start.
    if (!restarting_) {
        std::optional<Text> command = BuildProductCommandLine(false);
        if (!command) {
            ui_.ShowError(u"setup.ini names no ProductFile");
            return -1;
        }
        HideWindow();
        // The result is not looked at, so the 0 returned below says nothing about how the
        // installation went.
        runner_.Run(env_.msiexec, *command, false);
    }
    return 0;
}

int LauncherFlow::ResumeInstallation() {
    HideWindow();
    // Initialise returns on RESUME before it looks this up, so it is done here. Without the
    // product, neither optional package is started.
    installed_ = IsProductInstalled(productCode_);
    if (installAlerting_ && installed_ && alertingPresent_) {
        // A package that is already installed is not run again.
        if (!IsProductInstalled(Setup(u"AlvendProductCode", kDefaultAlvendProductCode)))
            runner_.Run(InDir(Setup(u"AlvendFile", u"Alvend\\Setup.exe")), silent_ ? u" /q" : u"", true);
    }
    if (installOutbreak_ && installed_ && outbreakPresent_) {
        if (std::optional<Text> command = BuildOutbreakCommandLine(false))
            runner_.Run(env_.msiexec, *command, true);
    }
    return 0;
}

void LauncherFlow::RegisterRunOnce() {
    // A launcher that was itself started with /RunOnce does not enter itself again. The path is
    // quoted because it may hold blanks.
    if (!runOnce_)
        machine_.SetMachineValue(kRunOnceKey, kRunOnceValue, u"\"" + env_.launcherPath + u"\" /RunOnce");
}

void LauncherFlow::QueryEndSession() {
    ui_.SetStatus(UiString(u"IDS_STATUS_RESTART", u"System is re-starting"));
    restarting_ = true;
}

Text LauncherFlow::LogPath(const Text& file) {
    Text folder = env_.tempFolder;
    if (folder.empty() || (folder.back() != u'\\' && folder.back() != u'/'))
        folder += u"\\";
    folder += u"KVG Logs";
    machine_.EnsureFolder(folder);
    return folder + u"\\" + file;
}

Text LauncherFlow::BuildPropertyList() const {
    Text list;
    for (const auto& [name, value] : ini_.Properties())
        list += Property(name, value);
    return list;
}

std::optional<Text> LauncherFlow::BuildProductCommandLine(bool uninstall) {
    Text file = Setup(u"ProductFile", u"");
    if (file.empty() || product_ == nullptr)
        return std::nullopt;
    Text log = LogPath(product_->logFile);
    // A CmdLine in setup.ini replaces the whole default, log file and /X or /I included, so it has
    // to bring its own switches.
    Text options = Setup(u"CmdLine", u"/L* \"" + log + u"\" " + (uninstall ? u"/X" : u"/I") + u" ");
    Text command = options + u" \"" + InDir(file) + u"\"";
    if (silent_)
        command += u" /q";
    // A silent run passes the properties from setup.ini whatever UseProperties says.
    if (silent_ || Setup(u"UseProperties", u"0") == u"1")
        command += BuildPropertyList();
    if (installAlerting_)
        command += Property(u"KVGPROP_SETALVENDREG", u"1");
    if (runWizard_ && product_->kind == 1)
        command += Property(u"KVGPROP_RUNCONFIGURATIONWIZARD", u"1");
    Text resume;
    // Only a first installation with an optional package chosen needs a second launcher run;
    // otherwise the property is passed empty.
    if (!installed_ && (installAlerting_ || installOutbreak_)) {
        // Quoted, so that a launcher path with blanks starts as one program.
        resume = u"\"" + env_.launcherPath + u"\" RESUME ";
        if (installAlerting_)
            resume += u"/A ";
        if (installOutbreak_)
            resume += u"/O ";
    }
    // Property doubles the quotes round the path: with both packages chosen the value reads
    // """C:\kit\setup.exe"" RESUME /A /O ". These are the words Initialise looks for.
    command += Property(u"KVGPROP_SETUPRESUME", resume);
    return command;
}

std::optional<Text> LauncherFlow::BuildOutbreakCommandLine(bool uninstall) {
    // Unlike ProductFile this has a default name, so setup.ini need not name the package.
    Text file = Setup(u"OutbreakProductFile", u"Outbreak.msi");
    if (file.empty())
        return std::nullopt;
    Text command = u"/L* \"" + LogPath(u"InstVHXOB.log") + u"\" " + (uninstall ? u"/X" : u"/I") + u"  \"" +
                   InDir(file) + u"\"";
    if (silent_)
        command += u" /q";
    return command;
}

} // namespace launcher
