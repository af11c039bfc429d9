// The package command's word forms, with the keyword texts of messages.drv.
#include <gtest/gtest.h>

#include <string>
#include <vector>
#include "autoupdate/Include/CVH_AU_Defs.h"
#include "autoupdate/Include/CVH_AU_PackageCommand.h"
#include "base/ipc/CVH_UT_MsgQueues.h"
#include "base/diag/CVH_UT_MsgString.h"
#include "testsupport/temp_instance.h"
#include "codes/VH_Codes.h"

namespace {

// Runs word lists through AU_ParsePackageCommand and compares the status, kind, platform, version
// and file that come back with a table. The fixture copies each list into a full-size word array
// and passes it on with a message object built inside a temporary instance. Native turns the
// result's strings into std::string for the comparison; it works on a copy because its argument is
// const, and a null pointer becomes an empty string.
std::string Native(const CVH_UT_String& str) {
    CVH_UT_String copy(str);
    const char* psz = copy.GetNative();
    return psz ? psz : "";
}

class PackageCommandTest : public ::testing::Test {
  protected:
    // The parser is told the array's full size, not the number of words, so a short command shows
    // only as empty strings at the end: three words leave array[3] empty, and that row expects a
    // refusal. The list may hold at most VH_MAX_CMD_WORDS words, because the loop writes one
    // element per word.
    STATUS Parse(const std::vector<std::string>& words, AU_PACKAGE_COMMAND* pCommand) {
        CVH_UT_String array[VH_MAX_CMD_WORDS];
        for (size_t i = 0; i < words.size(); ++i)
            array[i] = CVH_UT_String(words[i].c_str());
        return AU_ParsePackageCommand(&m_Messages, array, VH_MAX_CMD_WORDS, pCommand);
    }

    // Declared before m_Messages, so that its environment is in place when the messages are
    // constructed and outlives them.
    testsupport::TempInstance m_Instance{{{"TALVEX_COMMON_PATH", TALVEX_BIN_DIR}}};
    CVH_UT_MsgString m_Messages{VH_MSG_PROG_AU, TRUE, TRUE};
};

TEST_F(PackageCommandTest, WordForms) {
    struct Case {
        std::vector<std::string> words;
        STATUS status;
        WORD wKind;
        WORD wPlatform;
        const char* pszVersion;
        const char* pszFile;
    };
    // 1 + 247 + 8 characters make 256; with "/x" in front, the last row has 258. The string must
    // outlive the table, since a row keeps a pointer into it.
    const std::string longPath = "/" + std::string(247, 'p') + "/dat.zip"; // 256 characters
    const Case cases[] = {
        // Signature form: platform 1 or 2 only, any case of the words.
        {{"linux", "version", "4310", "/pkgs/dat-4310.zip"}, NOERROR, 7, 1, "4310", "/pkgs/dat-4310.zip"},
        {{"ZLinux", "VERSION", "4321", "dat-4321.tar"}, NOERROR, 7, 2, "4321", "dat-4321.tar"},
        {{"aix", "version", "4321", "dat-4321.tar"}, VHERR_AU_BAD_COMMAND, 0, 0, "", ""},
        // Engine form: the two keywords in either order, never platform 2.
        {{"aix", "engine", "version", "4321", "eaix4321.TAR"}, NOERROR, 8, 3, "4321", "eaix4321.TAR"},
        {{"linux", "version", "engine", "5100", "eng-5100.zip"}, NOERROR, 8, 1, "5100", "eng-5100.zip"},
        {{"hpux", "engine", "version", "1a2b", "x.tar"}, NOERROR, 8, 5, "1a2b", "x.tar"},
        {{"zlinux", "engine", "version", "4321", "e.tar"}, VHERR_AU_BAD_COMMAND, 0, 0, "", ""},
        {{"linux", "engine", "engine", "4321", "e.zip"}, VHERR_AU_BAD_COMMAND, 0, 0, "", ""},
        // Extensions by platform.
        {{"linux", "version", "4310", "dat-4310.tar"}, VHERR_AU_BAD_COMMAND, 0, 0, "", ""},
        {{"zlinux", "version", "4310", "dat-4310.zip"}, VHERR_AU_BAD_COMMAND, 0, 0, "", ""},
        {{"linux", "version", "4310", "dat-4310"}, VHERR_AU_BAD_COMMAND, 0, 0, "", ""},
        {{"linux", "version", "4310", "a.zip.bak"}, VHERR_AU_BAD_COMMAND, 0, 0, "", ""},
        // Versions of exactly four characters.
        {{"linux", "version", "431", "dat-431.zip"}, VHERR_AU_BAD_COMMAND, 0, 0, "", ""},
        {{"linux", "version", "43100", "dat.zip"}, VHERR_AU_BAD_COMMAND, 0, 0, "", ""},
        // Unknown platforms and keywords, wrong counts.
        {{"windows", "version", "4310", "dat.zip"}, VHERR_AU_BAD_COMMAND, 0, 0, "", ""},
        {{"linux", "versions", "4310", "dat.zip"}, VHERR_AU_BAD_COMMAND, 0, 0, "", ""},
        {{"linux", "version", "4310"}, VHERR_AU_BAD_COMMAND, 0, 0, "", ""},
        {{}, VHERR_AU_BAD_COMMAND, 0, 0, "", ""},
        // The request holds 256 characters of path, no more.
        {{"linux", "version", "4310", longPath}, NOERROR, 7, 1, "4310", longPath.c_str()},
        {{"linux", "version", "4310", "/x" + longPath}, VHERR_AU_BAD_COMMAND, 0, 0, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.words));
        // A fresh object for each row keeps the values of an accepted command out of the next row.
        // The refused rows depend on this, as they expect kind and platform 0 and two empty
        // strings besides the status.
        AU_PACKAGE_COMMAND command;
        ASSERT_EQ(Parse(c.words, &command), c.status);
        EXPECT_EQ(command.wKind, c.wKind);
        EXPECT_EQ(command.wPlatform, c.wPlatform);
        EXPECT_EQ(Native(command.strVersion), c.pszVersion);
        EXPECT_EQ(Native(command.strFile), c.pszFile);
    }
}

} // namespace
