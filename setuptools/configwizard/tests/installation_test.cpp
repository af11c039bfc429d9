// Discovery of the installation from the registry, the partition lists and the status texts.
#include "app/CCWInstallation.h"
#include "testsupport/machine_keys.h"
#include "testsupport/temp_dir.h"
#include "winrt/registry.h"

#include <gtest/gtest.h>
#include <cstring>
#include <fstream>
#include <map>

namespace {

using Values = std::map<std::string, std::string>;

// Covers how CCWInstallation learns about an installation and what it derives from that. Discovery
// reads registry values below a temporary root; the other tests fill the same lists from
// comma-separated text. Both routes end in a partition count and in directories and server names
// read by index, from which the configuration database path is built. A partition's notes.ini can
// replace the default database path. The setters depend on order, because each one sets the
// partition count anew. Status texts are checked separately, as they need no installation object.
TEST(InstallationTest, RegistryLayouts) {
    const std::string longValue(260, 'x');
    // Without a partition number the plain data directory and server values describe one server.
    // With a number, the numbered values are read instead: 1 still counts as unpartitioned, while
    // 0 is installed and partitioned with a count of 0. A gap, such as a second partition without
    // a server name, clears the installed flag and the count but keeps the entries read before it.
    struct Case {
        const char* what;
        Values values;
        bool installed, partitioned;
        int count;
        std::string dirs, servers;
    } cases[] = {
        {"single server",
         {{"Domino Directory", "/opt/d"},
          {"Notes Data Directory", "/data"},
          {"Installed Server", "CN=Srv1/O=Org1"}},
         true,
         false,
         1,
         "/data",
         "CN=Srv1/O=Org1"},
        {"no Domino directory",
         {{"Notes Data Directory", "/data"}, {"Installed Server", "S"}},
         false,
         false,
         0,
         "",
         ""},
        {"partitions 0",
         {{"Domino Directory", "/opt/d"}, {"Number Of Partitions", "0"}},
         true,
         true,
         0,
         "",
         ""},
        {"partitions 1",
         {{"Domino Directory", "/opt/d"},
          {"Number Of Partitions", "1"},
          {"Partition1", "/p1"},
          {"Partition Server Name1", "S1"}},
         true,
         false,
         1,
         "/p1",
         "S1"},
        {"partitions 2",
         {{"Domino Directory", "/opt/d"},
          {"Number Of Partitions", "2"},
          {"Partition1", "/p1"},
          {"Partition Server Name1", "S1"},
          {"Partition2", "/p2"},
          {"Partition Server Name2", "S2"}},
         true,
         true,
         2,
         "/p1, /p2",
         "S1, S2"},
        {"a missing partition server name",
         {{"Domino Directory", "/opt/d"},
          {"Number Of Partitions", "2"},
          {"Partition1", "/p1"},
          {"Partition Server Name1", "S1"},
          {"Partition2", "/p2"}},
         false,
         true,
         0,
         "/p1",
         "S1"},
        {"a value of 260 bytes",
         {{"Domino Directory", "/opt/d"}, {"Notes Data Directory", longValue}, {"Installed Server", "S"}},
         false,
         false,
         0,
         "",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir root;
        // Each row gets its own empty registry root, so values of an earlier row cannot complete a
        // later one. The root must be set before the values are written.
        WinRtSetRoot(root.Path().c_str());
        for (const auto& [name, value] : c.values)
            ASSERT_TRUE(testsupport::SetMachineString(kCWProductKey, name, value));
        CCWInstallation app;
        app.GetVorholtInstalledInformation();
        EXPECT_EQ(app.IsInstalled(), c.installed);
        EXPECT_EQ(app.IsPartitioned(), c.partitioned);
        EXPECT_EQ(app.PartitionCount(), c.count);
        EXPECT_EQ(app.GetDataDirectoriesText(), c.dirs);
        EXPECT_EQ(app.GetServerNamesText(), c.servers);
    }
}

TEST(InstallationTest, ListsFromTextAndThePathsOfAPartition) {
    CCWInstallation app;
    app.SetDominoDirectory("/opt/d");
    // The trailing comma adds no third directory, so index 2 is empty below even though the three
    // server names raise the count to 3.
    app.SetDataDirectories("/p1,/p2,");
    // Spaces after a comma are kept as part of the name, as " S3" shows.
    app.SetServerNames("S1,S2, S3");
    EXPECT_EQ(app.PartitionCount(), 3) << "the one called last decides";
    EXPECT_EQ(app.GetDataDirectory(1), "/p2");
    EXPECT_EQ(app.GetDataDirectory(2), "");
    EXPECT_EQ(app.GetServerName(2), " S3");
    EXPECT_EQ(app.GetServerName(3), "");
    EXPECT_EQ(app.GetConfigDatabasePath(0), "/p1\\Talvex\\VHX53_Config.nsf");
    EXPECT_EQ(app.GetDocumentSetFilePath(), "/opt/d\\vhxconfigwizard.cfg");
    app.SetDataDirectories("/one");
    EXPECT_FALSE(app.IsPartitioned());
    // With a single directory the index does not matter, so 5 still gives "/one".
    EXPECT_EQ(app.GetDataDirectory(5), "/one");

    EXPECT_FALSE(app.ShouldReplaceExisting()) << "no note id yet";
    app.SetExistingOnAccessNoteId(42);
    EXPECT_TRUE(app.ShouldReplaceExisting());
    app.SetReplaceExisting(false);
    EXPECT_FALSE(app.ShouldReplaceExisting());
}

TEST(InstallationTest, ErrorTexts) {
    char buffer[128];
    struct Case {
        STATUS status;
        const char* text;
    } cases[] = {
        {421, "Unable to obtain error text, code is 421 (1a5 hex)"},
        {0x3302, "Unable to open/read the configuration file."},
        {0x330B, "No AutoUpdate Engine and DAT document found to update!"},
        {0x330C, "Unknown error!"},
    };
    for (const auto& c : cases) {
        // The returned length leaves out the terminating null. A status without a text of its own,
        // such as 421, is printed in decimal and hex: 421 is 1a5.
        EXPECT_EQ(CCWInstallation::GetErrorText(c.status, buffer, sizeof buffer), std::strlen(c.text));
        EXPECT_STREQ(buffer, c.text);
    }
    // One byte has room only for the terminator, so the result is an empty string of length 0. The
    // 'z' proves that the byte was written.
    char one[1] = {'z'};
    EXPECT_EQ(CCWInstallation::GetErrorText(0x3302, one, 1), 0);
    EXPECT_EQ(one[0], '\0');
    // A null buffer or a size of 0 gives 0xFFFF, which keeps it apart from the valid length 0
    // above.
    EXPECT_EQ(CCWInstallation::GetErrorText(0x3302, nullptr, 10), 0xFFFF);
    EXPECT_EQ(CCWInstallation::GetErrorText(0x3302, buffer, 0), 0xFFFF);
}

} // namespace

namespace {

// A partition whose notes.ini names the configuration database gets that one, as the tasks open it.
TEST(InstallationTest, ThePartitionsNotesIniNamesItsConfigurationDatabase) {
    testsupport::TempDir named("cwini"), plain("cwini2");
    // The directory key is in lower case here and is still found. The CR LF line ends must not end
    // up in the values, or the path compared below would differ.
    std::ofstream(named.Path() + "/notes.ini")
        << "[Notes]\r\nDirectory=" << named.Path()
        << "\r\ntalvex_dbdirectory=talvex\r\nTALVEX_VHX_CONFIGDB=vhxconfig.nsf\r\n";
    // A key that is present but empty counts as not set, so the default path applies.
    std::ofstream(plain.Path() + "/notes.ini") << "[Notes]\nTALVEX_VHX_CONFIGDB=\n";
    CCWInstallation app;
    app.SetDataDirectories(named.Path() + "," + plain.Path());
    EXPECT_EQ(app.GetConfigDatabasePath(0), named.Path() + "\\talvex\\vhxconfig.nsf");
    EXPECT_EQ(app.GetConfigDatabasePath(1), plain.Path() + "\\Talvex\\VHX53_Config.nsf") << "an empty value";
}

} // namespace
