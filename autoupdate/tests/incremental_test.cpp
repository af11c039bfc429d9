// The incremental signature update through the transfer object, the real download library and the
// patch library stand-in, against DELTA.INI fixtures on the loopback FTP server: which patches are
// fetched and applied, the version reached (that of the last patch applied, which the patched
// scan.dat must show), and the statuses the job sees.  DELTA.INI and each patch need a signature
// of the site's key.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include "autoupdate/Include/CVH_AU_Settings.h"
#include "autoupdate/Include/CVH_AU_Transfer.h"
#include "updatelibs/coord/CVH_UT_AULog.h"
#include "updatelibs/coord/CVH_UT_BlockList.h"
#include "updatelibs/coord/CVH_UT_Crc32.h"
#include "base/diag/CVH_UT_MsgString.h"
#include "updatelibs/pkgsign/pkgsign.h"
#include "testsupport/ftp_server.h"
#include "testsupport/signature_packages.h"
#include "testsupport/temp_instance.h"
#include "codes/VH_Codes.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ScanDatVersion;

// One patch on the site: its name, base and target, and how it is served.
struct SitePatch {
    std::string name;
    uint32_t base;
    uint32_t target;
    bool bSigned = true;
    uint32_t scanDatVersion = 0; // when not 0, the version its scan.dat says in place of the target
};

// One row of the table: what the site offers and what the update must give. Status and updater
// code are separate, since a run can end with BLOCKLIST_DONE and still fail when the version does
// not check out. The two flags at the end have defaults, so that most rows can leave them out.
struct DeltaCase {
    const char* pszCase;
    std::string ini;
    std::vector<SitePatch> patches;
    STATUS expected;
    DWORD dwDeltaResult;
    std::string reached;              // the version given back ("" when none)
    // Not tied to success: a refused result can leave patched files behind, as in the row that
    // fails with 4312 here.
    uint32_t workVersion;             // scan.dat of the work directory afterwards (0: none)
    std::vector<std::string> applied; // files whose patched contents the work directory holds
    bool bSourceScanDat = true;
    bool bIniSigned = true;
};

// Builds a description for installed version 4310. Chain(5, 7, ...) writes 4310=5 and
// LatestIncremental=7, so patches 5, 6 and 7 are looked up in the resolver section. The validation
// lines come last, under their own heading; without them that section is empty.
std::string Chain(int first, int latest, const std::map<int, std::string>& resolver,
                  const std::string& validation = "") {
    std::string ini = "[Contents]\nCurrentVersion=4399\nLatestIncremental=" + std::to_string(latest) +
                      "\n[Multiple Patch Table]\n4310=" + std::to_string(first) +
                      "\n[Incremental Resolver]\n";
    for (const auto& [number, name] : resolver)
        ini += std::to_string(number) + "=" + name + "\n";
    return ini + "[Patch Validation]\n" + validation;
}

class IncrementalTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        // The private half signs the fixtures in Prepare; the public half is given to the code
        // under test through the instance settings below.
        ASSERT_TRUE(pkgsign::MakeKeyPair(pkgsign::KeyKind::Ed25519, 0, m_Dir.Path("site.pem"),
                                         m_Dir.Path("site.pub"), &error))
            << error;
        // The common path is where LibraryPath looks for UlkaLib.dll, so the library built for
        // these tests is the one loaded.
        m_pInstance = std::make_unique<testsupport::TempInstance>(testsupport::IniLines{
            {"TALVEX_COMMON_PATH", TALVEX_BIN_DIR}, {"TALVEX_AU_PUBLIC_KEY", m_Dir.Path("site.pub")}});
        fs::create_directories(m_Dir.Path("site/pub"));
        testsupport::FtpServerOptions options;
        options.root = m_Dir.Path("site");
        options.anonymous = true;
        m_pFtp = std::make_unique<testsupport::FtpTestServer>(options, m_Dir.Path(""));
        ASSERT_TRUE(m_pFtp->Running());
        m_Settings.strFtpServer = CVH_UT_String(m_pFtp->HostSetting().c_str());
        m_Settings.strFtpDirectory = CVH_UT_String("/pub/");
        m_Settings.bAnonymous = 1;
        m_Settings.strAnonymousPassword = CVH_UT_String("ops@example.test");
        m_pLog = std::make_unique<CVH_UT_AULog>(&m_Messages);
        m_pTransfer = std::make_unique<CVH_AU_Transfer>(m_pLog.get(), &m_dwStop, m_Waits);
        m_pTransfer->SetPatchLibrary(TALVEX_BIN_DIR "/PATCHWELL.DLL");
    }
    // The transfer object goes first, while the server its library talks to is still running.
    void TearDown() override {
        m_pTransfer.reset();
        m_pFtp.reset();
    }

    std::string Site(const std::string& name) const { return m_Dir.Path("site/pub/" + name); }
    // A file that is missing gives an empty string, which then fails the comparison.
    static std::string Contents(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The site, the installed files (scan.dat of 4310) and an empty work directory for one case.
    void Prepare(const DeltaCase& c) {
        // All three directories start empty, since patched files left in the work directory by the
        // case before could make a failing case look right.
        for (const char* pszDir : {"site/pub", "source", "work"}) {
            fs::remove_all(m_Dir.Path(pszDir));
            fs::create_directories(m_Dir.Path(pszDir));
        }
        if (c.bSourceScanDat)
            std::ofstream(m_Dir.Path("source/scan.dat"), std::ios::binary) << testsupport::ScanDatBytes(4310);
        // The patches replace names.dat, while keep.dat is in none of them and shows whether files
        // without a patch are carried over.
        std::ofstream(m_Dir.Path("source/names.dat"), std::ios::binary) << "names of 4310";
        std::ofstream(m_Dir.Path("source/keep.dat"), std::ios::binary) << "not patched";
        const fs::path key = m_Dir.Path("site.pem");
        for (const SitePatch& p : c.patches) {
            const uint32_t version = p.scanDatVersion != 0 ? p.scanDatVersion : p.target;
            // The text written to names.dat carries the patch's own name, so the result tells
            // which patch was applied last.
            testsupport::WriteSignaturePatch(Site(p.name), p.base, version,
                                             {{"names.dat", "names of " + p.name}}, key);
            // Unsigned: changed after it was signed, so that its signature no longer fits.
            if (!p.bSigned)
                testsupport::WriteSignaturePatch(Site(p.name), p.base, version, {{"names.dat", "forged"}},
                                                 {});
        }
        std::ofstream(Site("delta.ini")) << c.ini;
        testsupport::SignTestFile(key, Site("delta.ini"));
        // The lines are added after signing, so the signature beside the file no longer fits its
        // contents.
        if (!c.bIniSigned)
            std::ofstream(Site("delta.ini"), std::ios::app) << "[Single Patch Table]\n4310=pkgw4313.upd\n";
    }
    // Kind and platform are not set, because the incremental path reads nothing but the settings
    // from the request. The work path is passed with a closing slash.
    STATUS Update(CVH_UT_String* pstrVersion) {
        CVH_AU_FtpRequest request;
        request.pSettings = &m_Settings;
        return m_pTransfer->UpdateIncrementally(&request, CVH_UT_String(m_Dir.Path("source").c_str()),
                                                CVH_UT_String((m_Dir.Path("work") + "/").c_str()),
                                                pstrVersion);
    }
    // Computed over the patch file as served, which is what the validation table lists.
    DWORD Crc(const std::string& name) {
        CVH_UT_Crc32 crc;
        DWORD dw = 0;
        EXPECT_EQ(CVH_UT_Crc32::ComputeFile(&crc, Site(name).c_str(), &dw, 0), 0u);
        return dw;
    }

    testsupport::TempDir m_Dir{"au-incremental"};
    std::unique_ptr<testsupport::TempInstance> m_pInstance;
    std::unique_ptr<testsupport::FtpTestServer> m_pFtp;
    CVH_UT_MsgString m_Messages{VH_MSG_PROG_AU, TRUE, TRUE};
    std::unique_ptr<CVH_UT_AULog> m_pLog;
    std::atomic<DWORD> m_dwStop{0};
    CVH_AU_Transfer::Waits m_Waits{5, 60 * 1000, 10 * 1000, 60 * 1000};
    CVH_AU_UpdateSettings m_Settings;
    // Holds plain pointers to the log and the stop flag above, so it must be gone before they are.
    std::unique_ptr<CVH_AU_Transfer> m_pTransfer;
};

TEST_F(IncrementalTest, DeltaDescriptionsAreAppliedAsFarAsTheirPatchesGo) {
    // The tables disagree on purpose: the single table names pkgw4312.upd, the chain starts with
    // pkgw4311.upd. That case puts only the former on the site, so following the chain would fail.
    const std::string single = "[Contents]\nCurrentVersion=4312\nLatestIncremental=9\n"
                               "[Single Patch Table]\n4310=pkgw4312.upd\n[Multiple Patch Table]\n4310=5\n"
                               "[Incremental Resolver]\n5=pkgw4311.upd\n";
    const std::vector<SitePatch> three = {
        {"pkgw4311.upd", 4310, 4311}, {"pkgw4312.upd", 4311, 4312}, {"pkgw4313.upd", 4312, 4313}};
    // The numbers are positions in the chain, not versions: 5 leads from 4310 to 4311, 6 to 4312
    // and 7 to 4313.
    std::map<int, std::string> resolver = {{5, "pkgw4311.upd"}, {6, "pkgw4312.upd"}, {7, "pkgw4313.upd"}};
    std::map<int, std::string> long_chain;
    // 101 entries, one more than a chain may have, for versions 4311 to 4411.
    for (int i = 1; i <= 101; ++i)
        long_chain[i] = "pkgw" + std::to_string(4310 + i) + ".upd";
    // The rows turn on where a chain breaks. If the first patch is missing or does not fit, the
    // update fails and the work directory has no scan.dat. If a later one does, the update
    // succeeds with what came before: when the second patch is for base 4300, the version reached
    // is 4311, and the third, which needs 4312, is not applied.
    const std::vector<DeltaCase> cases = {
        {"single patch, whatever the other tables say",
         single,
         {{"pkgw4312.upd", 4310, 4312}},
         NOERROR,
         BLOCKLIST_DONE,
         "4312",
         4312,
         {"pkgw4312.upd"}},
        {"chain 5, 6, 7",
         Chain(5, 7, resolver),
         three,
         NOERROR,
         BLOCKLIST_DONE,
         "4313",
         4313,
         {"pkgw4313.upd"}},
        {"chain with its last entry missing",
         Chain(5, 7, {{5, "pkgw4311.upd"}, {6, "pkgw4312.upd"}}),
         three,
         NOERROR,
         BLOCKLIST_DONE,
         "4312",
         4312,
         {"pkgw4312.upd"}},
        {"no entry for the first patch",
         Chain(5, 7, {{6, "pkgw4312.upd"}}),
         three,
         VHERR_AU_INCREMENTAL_FAILED,
         BLOCKLIST_NO_PATCH_ENTRY,
         "",
         0,
         {}},
        {"no chain for the installed version",
         "[Contents]\nCurrentVersion=4399\nLatestIncremental=7\n[Multiple Patch Table]\n4300=5\n",
         three,
         VHERR_AU_INCREMENTAL_FAILED,
         BLOCKLIST_NO_CHAIN,
         "",
         0,
         {}},
        {"resolver past the latest: the one patch of that number",
         Chain(8, 7, {{8, "pkgw4311.upd"}}),
         three,
         NOERROR,
         BLOCKLIST_DONE,
         "4311",
         4311,
         {"pkgw4311.upd"}},
        {"a later patch for another base: the version reached stays",
         Chain(5, 7, resolver),
         {three[0], {"pkgw4312.upd", 4300, 4312}, three[2]},
         NOERROR,
         BLOCKLIST_DONE,
         "4311",
         4311,
         {"pkgw4311.upd"}},
        {"the first patch for another base",
         Chain(5, 7, resolver),
         {{"pkgw4311.upd", 4300, 4311}},
         VHERR_AU_INCREMENTAL_FAILED,
         BLOCKLIST_FIRST_NOT_APPLIED,
         "",
         0,
         {}},
        {"a chain over 100",
         Chain(1, 101, long_chain),
         three,
         VHERR_AU_INCREMENTAL_FAILED,
         BLOCKLIST_CHAIN_TOO_LONG,
         "",
         0,
         {}},
        {"no scan.dat",
         Chain(5, 7, resolver),
         three,
         VHERR_AU_INCREMENTAL_FAILED,
         BLOCKLIST_NO_VERSION,
         "",
         0,
         {},
         false},
        {"up to date",
         "[Contents]\nCurrentVersion=4310\n",
         three,
         VHERR_AU_NO_PACKAGE,
         BLOCKLIST_UP_TO_DATE,
         "",
         0,
         {}},
        {"DELTA.INI unsigned",
         Chain(5, 7, resolver),
         three,
         VHERR_AU_INCREMENTAL_FAILED,
         BLOCKLIST_NOT_SIGNED,
         "",
         0,
         {},
         true,
         false},
        {"a later patch unsigned",
         Chain(5, 7, resolver),
         {three[0], {"pkgw4312.upd", 4311, 4312, false}, three[2]},
         NOERROR,
         BLOCKLIST_DONE,
         "4311",
         4311,
         {"pkgw4311.upd"}},
        {"a patched scan.dat that does not show the version reached",
         Chain(5, 5, resolver),
         {{"pkgw4311.upd", 4310, 4311, true, 4312}},
         VHERR_AU_INCREMENTAL_FAILED,
         BLOCKLIST_DONE,
         "",
         4312,
         {}},
        {"a patch named otherwise: no version is known",
         Chain(5, 5, {{5, "patch-a.bin"}}),
         {{"patch-a.bin", 4310, 4311}},
         VHERR_AU_INCREMENTAL_FAILED,
         BLOCKLIST_DONE,
         "",
         4311,
         {}},
        {"a patch name that is a path",
         Chain(5, 5, {{5, "../pkgw4311.upd"}}),
         three,
         VHERR_AU_INCREMENTAL_FAILED,
         BLOCKLIST_NO_PATCH_ENTRY,
         "",
         0,
         {}},
    };
    for (const DeltaCase& c : cases) {
        SCOPED_TRACE(c.pszCase);
        ASSERT_NO_FATAL_FAILURE(Prepare(c));
        // A value no update gives, so that a failed run can be seen to leave the caller's string
        // alone.
        CVH_UT_String strVersion("none");
        EXPECT_EQ(Update(&strVersion), c.expected);
        EXPECT_EQ(m_pTransfer->LastDeltaResult(), c.dwDeltaResult);
        EXPECT_EQ(AU_Native(strVersion), c.expected == NOERROR ? c.reached : "none");
        EXPECT_EQ(ScanDatVersion(m_Dir.Path("work/scan.dat")), c.workVersion);
        // Each patch overwrites names.dat, so naming the last one applied is enough.
        for (const std::string& name : c.applied) {
            EXPECT_EQ(Contents(m_Dir.Path("work/names.dat")), "names of " + name);
            EXPECT_EQ(Contents(m_Dir.Path("work/keep.dat")), "not patched");
        }
        // Patching happens in the work directory, so the installed version is still 4310 after
        // success and failure alike.
        EXPECT_EQ(ScanDatVersion(m_Dir.Path("source/scan.dat")), c.bSourceScanDat ? 4310u : 0u)
            << "the installed files stay";
    }
}

// A CRC of DELTA.INI's validation table is still checked: on the single patch or the first of a
// chain nothing is applied; on a later one the patches before it are.
TEST_F(IncrementalTest, APatchWhoseCrcDiffersIsNotApplied) {
    const std::vector<SitePatch> three = {
        {"pkgw4311.upd", 4310, 4311}, {"pkgw4312.upd", 4311, 4312}, {"pkgw4313.upd", 4312, 4313}};
    std::map<int, std::string> resolver = {{5, "pkgw4311.upd"}, {6, "pkgw4312.upd"}, {7, "pkgw4313.upd"}};
    DeltaCase c{"", Chain(5, 7, resolver), three, NOERROR, BLOCKLIST_DONE, "", 0, {}};
    // This first preparation only puts the patches on the site so that their checksums can be
    // taken. The runs below write them again and rely on getting the same bytes.
    ASSERT_NO_FATAL_FAILURE(Prepare(c));
    const DWORD dwFirst = Crc("pkgw4311.upd"), dwSecond = Crc("pkgw4312.upd");

    // Flipping the lowest bit with ^ 1 gives a checksum that is certain to differ. Correct values
    // for the first two patches let the chain reach 4313, although the third has no entry; a wrong
    // first one stops everything, and a wrong second one leaves 4311. An entry of 0 does not hold
    // its patch back.
    struct {
        std::string validation;
        STATUS expected;
        DWORD dwResult;
        uint32_t workVersion;
    } runs[] = {
        {"pkgw4311.upd=" + std::to_string(dwFirst) + "\npkgw4312.upd=" + std::to_string(dwSecond) + "\n",
         NOERROR, BLOCKLIST_DONE, 4313},
        {"pkgw4311.upd=" + std::to_string(dwFirst ^ 1) + "\n", VHERR_AU_INCREMENTAL_FAILED,
         BLOCKLIST_CRC_DIFFERS, 0},
        {"pkgw4312.upd=" + std::to_string(dwSecond ^ 1) + "\n", NOERROR, BLOCKLIST_DONE, 4311},
        {"pkgw4311.upd=0\n", NOERROR, BLOCKLIST_DONE, 4313},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.validation);
        c.ini = Chain(5, 7, resolver, run.validation);
        ASSERT_NO_FATAL_FAILURE(Prepare(c));
        CVH_UT_String strVersion;
        EXPECT_EQ(Update(&strVersion), run.expected);
        EXPECT_EQ(m_pTransfer->LastDeltaResult(), run.dwResult);
        EXPECT_EQ(ScanDatVersion(m_Dir.Path("work/scan.dat")), run.workVersion);
    }
}

// A chain the patch list cannot hold is refused before any patch is fetched.
TEST_F(IncrementalTest, AChainOverAHundredFetchesNoPatch) {
    std::map<int, std::string> resolver;
    for (int i = 1; i <= 101; ++i)
        resolver[i] = "pkgw" + std::to_string(4310 + i) + ".upd";
    // Prepare uses only the site's part of this row; the zeros in the places of the expected
    // results are not looked at.
    DeltaCase c{"", Chain(1, 101, resolver), {{"pkgw4311.upd", 4310, 4311}}, 0, 0, "", 0, {}};
    ASSERT_NO_FATAL_FAILURE(Prepare(c));
    CVH_UT_String strVersion;
    EXPECT_EQ(Update(&strVersion), VHERR_AU_INCREMENTAL_FAILED);
    // Finding the request for delta.ini shows that the login and the first fetch worked, so the
    // absence of any .upd below comes from refusing the chain and not from a failed connection.
    EXPECT_NE(m_pFtp->CommandLog().find("RETR /pub/delta.ini"), std::string::npos) << m_pFtp->CommandLog();
    EXPECT_EQ(m_pFtp->CommandLog().find(".upd"), std::string::npos) << m_pFtp->CommandLog();
}

} // namespace
