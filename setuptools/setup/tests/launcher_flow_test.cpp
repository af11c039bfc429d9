// The launcher's decisions over a scripted installer, process runner and machine: the command
// lines, the install, uninstall, resume and run-once sequences, and the ends with -1 and -2.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "setuptools/setup/launcher_flow.h"
#include "plutf/utf.h"
#include "setuptools/setup/tests/launcher_fakes.h"
#include "testsupport/temp_dir.h"

namespace launcher {
namespace {

// The product codes these tests expect the launcher to recognise. With kVhx it reports kind 1 and
// may offer the companions, with kZbx it does neither. kAlvend and kPellix are used for the
// alerting and the outbreak product being installed already.
const Text kVhx = u"{7A4D0F52-3C1B-4E8A-9B21-5D6E7F801A01}";
const Text kZbx = u"{7A4D0F52-3C1B-4E8A-9B21-5D6E7F801A02}";
const Text kAlvend = u"{7A4D0F52-3C1B-4E8A-9B21-5D6E7F801A03}";
const Text kPellix = u"{7A4D0F52-3C1B-4E8A-9B21-5D6E7F801A04}";

std::string U8(const Text& t) {
    return plutf::Utf8FromUtf16(t);
}

// Widens byte by byte, so it is right for ASCII text only, which is enough for the temporary
// folder's path and the names used here.
Text W(const std::string& s) {
    return Text(s.begin(), s.end());
}

// Joins a real temporary folder, which holds setup.ini, with fakes for everything else. The fakes
// belong to the fixture and outlive one launcher, so a test that starts a second launcher or loops
// over cases must reset those whose records it counts.
class LauncherFlowTest : public ::testing::Test {
  protected:
    // Rewrites the whole file each time. The first text lands in the [Setup] section and must end
    // with a line break when a second one follows, since that one starts with its own section
    // header.
    void WriteIni(const std::string& setup, const std::string& more = "") {
        std::ofstream(dir_ / "setup.ini") << "[Setup]\n" << setup << more;
    }
    // Replaces the launcher of an earlier call, so a reference returned before is dangling from
    // then on. The launcher's own path is the folder plus "\setup", which is what the resume and
    // run-once command lines are compared with.
    LauncherFlow& Flow(std::vector<Text> arguments = {}) {
        LauncherEnvironment env{Dir() + u"\\setup", Dir(), u"C:\\Temp", u"msiexec.exe", std::move(arguments)};
        flow_ = std::make_unique<LauncherFlow>(env, installer_, runner_, ui_, machine_);
        return *flow_;
    }
    Text Dir() { return W(dir_.Path()); }
    // Both companions on the medium.
    void Companions() {
        // The companions exist only in the fake machine, not on the disk, so resetting machine_
        // removes them again.
        machine_.files.insert(Dir() + u"\\Alvend\\Setup.exe");
        machine_.files.insert(Dir() + u"\\Outbreak.msi");
    }
    Text Log(const char16_t* file) { return Text(u"C:\\Temp\\KVG Logs\\") + file; }

    testsupport::TempDir dir_{"launcher"};
    FakeInstaller installer_;
    FakeRunner runner_;
    FakeUi ui_;
    FakeMachine machine_;
    std::unique_ptr<LauncherFlow> flow_;
};

// Each row goes from setup.ini to the one command line handed to msiexec. The rows differ in the
// product, the companions found and the user's choice, and the comparison is exact, down to blanks
// and doubled quotes.
TEST_F(LauncherFlowTest, ProductCommandLinesAsATable) {
    struct Case {
        const char* name;
        std::string ini;
        bool companions;
        bool uncheckAlerting;
        std::string expected; // after the package path
    } cases[] = {
        {"interactive, kind 1, both companions", "ProductCode=" + U8(kVhx) + "\nProductFile=Vhx.msi\n", true,
         false,
         " KVGPROP_SETALVENDREG=\"1\" KVGPROP_RUNCONFIGURATIONWIZARD=\"1\" KVGPROP_SETUPRESUME=\"\"\"<L>\"\" "
         "RESUME "
         "/A /O \""},
        {"only the outbreak product", "ProductCode=" + U8(kVhx) + "\nProductFile=Vhx.msi\n", true, true,
         " KVGPROP_RUNCONFIGURATIONWIZARD=\"1\" KVGPROP_SETUPRESUME=\"\"\"<L>\"\" RESUME /O \""},
        {"no companions on the medium", "ProductCode=" + U8(kVhx) + "\nProductFile=Vhx.msi\n", false, false,
         " KVGPROP_RUNCONFIGURATIONWIZARD=\"1\" KVGPROP_SETUPRESUME=\"\""},
        {"lower-case code, kind 2",
         "ProductCode={7a4d0f52-3c1b-4e8a-9b21-5d6e7f801a02}\nProductFile=Zbx.msi\n", true, false,
         " KVGPROP_SETUPRESUME=\"\""},
        {"UseProperties with quotes", "ProductCode=" + U8(kZbx) + "\nProductFile=Zbx.msi\nUseProperties=1\n",
         false, false, " SERVER=\"Srv1/Org1\" NOTE=\"say \"\"hi\"\"\" KVGPROP_SETUPRESUME=\"\""},
    };
    for (const Case& c : cases) {
        // The properties are in the file for every row, but reach the command line only in the row
        // with UseProperties=1. There the inner quotes are doubled: say "hi" becomes NOTE="say
        // ""hi""".
        WriteIni(c.ini, "[Properties]\n; a comment\nSERVER=Srv1/Org1\nNOTE=say \"hi\"\n");
        // Without these resets the companions of one row would still be there in the next, and the
        // run count below would add up over the rows.
        machine_ = {};
        runner_ = {};
        if (c.companions)
            Companions();
        LauncherFlow& flow = Flow();
        ASSERT_EQ(flow.Initialise().next, LauncherFlow::Next::ShowDialog) << c.name;
        // Plays the user clearing the box between the dialog and the start. The command line then
        // loses KVGPROP_SETALVENDREG and the /A switch, while /O stays for the outbreak product.
        if (c.uncheckAlerting)
            flow.alerting.checked = false;
        EXPECT_EQ(flow.StartInstallation(), 0) << c.name;
        ASSERT_EQ(runner_.calls.size(), 1u) << c.name;
        // Taken from the file name in the row's own text, so the row with the lower-case code
        // still expects Zbx.msi.
        const Text package = c.ini.find("Vhx") != std::string::npos ? u"Vhx.msi" : u"Zbx.msi";
        const Text log = Log(flow.Kind() == 1 ? u"vhx53inst.log" : u"zbx21inst.log");
        std::string expected =
            "/L* \"" + U8(log) + "\" /I  \"" + U8(Dir()) + "\\" + U8(package) + "\"" + c.expected;
        const std::string launcher = U8(Dir()) + "\\setup";
        // Puts the launcher's path, known only at run time, in place of each <L>. The loop ends
        // because the path itself holds no such mark.
        for (size_t at; (at = expected.find("<L>")) != std::string::npos;)
            expected.replace(at, 3, launcher);
        EXPECT_EQ(U8(runner_.calls[0].arguments), expected) << c.name;
        EXPECT_EQ(runner_.calls[0].program, u"msiexec.exe");
        EXPECT_FALSE(runner_.calls[0].wait) << "the installer is started, not waited for";
        EXPECT_EQ(machine_.folders.count(u"C:\\Temp\\KVG Logs"), 1u);
    }
}

// With Silent=1 no dialog is shown. The properties appear although UseProperties is not set,
// between /q and the launcher's own properties.
TEST_F(LauncherFlowTest, ASilentInstallAddsQuietAndThePropertiesAndStartsAtOnce) {
    WriteIni("Silent=1\nProductCode=" + U8(kVhx) + "\nProductFile=Vhx.msi\n", "[Properties]\nA=1\n");
    Companions();
    LauncherFlow& flow = Flow();
    EXPECT_EQ(flow.Initialise().next, LauncherFlow::Next::Start);
    EXPECT_TRUE(flow.hidden);
    EXPECT_EQ(flow.StartInstallation(), 0);
    ASSERT_EQ(runner_.calls.size(), 1u);
    const std::string args = U8(runner_.calls[0].arguments);
    const std::string tail =
        "\\Vhx.msi\" /q A=\"1\" KVGPROP_SETALVENDREG=\"1\" KVGPROP_RUNCONFIGURATIONWIZARD=\"1\" "
        "KVGPROP_SETUPRESUME=\"\"\"" +
        U8(Dir()) + "\\setup\"\" RESUME /A /O \"";
    // Only the end is compared. The min keeps the start position at 0 when the arguments are
    // shorter than the expected tail; a plain subtraction would wrap round and make substr throw.
    EXPECT_EQ(args.substr(args.size() - std::min(args.size(), tail.size())), tail);
}

TEST_F(LauncherFlowTest, AnInstalledProductIsUninstalledWithItsOutbreakProduct) {
    WriteIni("ProductCode=" + U8(kVhx) +
             "\nProductFile=Vhx.msi\nUninstallProduct=1\nOutbreakProductCode=" + U8(kPellix) + "\n");
    Companions();
    installer_.installed = {kVhx, kPellix};
    // Called with the run's index, from 0. Both products must be there at run 0 (2 - 0) and one at
    // run 1 (2 - 1), which proves the order, since each run removes its own product.
    runner_.onRun = [&](size_t i) {
        EXPECT_EQ(installer_.installed.size(), 2u - i) << "the second run comes after the first ended";
        installer_.installed.erase(i == 0 ? kVhx : kPellix);
    };
    LauncherFlow& flow = Flow();
    EXPECT_EQ(flow.Initialise().next, LauncherFlow::Next::Start);
    EXPECT_TRUE(flow.hidden);
    EXPECT_EQ(flow.StartInstallation(), 0);
    ASSERT_EQ(runner_.calls.size(), 2u);
    EXPECT_NE(U8(runner_.calls[0].arguments).find(" /X  \"" + U8(Dir()) + "\\Vhx.msi\""), std::string::npos);
    EXPECT_NE(U8(runner_.calls[0].arguments).find("KVGPROP_SETUPRESUME=\"\""), std::string::npos);
    EXPECT_EQ(U8(runner_.calls[1].arguments),
              "/L* \"" + U8(Log(u"InstVHXOB.log")) + "\" /X  \"" + U8(Dir()) + "\\Outbreak.msi\"");
    EXPECT_TRUE(runner_.calls[0].wait && runner_.calls[1].wait);

    // A failed first uninstall ends with its code and runs nothing more.
    installer_.installed = {kVhx, kPellix};
    // Also drops the onRun hook, so nothing is taken out of the installed set in this second half.
    runner_ = {};
    runner_.codes = {1603};
    LauncherFlow& again = Flow();
    again.Initialise();
    EXPECT_EQ(again.StartInstallation(), 1603);
    EXPECT_EQ(runner_.calls.size(), 1u);
}

// The runtime setup runs before the product's own. Only exit code 0 goes on to a second run; the
// other codes end the launcher with that same code. 1641 ends it without an error message, 1603
// with one, and -1 with one and a run-once entry.
TEST_F(LauncherFlowTest, TheRuntimeSetupsExitCodes) {
    struct Case {
        int code;
        int end;
        size_t errors;
        bool runOnce;
        size_t runs;
    } cases[] = {
        {1641, 1641, 0, false, 1},
        {-1, -1, 1, true, 1},
        {1603, 1603, 1, false, 1},
        {0, 0, 0, false, 2},
    };
    for (const Case& c : cases) {
        WriteIni("ProductCode=" + U8(kZbx) + "\nProductFile=Zbx.msi\nInstMSICmdLine=/q /norestart\n");
        machine_ = {};
        machine_.files.insert(Dir() + u"\\instmsiw.exe");
        // The old installer version together with instmsiw.exe on the medium is what makes the
        // launcher run the runtime setup first.
        installer_.version = 1;
        runner_ = {};
        ui_ = {};
        runner_.codes = {c.code};
        LauncherFlow& flow = Flow();
        ASSERT_EQ(flow.Initialise().next, LauncherFlow::Next::ShowDialog);
        EXPECT_EQ(flow.StartInstallation(), c.end) << c.code;
        EXPECT_EQ(ui_.errors.size(), c.errors) << c.code;
        EXPECT_EQ(machine_.values.size(), c.runOnce ? 1u : 0u) << c.code;
        ASSERT_EQ(runner_.calls.size(), c.runs) << c.code;
        EXPECT_EQ(runner_.calls[0].program, Dir() + u"\\instmsiw.exe");
        EXPECT_EQ(runner_.calls[0].arguments, u"/q /norestart");
        if (c.runOnce) {
            // The fake machine files a value under its key and name joined by "|". The program
            // path is quoted within the command, so a blank in it would not split it.
            EXPECT_EQ(
                machine_.values[u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce|KVGZBXVHX_I_RunOnce"],
                u"\"" + Dir() + u"\\setup\" /RunOnce");
        }
    }
}

// The machine is set up as in the runtime test, so without /RunOnce instmsiw.exe would run first.
// The switch also makes Initialise answer Start where the same file otherwise leads to the dialog.
TEST_F(LauncherFlowTest, StartedFromTheRunOnceEntry) {
    WriteIni("ProductCode=" + U8(kZbx) + "\nProductFile=Zbx.msi\n");
    machine_.files.insert(Dir() + u"\\instmsiw.exe");
    installer_.version = 1;
    LauncherFlow& flow = Flow({u"/RunOnce"});
    EXPECT_EQ(flow.Initialise().next, LauncherFlow::Next::Start);
    EXPECT_EQ(flow.StartInstallation(), 0);
    ASSERT_EQ(runner_.calls.size(), 1u) << "the installer check is skipped";
    EXPECT_EQ(runner_.calls[0].program, u"msiexec.exe");
    flow.EndSession();
    EXPECT_TRUE(machine_.values.empty()) << "the entry is not written again";
}

TEST_F(LauncherFlowTest, ResumeInstallsTheCompanionsByTheCheckedPaths) {
    WriteIni("ProductCode=" + U8(kVhx) + "\nProductFile=Vhx.msi\n");
    Companions();
    installer_.installed = {kVhx};
    // These are the switches that the install command line carries in KVGPROP_SETUPRESUME, here
    // handed over as separate arguments.
    LauncherFlow& flow = Flow({u"RESUME", u"/A", u"/O"});
    EXPECT_EQ(flow.Initialise().next, LauncherFlow::Next::Resume);
    EXPECT_TRUE(flow.hidden);
    EXPECT_EQ(flow.ResumeInstallation(), 0);
    // The order matters: first the alerting product's own setup program, then the outbreak package
    // through msiexec.
    ASSERT_EQ(runner_.calls.size(), 2u);
    EXPECT_EQ(runner_.calls[0].program, Dir() + u"\\Alvend\\Setup.exe") << "the program that was checked";
    EXPECT_EQ(runner_.calls[0].arguments, u"");
    EXPECT_EQ(U8(runner_.calls[1].arguments),
              "/L* \"" + U8(Log(u"InstVHXOB.log")) + "\" /I  \"" + U8(Dir()) + "\\Outbreak.msi\"");

    // An installed alerting product is not set up again; "/A" in a path is no switch.
    installer_.installed = {kVhx, kAlvend};
    runner_ = {};
    LauncherFlow& again = Flow({u"RESUME", u"/O"});
    again.Initialise();
    again.ResumeInstallation();
    ASSERT_EQ(runner_.calls.size(), 1u);
    EXPECT_EQ(runner_.calls[0].program, u"msiexec.exe");
    runner_ = {};
    // Switches are matched as whole arguments. This single one contains RESUME, /A and /O, yet the
    // outcome is a plain start and not Resume.
    LauncherFlow& pathOnly = Flow({u"/opt/A/RESUME/O"});
    EXPECT_EQ(pathOnly.Initialise().next, LauncherFlow::Next::Start) << "installed: runs on it";
}

TEST_F(LauncherFlowTest, AMissingIniOrAnUnknownProductEndsWithItsMessage) {
    // No setup.ini has been written yet, so Initialise must end with -1 and the built-in message,
    // as there is no file to take a text from.
    LauncherFlow& none = Flow();
    LauncherFlow::Outcome missing = none.Initialise();
    EXPECT_EQ(missing.next, LauncherFlow::Next::End);
    EXPECT_EQ(missing.endCode, -1);
    ASSERT_EQ(ui_.errors.size(), 1u);
    EXPECT_EQ(ui_.errors[0],
              u"Setup.exe was unable to load setup.ini. Setup.ini should be in the same location as "
              u"setup.exe");
    // The [UIStrings] entry replaces the message for an unknown product, which shows that the
    // file's texts are already in use when the product code is judged.
    WriteIni("ProductCode={00000000-0000-0000-0000-000000000000}\n",
             "[UIStrings]\nIDS_ERRMSG_INVALIDPRODUCT=Nope\n");
    LauncherFlow::Outcome unknown = Flow().Initialise();
    EXPECT_EQ(unknown.endCode, -2);
    // The fake keeps the message of the first launcher too, hence the last entry and not the
    // first.
    EXPECT_EQ(ui_.errors.back(), u"Nope");
}

// Both companions are on the medium, so it is the product alone that hides the choices. The two
// companion boxes must be unchecked as well as hidden, since a hidden but checked one could still
// count as chosen.
TEST_F(LauncherFlowTest, TheAntiSpamProductNeverOffersTheCompanions) {
    WriteIni("ProductCode=" + U8(kZbx) + "\nProductFile=Zbx.msi\n");
    Companions();
    LauncherFlow& flow = Flow();
    flow.Initialise();
    EXPECT_FALSE(flow.alerting.visible || flow.outbreak.visible || flow.wizard.visible);
    EXPECT_FALSE(flow.alerting.checked || flow.outbreak.checked);
}

} // namespace
} // namespace launcher
