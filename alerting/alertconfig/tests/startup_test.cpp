// The start of the program over a recording host: which messages, sheet or editor each command
// line leads to, and what the transfers leave in the registry.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include "alerting/alertconfig/src/config_keys.h"
#include "registry_fixture.h"
#include "alerting/alertconfig/src/startup.h"
#include "testsupport/win_instance.h"

namespace {

using alvtest::GetText;
using alvtest::Narrow;
using alvtest::SetText;

// A window system with at most one other instance, for which this object is itself the window. The
// handle is only passed around and not read through.
class NoWindows : public alvcnfg::InstanceWindows {
  public:
    std::u16string servedTarget; // a running instance's target, or empty
    Atom AddAtom(const std::u16string& name) override {
        // One slot is enough for one query at a time: the atom is always 1, and its name is
        // whatever was added last.
        asked = name;
        return 1;
    }
    std::u16string AtomName(Atom) override { return asked; }
    void DeleteAtom(Atom) override {}
    std::vector<Window> TopLevelWindows() override {
        // An empty served target means that no instance is running, so the start finds no window
        // to ask.
        return servedTarget.empty() ? std::vector<Window>{} : std::vector<Window>{this};
    }
    std::u16string ClassName(Window) override { return alvcnfg::kInstanceWindowClass; }
    intptr_t SendQuery(Window, Atom atom) override {
        // The decision is left to the real answering code, so "srv2" finds the instance that
        // serves SRV2, and an instance for WS1 does not stop a start for SRV2.
        return alvcnfg::AnswerInstanceQuery(*this, atom, servedTarget, u"WS1");
    }
    std::u16string asked;
};

// Stands in for the user interface: each call is noted and returns at once, so a whole start runs
// through without anyone to close a window.
class RecordingHost : public alvcnfg::StartHost {
  public:
    // Text and caption identifiers in the order shown, so a case can tell one message from several
    // and from none.
    std::vector<std::pair<unsigned, unsigned>> messages;
    int sheets = 0;
    std::string editor; // "<target>/<desktop>"
    std::string sheetTarget;
    size_t sheetRecipients = 0;
    NoWindows windows;
    // Acts as the user at the open sheet. It runs inside RunSheet, so its edits are in place
    // before the steps that follow the sheet.
    std::function<void(alvcnfg::Session&)> onSheet;

    void ShowMessage(unsigned text, unsigned caption) override { messages.push_back({text, caption}); }
    void RunSheet(alvcnfg::Session& session) override {
        ++sheets;
        sheetTarget = Narrow(session.plan.target);
        // Counted before onSheet runs, so it gives the recipients as loaded, without those the
        // callback adds.
        sheetRecipients = session.recipients.size();
        if (onSheet)
            onSheet(session);
    }
    void EditMessages(const std::u16string& target, bool desktop) override {
        // A suffix is written in both cases, so an empty editor string can only mean that the
        // editor was not opened.
        editor = Narrow(target) + (desktop ? "/desktop" : "/none");
    }
    alvcnfg::InstanceWindows& Windows() override { return windows; }
};

const std::u16string kRecipients = alvcnfg::kRecipientsKey;
const std::u16string kCurrent = alvcnfg::kCurrentVersionKey;

TEST(StartupTest, CommandLines) {
    // Each row gives the command line, the instance already running and all that the host should
    // have recorded, with empty fields for what must not happen.
    struct Case {
        const char* what;
        const char16_t* line;
        const char16_t* served; // a running instance's target
        std::vector<std::pair<unsigned, unsigned>> messages;
        int sheets;
        const char* editor;
        const char* sheetTarget;
    } cases[] = {
        {"plain", u"AlvCnfg", u"", {}, 1, "", "WS1"},
        {"local name in other case", u"AlvCnfg /server ws1", u"", {}, 1, "", "ws1"},
        {"the other computer", u"AlvCnfg /SERVER \"SRV2\"", u"", {}, 1, "", "SRV2"},
        {"an unknown computer", u"AlvCnfg /SERVER NOHOST", u"", {{1051, 1052}}, 0, "", ""},
        {"an instance serves it", u"AlvCnfg /SERVER srv2", u"SRV2", {}, 0, "", ""},
        {"an instance serves another", u"AlvCnfg /SERVER SRV2", u"WS1", {}, 1, "", "SRV2"},
        {"message editor", u"AlvCnfg /SERVER \"SRV2\" /EDITMESSAGE", u"", {}, 0, "SRV2/none", ""},
        {"message editor over the desktop", u"AlvCnfg /EDITMESSAGES", u"", {}, 0, "WS1/desktop", ""},
        {"an import that cannot be read", u"AlvCnfg /REGIN SOFTWARE\\None", u"", {{1037, 0}}, 0, "", ""},
        {"arguments refused", u"AlvCnfg /SERVER \"open", u"", {{1053, 1052}}, 0, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Built anew for each case, and the registry values are set again below, so no row depends
        // on the one before it.
        testsupport::WinInstance win;
        SetText(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName",
                u"ComputerName", u"WS1");
        SetText(HKEY_LOCAL_MACHINE, kCurrent, u"szInstallDir", u"C:\\Alv");
        // One recipient here and two on SRV2: the number the sheet gets tells which computer's
        // registry was loaded.
        SetText(HKEY_LOCAL_MACHINE, kRecipients, u"Recipient0",
                u" Type:\"Forward\" Recipient:\"\\\\LOCAL\" ");
        // The directory is made before the connection to SRV2. NOHOST gets none, and its row
        // expects a message and no sheet.
        std::filesystem::create_directories(win.Path("computers/SRV2"));
        HKEY srv2 = nullptr;
        ASSERT_EQ(RegConnectRegistryW(reinterpret_cast<LPCWSTR>(u"SRV2"), HKEY_LOCAL_MACHINE, &srv2),
                  ERROR_SUCCESS);
        SetText(srv2, kCurrent, u"szInstallDir", u"D:\\Alv");
        SetText(srv2, kRecipients, u"Recipient0", u" Type:\"Forward\" Recipient:\"\\\\A\" ");
        SetText(srv2, kRecipients, u"Recipient1", u" Type:\"Forward\" Recipient:\"\\\\B\" ");
        RegCloseKey(srv2);
        alvcnfg::PlatformLibraries libraries;
        // The variable is set around Bind alone and removed again, so the start that follows runs
        // without it.
        setenv("KVG_DEBUGCORE", PLATFORM_DIR, 1);
        ASSERT_EQ(libraries.Bind(u"ALV4.7"), 0);
        unsetenv("KVG_DEBUGCORE");
        RecordingHost host;
        host.windows.servedTarget = c.served;
        // The result is 0 even for refused arguments or an unreadable import, so the outcome has
        // to be read from the host.
        EXPECT_EQ(alvcnfg::RunConfiguration(libraries, host, c.line, u"WS1"), 0);
        EXPECT_EQ(host.messages, c.messages);
        EXPECT_EQ(host.sheets, c.sheets);
        EXPECT_EQ(host.editor, c.editor);
        EXPECT_EQ(host.sheetTarget, c.sheetTarget);
        // Without a sheet the count keeps its initial 0 and says nothing, so it is compared only
        // when one was shown.
        if (c.sheets) {
            EXPECT_EQ(host.sheetRecipients, host.sheetTarget == "SRV2" ? 2u : 1u);
        }
    }
}

// Three starts run one after another on the same registry. The first two must give the live
// configuration back unchanged, and the third replaces it, so their order matters.
TEST(StartupTest, TransfersAroundTheSheet) {
    testsupport::WinInstance win;
    SetText(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName",
            u"ComputerName", u"NEW");
    SetText(HKEY_LOCAL_MACHINE, kCurrent, u"szInstallDir", u"C:\\Alv");
    SetText(HKEY_LOCAL_MACHINE, kCurrent, u"szCentAlertDir", u"C:\\Alv\\central");
    SetText(HKEY_LOCAL_MACHINE, kRecipients, u"Recipient0", u" Type:\"Forward\" Recipient:\"\\\\LIVE\" ");
    // The recorded name equals the computer's name, so there is no older name to replace in the
    // recipients.
    SetText(HKEY_LOCAL_MACHINE, alvcnfg::kLocalComputerNameKey, u"ComputerName", u"NEW");
    // Taken after the last seeding write; both export runs are compared with it.
    auto live = alvtest::Tree(HKEY_LOCAL_MACHINE, alvcnfg::kConfigKey);
    alvcnfg::PlatformLibraries libraries;
    setenv("KVG_DEBUGCORE", PLATFORM_DIR, 1);
    ASSERT_EQ(libraries.Bind(u"ALV4.7"), 0);
    unsetenv("KVG_DEBUGCORE");

    // REGOUT with FLUSHSETTINGS: exported with the placeholder, nothing shown, live as it was.
    RecordingHost flush;
    // The live "C:\Alv\central" starts with the installation directory, so it is exported as
    // "`|'~\central".
    alvcnfg::RunConfiguration(libraries, flush, u"AlvCnfg /REGOUT SOFTWARE\\Out /FLUSHSETTINGS", u"NEW");
    EXPECT_EQ(flush.sheets, 0);
    EXPECT_TRUE(flush.messages.empty());
    EXPECT_EQ(Narrow(GetText(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Out\\CurrentVersion", u"szCentAlertDir")),
              "`|'~\\central");
    EXPECT_EQ(alvtest::Tree(HKEY_LOCAL_MACHINE, alvcnfg::kConfigKey), live);

    // REGOUT alone: the edits of the sheet are exported, then the live configuration comes back.
    RecordingHost edit;
    edit.onSheet = [](alvcnfg::Session& session) {
        session.recipients.Add(u" Type:\"Forward\" Recipient:\"\\\\EDITED\" ");
        // Saves to the live configuration, as a user's edit would, so the later comparison proves
        // that the restore took place. A failed assertion leaves only this callback, not the test.
        ASSERT_EQ(session.recipients.Save(session.targetRoot), alvcnfg::SaveResult::Saved);
    };
    alvcnfg::RunConfiguration(libraries, edit, u"AlvCnfg /REGOUT SOFTWARE\\Out2", u"NEW");
    EXPECT_EQ(edit.sheets, 1);
    // The saved text carries a priority item that the added one did not have, so the export is
    // seen to hold what Save wrote.
    EXPECT_EQ(Narrow(GetText(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Out2\\Recipients", u"Recipient0")),
              " Type:\"Forward\" Recipient:\"\\\\EDITED\" Priority Level:\"1\" ");
    EXPECT_EQ(alvtest::Tree(HKEY_LOCAL_MACHINE, alvcnfg::kConfigKey), live);

    // REGIN with FLUSHSETTINGS from a configuration of computer OLD: bound to this installation
    // directory and this computer's name, nothing shown.
    SetText(HKEY_CURRENT_USER, u"SOFTWARE\\In\\CurrentVersion", u"szCentAlertDir", u"`|'~\\inbox");
    // The same directory as in the live configuration, so the placeholder stands for "C:\Alv"
    // whichever of the two is used.
    SetText(HKEY_CURRENT_USER, u"SOFTWARE\\In\\CurrentVersion", u"szInstallDir", u"C:\\Alv");
    // This name differs from the computer's name NEW, which is what makes the import rename
    // "\\OLD" in the recipient.
    SetText(HKEY_CURRENT_USER, u"SOFTWARE\\In\\LocalComputerName", u"ComputerName", u"OLD");
    SetText(HKEY_CURRENT_USER, u"SOFTWARE\\In\\Recipients", u"Recipient0",
            u" Type:\"Forward\" Recipient:\"\\\\OLD\" ");
    RecordingHost import;
    // The source is read from the current user's tree because of /IUSER. SRV9 was not set up, yet
    // no message is expected, as a transfer stays with the local computer.
    alvcnfg::RunConfiguration(libraries, import,
                              u"AlvCnfg /REGIN SOFTWARE\\In /IUSER /FLUSHSETTINGS /SERVER SRV9", u"NEW");
    EXPECT_EQ(import.sheets, 0);
    EXPECT_TRUE(import.messages.empty());
    EXPECT_EQ(Narrow(GetText(HKEY_LOCAL_MACHINE, kCurrent, u"szCentAlertDir")), "C:\\Alv\\inbox");
    // No priority item here: the entry was copied and renamed, not saved through the recipient
    // list as in the run before.
    EXPECT_EQ(Narrow(GetText(HKEY_LOCAL_MACHINE, kRecipients, u"Recipient0")),
              " Type:\"Forward\" Recipient:\"\\\\NEW\" ");
    // The import replaces the recipients and does not add to them, so no second entry may appear
    // beside the imported one.
    EXPECT_EQ(Narrow(GetText(HKEY_LOCAL_MACHINE, kRecipients, u"Recipient1")), "<missing>");
}

} // namespace
