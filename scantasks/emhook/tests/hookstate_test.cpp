// The hook's state in one process: its settings, the databases and notes it leaves alone, the
// signed-message exemption, and the runtime's extended calls found by name or hidden.
#include <gtest/gtest.h>
#include <fstream>
#include <string>
#include "scantasks/emhook/CVH_EM_Hook.h"
#include "base/mime/CVH_UT_Mime.h"
#include "notesrt/attach.h"
#include "notesrt/init.h"
#include "notesrt/nsfnote.h"
#include "notesrt/osenv.h"
#include "tests/fixtures/nsf_fixture.h"
#include "winrt/kernel.h"
#include "winrt/libloader.h"

namespace {

// Gives each test the same database names and product mask "1" to start from; a test that needs
// other settings changes them before its hook reads them.
class HookStateTest : public nsftest::NsfTest {
  protected:
    void SetUp() override {
        NsfTest::SetUp();
        WinRtSetRoot((DataDir() + "/.win").c_str());
        OSSetEnvironmentVariable("TALVEX_DBDIRECTORY", "talvex");
        OSSetEnvironmentVariable("TALVEX_VHX_CONFIGDB", "vhxconfig.nsf");
        OSSetEnvironmentVariable("TALVEX_VHX_LOGDB", "vhxlog.nsf");
        OSSetEnvironmentVariable("TALVEX_ZBX_CONFIGDB", "zbxconfig.nsf");
        SetProducts("1");
    }
    static void SetProducts(const char* pszMask) {
        OSSetEnvironmentVariable("TALVEX_INSTALLED_PRODUCTS", pszMask);
    }
    // The name and settings must be in place before Startup runs. EXPECT is used because an ASSERT
    // cannot stand in a function that returns a value. The caller owns the hook.
    std::unique_ptr<CVH_EM_Hook> Start() {
        auto pHook = std::make_unique<CVH_EM_Hook>();
        pHook->SetProcessName("E2E");
        pHook->ReadSettings();
        EXPECT_TRUE(pHook->Startup());
        return pHook;
    }
    // Asks with null handles, so the answer rests on the two names alone. The canonical name
    // defaults to one that no case is about.
    BOOL Excluded(CVH_EM_Hook& hook, const std::string& strRelative, const char* pszCanonical = "x.nsf") {
        std::string strCanonical = pszCanonical;
        // A name with "!!" already carries its server and stays as it is; "log.nsf" becomes a path
        // under the data directory.
        std::string strExpanded =
            strRelative.find("!!") != std::string::npos ? strRelative : DataDir() + "/" + strRelative;
        return hook.IsExcludedNote(NULLHANDLE, 0, NULLHANDLE, strCanonical, strExpanded, EM_OP_OPEN);
    }
};

TEST_F(HookStateTest, SettingsOfReadsAndSentItems) {
    struct Case {
        const char* products;
        const char* reads;
        BOOL scanOnOpen;
    };
    // With mask "1" only "Y" and "1" switch scanning on open off; "yes" and "0" leave it on, as
    // does an unset value. With mask "2" it is off even where the reads setting would allow it.
    const Case cases[] = {{"1", nullptr, TRUE}, {"1", "Y", FALSE}, {"1", "1", FALSE},
                          {"1", "yes", TRUE},   {"1", "0", TRUE},  {"2", "0", FALSE}};
    for (const Case& c : cases) {
        SetProducts(c.products);
        OSSetEnvironmentVariable("TALVEX_VHX_EXCLUDE_READS", c.reads);
        // A fresh hook for each case, so no setting read earlier can carry over.
        CVH_EM_Hook hook;
        hook.ReadSettings();
        EXPECT_EQ(hook.ScanOnOpen(), c.scanOnOpen) << c.products << " " << (c.reads ? c.reads : "(unset)");
    }
    // Removed first, so the second half depends on the two sent-item settings only.
    OSSetEnvironmentVariable("TALVEX_VHX_EXCLUDE_READS", nullptr);
    OSSetEnvironmentVariable("TALVEX_VHX_EXCLUDE_SENT_ITEMS", "1");
    OSSetEnvironmentVariable("TALVEX_VHX_ADDITIONAL_SENT", "1");
    SetProducts("1");
    CVH_EM_Hook hook;
    hook.ReadSettings();
    EXPECT_FALSE(hook.ScanSentItems());
    EXPECT_TRUE(hook.AdditionalSent());
}

TEST_F(HookStateTest, ExcludedDatabases) {
    OSSetEnvironmentVariable("TALVEX_VHX_EXCLUDE_ADDN_DB", "skip.nsf, other.nsf");
    auto pHook = Start();
    struct Case {
        const char* path;
        BOOL excluded;
    };
    // The rows come largely in pairs that mark a border: log.nsf counts at the top of the data
    // directory but not in sub, .tmp counts but .tmp2 does not, and skip.nsf is matched without
    // regard to case but not in another directory. zbxconfig.nsf is not excluded, as mask "1"
    // lacks its product.
    const Case cases[] = {
        {"talvex/vhxconfig.nsf", TRUE},
        {"TALVEX/VHXLOG.NSF", TRUE},
        {"talvex/zbxconfig.nsf", FALSE},
        {"talvex/own.nsf", FALSE},
        {"log.nsf", TRUE},
        {"sub/log.nsf", FALSE},
        {"Srv2!!mail.nsf", TRUE},
        {"DATA.NCF", TRUE},
        {"temp.tmp", TRUE},
        {"x.dsk", TRUE},
        {"report.tmp2", FALSE},
        {"skip.nsf", TRUE},
        {"SKIP.NSF", TRUE},
        {"sub/skip.nsf", FALSE},
        {"mail/alice.nsf", FALSE},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Excluded(*pHook, c.path), c.excluded) << c.path;
    // Removed so that the second hook is judged by its product mask and not by the extra list.
    OSSetEnvironmentVariable("TALVEX_VHX_EXCLUDE_ADDN_DB", nullptr);

    // Anti-spam alone: only router mailboxes are looked at; its own databases are left alone.
    SetProducts("2");
    auto pSpam = Start();
    EXPECT_TRUE(Excluded(*pSpam, "mail/alice.nsf", "mail/alice.nsf"));
    EXPECT_FALSE(Excluded(*pSpam, "mail.box", "mail.box"));
    EXPECT_TRUE(Excluded(*pSpam, "talvex/zbxconfig.nsf", "talvex/zbxconfig.nsf"));
    // Here the two names differ on purpose: the expanded path is the antivirus log, yet the
    // canonical mail.box makes it a note to look at.
    EXPECT_FALSE(Excluded(*pSpam, "talvex/vhxlog.nsf", "mail.box"));
}

// The MIME part value of a message's top-level part.
void AddTopLevelPart(NOTEHANDLE hNote, const std::string& strHeaders) {
    // The item's value is this record followed directly by the header text. Both lengths are the
    // same because no body follows the headers, and both are WORDs, so the headers must stay below
    // 65536 bytes.
    VH_MIME_PART_REC rec{};
    rec.wVersion = 2;
    rec.cPartType = 2;
    rec.wByteCount = static_cast<WORD>(strHeaders.size());
    rec.wHeadersLen = static_cast<WORD>(strHeaders.size());
    const std::string value = std::string(reinterpret_cast<const char*>(&rec), sizeof rec) + strHeaders;
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ(NSFItemAppend(hNote, 0, "Body", 4, TYPE_MIME_PART, value.data(), DWORD(value.size())), NOERROR);
}

TEST_F(HookStateTest, OnlyAMessageThatIsItselfTheSMimeEntityIsExempt) {
    auto pHook = Start();
    DBHANDLE hDb = CreateDb("mail.box");
    {
        // The temporary streams close at the end of their statements, so both files are complete
        // on disk before a note attaches them.
        std::ofstream(DataDir() + "/smime.p7m") << "signed";
        std::ofstream(DataDir() + "/other.doc") << "other";
    }
    const std::string p7m = DataDir() + "/smime.p7m", other = DataDir() + "/other.doc";
    struct Case {
        const char* name;
        const char* nativeMime;
        const char* topLevel;
        bool withOther;
        WORD hostType;
        STATUS expected;
    };
    // Each refused case spoils one condition: another part beside the signed one, a plain
    // top-level type, the native MIME item at "0", or a host type other than HOST_STREAM. Both
    // pkcs7 spellings are accepted, with or without a name parameter.
    const Case cases[] = {
        {"enveloped", "1", "Content-Type: application/pkcs7-mime; name=smime.p7m\r\n\r\n", false, HOST_STREAM,
         EM_SIGNED_MIME},
        {"old type", "1", "Content-Type: application/x-pkcs7-mime\r\n\r\n", false, HOST_STREAM,
         EM_SIGNED_MIME},
        {"beside another", "1", "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n", true, HOST_STREAM,
         0},
        {"top level text", "1", "Content-Type: text/plain\r\n\r\n", false, HOST_STREAM, 0},
        {"not native MIME", "0", "Content-Type: application/pkcs7-mime\r\n\r\n", false, HOST_STREAM, 0},
        {"hidden host type", "1", "Content-Type: application/pkcs7-mime\r\n\r\n", false, 0, 0},
    };
    for (const Case& c : cases) {
        // Names the case in a failure message, as the cases share the same lines.
        SCOPED_TRACE(c.name);
        NOTEHANDLE hNote = NewNote(hDb);
        // MAXWORD makes the runtime take the text up to its terminating zero.
        NSFItemSetText(hNote, "$NoteHasNativeMime", c.nativeMime, MAXWORD);
        AddTopLevelPart(hNote, c.topLevel);
        // smime.p7m is attached in every case, so the attachment's name alone cannot earn the
        // exemption.
        ASSERT_EQ(NSFNoteAttachFile(hNote, "$FILE", 5, p7m.c_str(), "smime.p7m", c.hostType), NOERROR);
        if (c.withOther) {
            ASSERT_EQ(NSFNoteAttachFile(hNote, "$FILE", 5, other.c_str(), "other.doc", HOST_STREAM), NOERROR);
        }
        EXPECT_EQ(pHook->IsSignedMime(hNote), c.expected);
    }
}

TEST_F(HookStateTest, TheExtendedCallsAreFoundByNameUnlessHidden) {
    HMODULE hNotes = GetModuleHandleA("nnotes");
    ASSERT_NE(hNotes, nullptr);
    // The library is found without regard to case and with its extension.
    EXPECT_EQ(GetModuleHandleA("NNOTES.DLL"), hNotes);
    EXPECT_EQ(GetModuleHandleA("nosuchlibrary"), nullptr);
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(hNotes, "NSFNoteOpenExt")),
              reinterpret_cast<void*>(&NSFNoteOpenExt));
    EXPECT_NE(GetProcAddress(hNotes, "NAMELocateItem2"), nullptr);
    auto pHook = Start();
    // Start may have resolved the call already; calling it here makes the check independent of
    // that.
    pHook->ResolveNoteOpenExt();
    EXPECT_TRUE(pHook->HasNoteOpenExt());

    // Hiding works for the whole process. The checks from here on are EXPECTs, which do not leave
    // the test, so a failure still reaches the call that shows the names again.
    NotesHideExtendedCalls(TRUE);
    for (const char* pszName : {"NAMELocateItem2", "NSFNoteOpenExt", "NSFNoteExtractWithCallback"})
        EXPECT_EQ(GetProcAddress(hNotes, pszName), nullptr) << pszName;
    // The plain open call stays visible, so it is not the whole lookup that fails.
    EXPECT_NE(GetProcAddress(hNotes, "NSFNoteOpen"), nullptr);
    // Resolving again must drop the pointer found before, not keep it.
    pHook->ResolveNoteOpenExt();
    EXPECT_FALSE(pHook->HasNoteOpenExt());
    NotesHideExtendedCalls(FALSE);
}

// Gives an empty string when the log does not exist, so a comparison also works before the first
// line is written.
std::string ConsoleLog(const std::string& strDataDir) {
    std::ifstream in(strDataDir + "/console.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(HookStateTest, AFailedStartWritesTheFixedLineAnExcludedProcessNothing) {
    // Without the database directory the start fails, though the program itself is one the hook
    // serves.
    OSSetEnvironmentVariable("TALVEX_DBDIRECTORY", nullptr);
    CVH_EM_Hook::MainEntry("/opt/bin/nadminp");
    EXPECT_EQ(CVH_EM_Hook::Current(), nullptr);
    const std::string log = ConsoleLog(DataDir());
    EXPECT_NE(log.find(EM_START_FAILED), std::string::npos) << log;

    OSSetEnvironmentVariable("TALVEX_DBDIRECTORY", "talvex");
    CVH_EM_Hook::MainEntry("/opt/bin/nrouter");
    EXPECT_EQ(CVH_EM_Hook::Current(), nullptr);
    // Current is null after a failed start too; only the unchanged log shows that the router was
    // passed over and not tried.
    EXPECT_EQ(ConsoleLog(DataDir()), log);

    // Served, ended, and started again in the same process.
    for (int i = 0; i < 2; ++i) {
        // The second round shows that TerminateUsage leaves nothing behind that would stop a new
        // start in the same process.
        CVH_EM_Hook::MainEntry("/opt/bin/nadminp");
        ASSERT_NE(CVH_EM_Hook::Current(), nullptr);
        EXPECT_EQ(CVH_EM_Hook::Current()->ProcessName(), "NADMINP");
        CVH_EM_Hook::TerminateUsage();
        EXPECT_EQ(CVH_EM_Hook::Current(), nullptr);
    }
    // Successful starts and ends add nothing to the console either.
    EXPECT_EQ(ConsoleLog(DataDir()), log);
}

TEST_F(HookStateTest, ASecondStartAfterTheEndFindsNoRegistrationsLeft) {
    auto pHook = Start();
    ASSERT_TRUE(pHook->RegisterHooks());
    // The hook object lives on to the end of the test, so it is Shutdown and not the destructor
    // that must take the registrations away.
    pHook->Shutdown();
    EXPECT_TRUE(pHook->IsTerminated());
    // Saves in this process run no callback of the ended hook.
    DBHANDLE hDb = CreateDb("mail.box");
    NOTEHANDLE hNote = NewNote(hDb);
    ASSERT_EQ(NSFNoteUpdate(hNote, 0), NOERROR);
    // A mailbox note saved without a RoutingState item shows that no callback touched it.
    EXPECT_FALSE(NSFItemIsPresent(hNote, "RoutingState", 0));
}

} // namespace
