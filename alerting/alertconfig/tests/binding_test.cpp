// Binding the platform libraries: where the platform directory comes from, the order of the places
// tried, and the codes of each failure.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include "alerting/alertconfig/src/config_keys.h"
#include "alerting/alertconfig/src/platform_binding.h"
#include "registry_fixture.h"
#include "testsupport/temp_dir.h"
#include "testsupport/win_instance.h"

namespace {

namespace fs = std::filesystem;
using alvtest::Narrow;

// Builds directory layouts out of symbolic links, binds the platform libraries against each one
// and compares the code, the path of the utility library and the two function tables. A table row
// names what the platform place, the TxPAL directory and the program's directory hold, and where
// KVG_DEBUGCORE and the registry value point. Registry and directories belong to objects made anew
// for each row, but the environment variable is shared by the process, so a row sets or clears it
// before binding and clears it afterwards. Text is widened character by character, which holds for
// ASCII paths only.
std::u16string Wide(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

// A directory holding the two libraries, each the full one or the copy lacking a name.
std::string LibraryDir(const std::string& root, const std::string& name, bool fullUtility, bool fullEvent) {
    std::string dir = root + "/" + name;
    fs::create_directories(dir);
    // A link is created rather than a copy, and creating one over an existing name throws, so a
    // directory name can be filled only once under the same root.
    fs::create_symlink(fullUtility ? PLATFORM_DIR "/KVUTILU.so" : PARTIAL_DIR "/utility/KVUTILU.so",
                       dir + "/KVUTILU.so");
    fs::create_symlink(fullEvent ? PLATFORM_DIR "/KVEventU.so" : PARTIAL_DIR "/event/KVEventU.so",
                       dir + "/KVEventU.so");
    // KVEventU loads its language libraries and helpers from its own directory.
    for (const char* beside : {"Res0901", "Res0701", "DirLookup.so", "kvEvtWin.so"})
        fs::create_symlink(std::string(PLATFORM_DIR "/") + beside, dir + "/" + beside);
    return dir;
}

TEST(BindingTest, PlacesAndCodes) {
    struct Case {
        const char* what;
        const char* debugCore;     // "" unset; "P" the platform place
        const char* platformValue; // nullptr: no platform key; "-": key without the value; "P": the place
        const char* platform;      // contents of the platform place: "full", "noutil", "noevent", ""
        const char* beside;        // ..\TxPAL beside the program's directory
        const char* program;       // the program's own directory
        // 3 means no platform key and 2 a key without the value, and both appear only when the two
        // other places hold no library either: with the value absent but a full program directory
        // the result is 0. Codes 11 and 14 end the search: a platform place that lacks a name
        // gives 11 even with two full directories after it.
        int code;
        const char* loadedFrom; // "P", "T" or "G" for the utility library
    } cases[] = {
        {"platform value", "", "P", "full", "", "", 0, "P"},
        {"trailing backslash", "", "P\\", "full", "", "", 0, "P"},
        {"debug core, no key", "P", nullptr, "full", "", "", 0, "P"},
        {"no key, TxPAL beside", "", nullptr, "", "full", "", 0, "T"},
        {"TxPAL before the program's directory", "", nullptr, "", "full", "noutil", 0, "T"},
        {"platform before the others", "", "P", "noutil", "full", "full", 11, ""},
        {"program's directory last", "", "-", "", "", "full", 0, "G"},
        {"no key, nothing", "", nullptr, "", "", "", 3, ""},
        {"no value, nothing", "", "-", "", "", "", 2, ""},
        {"not a directory", "", "P/none", "", "", "", 4, ""},
        {"utility lacks a name", "", "P", "noutil", "", "", 11, ""},
        {"event client lacks EnableAlternateRegistry", "", "P", "noevent", "", "", 14, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Rows that expect no platform key come after rows that wrote one, so they depend on a new
        // instance for each row.
        testsupport::WinInstance win;
        testsupport::TempDir temp("alvbind");
        std::string root = temp.Path();
        // Contents other than the three words give an empty directory that does exist, so the rows
        // with nothing in them test places that are present but hold no library.
        auto place = [&](const char* contents, const std::string& name) {
            std::string dir = root + "/" + name;
            if (std::string(contents) == "full")
                return LibraryDir(root, name, true, true);
            if (std::string(contents) == "noutil")
                return LibraryDir(root, name, false, true);
            if (std::string(contents) == "noevent")
                return LibraryDir(root, name, true, false);
            fs::create_directories(dir);
            return dir;
        };
        std::string platform = place(c.platform, "platform");
        place(c.beside, "TxPAL");
        std::string program = place(c.program, "prog");
        // Only a leading P is replaced, which lets a row append to the place: "P/none" becomes a
        // path below the platform directory that was never created, and "P\\" the directory with a
        // trailing backslash.
        auto expand = [&](std::string text) {
            if (!text.empty() && text[0] == 'P')
                text = platform + text.substr(1);
            return text;
        };
        if (*c.debugCore)
            setenv("KVG_DEBUGCORE", expand(c.debugCore).c_str(), 1);
        else
            unsetenv("KVG_DEBUGCORE");
        // This has to be tested before the general branch, which would store "-" as the path.
        // Writing another value creates the key while leaving the wanted one absent.
        if (c.platformValue && std::string(c.platformValue) == "-") {
            ASSERT_TRUE(alvtest::SetText(HKEY_LOCAL_MACHINE, alvcnfg::kPlatformKey, u"Other", u"x"));
        } else if (c.platformValue) {
            // The value carries the same name that Bind gets as its first argument below.
            ASSERT_TRUE(alvtest::SetText(HKEY_LOCAL_MACHINE, alvcnfg::kPlatformKey, u"ALV4.7",
                                         Wide(expand(c.platformValue))));
        }
        alvcnfg::PlatformLibraries libraries;
        EXPECT_EQ(libraries.Bind(u"ALV4.7", Wide(program)), c.code);
        // The TxPAL path is the program's directory with its last part replaced, so root/prog
        // leads to root\TxPAL. Rows that fail have an empty letter and fall through to the
        // program's directory, which is then not compared.
        std::string where = *c.loadedFrom == 'P'   ? platform
                            : *c.loadedFrom == 'T' ? root + "\\TxPAL"
                                                   : program;
        if (c.code == 0) {
            // The reported path ends in KVUTILU.DLL although the link in the directory is called
            // KVUTILU.so. For the row with the trailing backslash this also shows that the
            // separator is not doubled.
            EXPECT_EQ(Narrow(libraries.UtilityPath()), where + "\\KVUTILU.DLL");
            ASSERT_NE(libraries.Utility().UTIL_NameIsDevice, nullptr);
            // Calling through the table shows that the entry leads to a working function, which a
            // non-null pointer alone would not.
            EXPECT_TRUE(libraries.Utility().UTIL_NameIsDevice(reinterpret_cast<LPCWSTR>(u"LPT1")));
            EXPECT_NE(libraries.Events().SetAppID, nullptr);
        } else {
            // After a failure both tables are empty, also for code 14, where the utility library
            // was complete and only the event client lacked a name.
            EXPECT_EQ(libraries.Utility().UTIL_CmdLineInit, nullptr);
            EXPECT_EQ(libraries.Events().SendKVGEvent, nullptr);
        }
        unsetenv("KVG_DEBUGCORE");
    }
}

} // namespace
