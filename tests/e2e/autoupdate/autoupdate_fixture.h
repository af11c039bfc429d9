// The fixture of the auto-update task's end-to-end tests: a temporary server instance with the
// configuration manager, the update and log databases, the test's own key pair and packages.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>
#include "ConfigMgr/Include/CVH_CM_Interface.h"
#include "ConfigMgr/Include/CVH_CM_SlotFile.h"
#include "ConfigMgr/Include/CVH_UT_CMLogon.h"
#include "tools/nsffixture/fixture_writer.h"
#include "updatelibs/pkgsign/pkgsign.h"
#include "notesrt/attach.h"
#include "notesrt/init.h"
#include "notesrt/mq.h"
#include "notesrt/nsfdb.h"
#include "notesrt/nsfitem.h"
#include "notesrt/nsfnote.h"
#include "notesrt/nstatus.h"
#include "testsupport/attachments.h"
#include "testsupport/nsf_search.h"
#include "testsupport/server_instance.h"
#include "testsupport/temp_dir.h"

namespace autoupdate_e2e {

using namespace testsupport;
using namespace std::chrono_literals;

// Tests put this in front of the patterns they give to Wait. It holds no character that is special
// in a regular expression, so it can be joined unescaped.
inline constexpr const char kTask[] = "Talvex Auto-Update: ";

// Runs the update task under a temporary server and lets tests drive it by console commands or raw
// queue messages, then read the outcome from console lines, the slot file and the databases. SetUp
// reads the option members while it builds the instance, so a derived fixture has to set them in
// its constructor; a change made in the test body comes too late for the ini lines and fixtures.
class AutoUpdateE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        InstanceOptions options;
        options.binDir = TALVEX_BIN_DIR;
        options.quitTimeoutSeconds = 40;
        options.iniLines = {"TALVEX_COMMON_PATH=" TALVEX_BIN_DIR,
                            "TALVEX_DOMINO_PROGRAM_DIRECTORY=" TALVEX_BIN_DIR,
                            "TALVEX_DBDIRECTORY=talvex",
                            "TALVEX_VHX_CONFIGDB=vhxconfig.nsf",
                            "TALVEX_VHX_LOGDB=vhxlog.nsf",
                            "TALVEX_VHX_UPDATEDB=vhxupdate.nsf",
                            "TALVEX_CMLOGON_TIMEOUT=30",
                            "TALVEX_INSTALLED_PRODUCTS=" + m_strProducts,
                            "TALVEX_TEMP_DIRECTORY=" + m_Work.Path("temp"),
                            "TALVEX_VHX_ENGINE_PATH=" + m_Work.Path("engine")};
        options.iniLines.insert(options.iniLines.end(), m_ExtraIni.begin(), m_ExtraIni.end());
        if (m_lTimescale != 0)
            options.iniLines.push_back("TALVEX_AU_TEST_TIMESCALE=" + std::to_string(m_lTimescale));
        // The test's own key pair and packages.
        std::string keyError;
        // The pair is made even when m_bWithKey is false, so that MakePackage can still sign. Only
        // the ini line naming the public key is then left out, which lets a test offer a correctly
        // signed package to a task that has no key.
        ASSERT_TRUE(pkgsign::MakeKeyPair(pkgsign::KeyKind::Ed25519, 0, Package("package.pem"),
                                         Package("package.pub"), &keyError))
            << keyError;
        if (m_bWithKey)
            options.iniLines.push_back("TALVEX_AU_PUBLIC_KEY=" + Package("package.pub").string());
        m_pServer = std::make_unique<ServerInstance>(options);
        for (const char* pszName : {"nTalvexOAScan", "nTalvexODScan", "nTalvexReport"})
            m_pServer->AddProgram(pszName, TALVEX_TEST_BIN_DIR "/cmtask_child_standin");
        // The runtime takes the ini file as an argument of the form "=path". It wants writable
        // char pointers, hence the local array and the string's own buffer, which both outlive the
        // call.
        std::string arg = "=" + m_pServer->IniPath().string();
        char program[] = "e2e";
        std::vector<char*> argv = {program, arg.data()};
        ASSERT_EQ(NotesInitExtended(2, argv.data()), NOERROR);
        // Fixtures are written through the database API, so this has to follow the runtime's
        // initialisation, and it precedes Start so that the server's tasks find the documents in
        // place.
        std::vector<std::string> fixtures = {"names.json", "vhxconfig.json"};
        fixtures.insert(fixtures.end(), m_ExtraFixtures.begin(), m_ExtraFixtures.end());
        for (const std::string& fixture : fixtures) {
            std::string error;
            ASSERT_EQ(nsffixture::WriteFixtureFile(std::string(TALVEX_SOURCE_DIR "/data/fixtures/") + fixture,
                                                   &error),
                      NOERROR)
                << error;
        }
        ASSERT_EQ(NSFDbCreate("talvex/vhxlog.nsf", DBCLASS_NOTEFILE, FALSE), NOERROR);
        ASSERT_EQ(NSFDbCreate("talvex/vhxupdate.nsf", DBCLASS_NOTEFILE, FALSE), NOERROR);
        // A fatal assertion inside PrepareDocuments returns only from that method. The wrapper
        // makes it end SetUp as well, before a server is started on incomplete documents.
        ASSERT_NO_FATAL_FAILURE(PrepareDocuments());
        m_pServer->Start();
        ASSERT_EQ(m_File.Open(), NOERROR);
        // Command's result is the console position to search from, so a wait begun there is not
        // satisfied by older output. The manager must have reported its start before a test loads
        // the update task or logs on for a status.
        const size_t from = m_pServer->Command("load talvexconfig");
        ASSERT_TRUE(Wait("Talvex Configuration Manager: Started", from)) << m_pServer->ConsoleLog();
    }
    // This also runs after SetUp has failed, when m_pServer may still be null. The client goes
    // first, while the server and the configuration manager are still up.
    void TearDown() override {
        m_pClient.reset();
        if (m_pServer)
            m_pServer->Stop();
    }
    // Documents the configuration manager is to serve, written before it starts.
    virtual void PrepareDocuments() {}

    // The pattern is a regular expression, so literal brackets need escaping, as in
    // "\\[ENGINE\\]". With from left at 0 the whole console log counts, including lines of an
    // earlier load; a timeout of 0s only checks what is already there.
    bool Wait(const std::string& pattern, size_t from = 0, std::chrono::milliseconds timeout = 30s) {
        return m_pServer->WaitForLine(pattern, timeout, from).has_value();
    }
    // Returns the position before the load, not after "Started", so the caller can still look for
    // other lines of the same start, such as "Initialising". A failed start is recorded but does
    // not end the test.
    size_t LoadUpdate() {
        const size_t from = m_pServer->Command("load talvexupdate");
        EXPECT_TRUE(Wait(std::string(kTask) + "Started", from)) << m_pServer->ConsoleLog();
        return from;
    }
    WORD EntryStatus(WORD wEntry) {
        // The logon happens at the first call and the client is kept, so later status queries in
        // the same test reuse it.
        if (!m_pClient) {
            m_pClient = std::make_unique<CVH_CM_Interface>(&m_File);
            EXPECT_EQ(m_pClient->Logon(PROGID_DYNAMIC), NOERROR);
        }
        return m_pClient->GetTaskStatus(wEntry);
    }
    // A failed assertion here ends only this function, and the calling test goes on unless it
    // checks for fatal failures. The queue is opened without the create option, so the update task
    // has to be loaded first.
    static void Send(const std::vector<BYTE>& message) {
        MQHANDLE queue = NULLHANDLE;
        ASSERT_EQ(MQOpen("KVG$MQ_AU", 0, &queue), NOERROR);
        ASSERT_EQ(MQPut(queue, 0xFFFF, reinterpret_cast<const char*>(message.data()),
                        static_cast<WORD>(message.size()), 0),
                  NOERROR);
        MQClose(queue, 0);
    }
    // Lays out the request as a two-byte kind, low byte first (0x32, 0x01 is 0x132), then the note
    // id at offset 2. Size must be at least 6, or the copy runs past the vector; shorter messages
    // are made by building 6 bytes and resizing. On a little-endian machine UpdateRequest(0x1234,
    // 8) gives 32 01 34 12 00 00 00 00.
    static std::vector<BYTE> UpdateRequest(DWORD dwNoteID, size_t size) {
        std::vector<BYTE> message(size, 0);
        message[0] = 0x32;
        message[1] = 0x01;
        std::memcpy(message.data() + 2, &dwNoteID, sizeof dwNoteID);
        return message;
    }
    // The status lines of the update log's entries.
    // Or, with "LogAURunningStatus", each entry's state ("Completed", "Failed").
    std::vector<std::string> LogLines(const char* pszItem = nullptr) const {
        if (pszItem == nullptr)
            pszItem = m_strStatusItem.c_str();
        std::vector<std::string> lines;
        DBHANDLE hDb = NULLHANDLE;
        // A log that cannot be opened reads as one without lines, so a polling test simply tries
        // again.
        if (NSFDbOpen(m_strLogDb.c_str(), &hDb) != NOERROR)
            return lines;
        testsupport::ForEachDocument(hDb, [&](NOTEHANDLE hNote, NOTEID) {
            for (WORD i = 0; i < NSFItemGetTextListEntries(hNote, pszItem); ++i) {
                char szLine[400] = {};
                const WORD wLength = NSFItemGetTextListEntry(hNote, pszItem, i, szLine, sizeof szLine - 1);
                lines.emplace_back(szLine, wLength);
            }
            return true;
        });
        NSFDbClose(hDb);
        return lines;
    }
    struct Placeholder {
        std::string platform, version, kind;
        std::vector<std::string> files; // the extracted attachments' contents
    };
    // The placeholder documents of the update database, their attachments extracted.
    std::vector<Placeholder> Placeholders() {
        std::vector<Placeholder> found;
        DBHANDLE hDb = NULLHANDLE;
        if (NSFDbOpen("talvex/vhxupdate.nsf", &hDb) != NOERROR)
            return found;
        testsupport::ForEachDocument(hDb, [&](NOTEHANDLE hNote, NOTEID) {
            auto text = [&](const char* pszItem) {
                char sz[300] = {};
                // The item's text is fetched while the constructor's arguments are evaluated, so
                // the buffer is filled before the string copies it.
                return std::string(sz, NSFItemGetText(hNote, pszItem, sz, sizeof sz));
            };
            Placeholder placeholder{text("AU_Platform"), text("AU_Version"), text("AU_DatOrEngine"), {}};
            for (auto& [name, bytes] : testsupport::Attachments(hNote))
                placeholder.files.push_back(std::move(bytes));
            if (text("Form") == "(FilePlaceholder)")
                found.push_back(placeholder);
            return true;
        });
        NSFDbClose(hDb);
        return found;
    }
    static std::string Contents(const std::filesystem::path& path) {
        // Binary mode and stream-buffer iterators keep every byte, whitespace included. A file
        // that cannot be opened gives an empty string.
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::string LogText() const {
        std::string text;
        for (const std::string& line : LogLines())
            text += line + "\n";
        return text;
    }
    // Counts lines, not occurrences, and compares plain text where Wait uses a pattern. Each call
    // opens the log database anew, so it can be polled until the job has written its entries.
    size_t LogLinesWith(const std::string& text) const {
        size_t count = 0;
        for (const std::string& line : LogLines())
            count += line.find(text) != std::string::npos ? 1 : 0;
        return count;
    }

    std::filesystem::path Package(const std::string& name) const {
        return std::filesystem::path(m_Packages.Path()) / name;
    }
    void MakePackage(const std::string& name, bool bSign) {
        // The name is part of the content, so packages with different names differ in their bytes:
        // "dat-4310.zip" ends in that very name. The temporary stream closes at the end of the
        // statement, so the file is complete before it is signed.
        std::ofstream(Package(name), std::ios::binary) << "PK\x03\x04 package " << name;
        std::string error;
        if (bSign) {
            ASSERT_TRUE(pkgsign::SignFile(Package("package.pem"), Package(name), &error)) << error;
        }
    }

    bool m_bWithKey = true;
    std::string m_strProducts = "1"; // TALVEX_INSTALLED_PRODUCTS
    std::vector<std::string> m_ExtraIni;
    std::vector<std::string> m_ExtraFixtures;
    // SetUp creates only the default path. A fixture that names another database has to provide
    // it, for instance through m_ExtraFixtures or PrepareDocuments.
    std::string m_strLogDb = "talvex/vhxlog.nsf"; // where the update log's entries are read
    std::string m_strStatusItem = "LogAUStatus";
    std::string m_strStateItem = "LogAURunningStatus";
    // Zero leaves the timescale line out of the ini file altogether.
    LONG m_lTimescale = 0;
    // Members are destroyed in reverse order, so both directories, declared before the server,
    // outlive it.
    TempDir m_Work{"talvex-au-work"};
    TempDir m_Packages{"talvex-packages"};
    std::unique_ptr<ServerInstance> m_pServer;
    // Declared before m_pClient, which is given a pointer to it, so the client is destroyed first.
    CVH_CM_SlotFile m_File;
    std::unique_ptr<CVH_CM_Interface> m_pClient;
};

} // namespace autoupdate_e2e
