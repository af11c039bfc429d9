// The installer's words as the launcher's command lines give them.
#include <gtest/gtest.h>

#include "installer/msiexec_args.h"

namespace {

using installer::InstallerCommand;

// Sends a table of word lists through ParseInstallerCommand and compares the parsed fields, or for
// refused rows checks that a reason was given. Accepted rows cover a lower-case switch, a
// backslash in the package path and property values that are quoted or empty. Refused rows cover a
// second /I, a missing operand, no action and an unknown word.
TEST(MsiexecArgsTest, WordsAsATable) {
    struct Case {
        std::vector<const char*> words;
        // Where this is false, the fields after it are only fillers and are not compared.
        bool ok;
        InstallerCommand::Action action;
        std::string package, log;
        bool quiet;
        std::map<std::string, std::string> properties;
    } cases[] = {
        {{"/L*", "/tmp/l.log", "/I", "/m\\p.msi"},
         true,
         InstallerCommand::Action::Install,
         "/m/p.msi",
         "/tmp/l.log",
         false,
         {}},
        {{"/x", "/m/p.msi", "/q", "A=1", "B=x \"y\" z", "C="},
         true,
         InstallerCommand::Action::Remove,
         "/m/p.msi",
         "",
         true,
         {{"A", "1"}, {"B", "x \"y\" z"}, {"C", ""}}},
        {{"/I", "/m/p.msi", "/I", "/m/q.msi"}, false, {}, "", "", false, {}},
        {{"/L*"}, false, {}, "", "", false, {}},
        {{"/q"}, false, {}, "", "", false, {}},
        {{"/I", "/m/p.msi", "/Z"}, false, {}, "", "", false, {}},
    };
    for (const Case& c : cases) {
        // The parser starts at index 1, so a program name must come first.
        std::vector<const char*> argv = {"msiexec"};
        argv.insert(argv.end(), c.words.begin(), c.words.end());
        std::string error;
        auto command = installer::ParseInstallerCommand(static_cast<int>(argv.size()), argv.data(), &error);
        // Stops the test at a mismatch, because the checks below read through the command.
        ASSERT_EQ(command.has_value(), c.ok) << c.words.size() << " " << error;
        if (!command) {
            EXPECT_FALSE(error.empty());
            continue;
        }
        EXPECT_EQ(command->action, c.action);
        EXPECT_EQ(command->package, c.package);
        EXPECT_EQ(command->log, c.log);
        EXPECT_EQ(command->quiet, c.quiet);
        EXPECT_EQ(command->properties, c.properties);
    }
}

} // namespace
