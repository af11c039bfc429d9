// A signed 64 MB signature package installed through the update pass, with no scanner running:
// signature check, unpacking through the archive libraries, the copies into the engine directory,
// the package directory's cleanup.  In the same run: unzip -o -q of the package and cp of its
// files into a fresh engine directory.  The two alternate, best of three each; prints both times,
// the pass's steps and the ratio.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include "autoupdate/Include/CVH_AU_InstallCopy.h"
#include "autoupdate/Include/CVH_AU_InstallPass.h"
#include "autoupdate/Include/CVH_AU_PackageCheck.h"
#include "autoupdate/Include/CVH_AU_PackageStore.h"
#include "avengine/CVH_UT_ArchiveLib.h"
#include "notesrt/init.h"
#include "perf_line.h"
#include "updatelibs/pkgsign/pkgsign.h"
#include "codes/VH_Codes.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Works on a steady clock, so a change of the system time during a run does not distort the
// result.
double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Signature-like data: repeated records with varying fields, so that it compresses as DAT files do.
void WriteDat(const fs::path& path, size_t uBytes, unsigned seed) {
    std::ofstream out(path, std::ios::binary);
    std::string record(64, '\0');
    // Writes whole 64-byte records, so the file has exactly uBytes bytes when that is a multiple
    // of 64: 16 MB makes 262144 records.
    for (size_t written = 0; written < uBytes; written += record.size()) {
        // The first 16 bytes come from a linear congruential generator whose seed carries on from
        // record to record, so they vary; the other 48 are letters fixed by position, starting
        // with Q at index 16. The unsigned seed wraps on overflow, which is well defined.
        for (size_t i = 0; i < record.size(); ++i)
            record[i] = static_cast<char>(i < 16 ? ((seed = seed * 1103515245 + 12345) >> 16) : 'A' + i % 26);
        out.write(record.data(), static_cast<std::streamsize>(record.size()));
    }
}

// The pass's real steps on the package; with no scanner running there is nobody to pause, no
// version to record and no rollback.
class BenchSteps : public CVH_AU_InstallSteps {
  public:
    // Keeps the archive pointer without owning it, so the archive has to outlive this object and
    // be loaded before the pass starts. The strings are copied.
    BenchSteps(CVH_UT_ArchiveLib* pArchive, const std::string& strDest, const std::string& strEngine,
               const std::string& strPackage)
        : m_pArchive(pArchive), m_strDest(strDest.c_str()), m_strEngine(strEngine.c_str()),
          m_strPackage(strPackage) {}

    STATUS VerifyPackage() override {
        const auto start = Clock::now();
        const STATUS status = AU_CheckPackage(m_strPackage);
        m_dVerify = Seconds(start);
        return status;
    }
    // Takes no target directory, while Install reads its files from m_strDest; the two agree
    // because main places the package in that same directory.
    STATUS Unpack(CVH_UT_String* pstrFiles) override {
        const auto start = Clock::now();
        const STATUS status = m_pArchive->ExtractAll(CVH_UT_String(m_strPackage.c_str()), pstrFiles);
        m_dUnpack = Seconds(start);
        return status;
    }
    STATUS Pause() override { return NOERROR; }
    // The request holds pointers to two members and to the caller's list, so it is valid just for
    // the duration of this call. Filling it is left out of the measured time.
    STATUS Install(const CVH_UT_String& strFiles) override {
        CVH_AU_InstallRequest request;
        request.wKind = 1;
        request.pstrSource = &m_strDest;
        request.pstrTarget = &m_strEngine;
        request.pstrFiles = &strFiles;
        const auto start = Clock::now();
        const STATUS status = AU_InstallFiles(nullptr, request);
        m_dInstall = Seconds(start);
        return status;
    }
    STATUS Resume(DWORD) override { return NOERROR; }
    void RunProgram(bool) override {}
    void CloseControlQueues() override {}
    STATUS RecordVersions() override { return NOERROR; }
    void RequestQuarantineRescan() override {}
    // Goes to stderr, which keeps the result lines on stdout free of it.
    void ReportFailure(STATUS wMessage) override { std::fprintf(stderr, "failure %x\n", wMessage); }
    void CleanPackageDirectory() override {
        const auto start = Clock::now();
        AU_CleanPackageDirectory(m_strDest);
        m_dClean = Seconds(start);
    }
    void SetLogStatus(WORD) override {}
    void SetStatusText(WORD) override {}
    bool Stopped() override { return false; }
    // There is no earlier package to go back to here, so a rollback answers with an error code
    // instead of doing work.
    STATUS Rollback() override { return VHERR_AU_NO_STORED_PACKAGE; }

    // Seconds spent in the four timed steps; a step that did not run leaves its zero. Public
    // because main copies them out of the fastest round.
    double m_dVerify = 0, m_dUnpack = 0, m_dInstall = 0, m_dClean = 0;

  private:
    CVH_UT_ArchiveLib* m_pArchive;
    const CVH_UT_String m_strDest, m_strEngine;
    const std::string m_strPackage;
};

} // namespace

int main() {
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/installbench-XXXXXX";
    const std::string dir = mkdtemp(pattern);
    for (const char* pszSub : {"build", "dest", "engine", "tools", "unzipped", "engine2"})
        fs::create_directories(dir + "/" + pszSub);
    // The temporary stream closes at the end of the statement, so the ini file is complete before
    // NotesInitExtended reads it. The public key it names is written a few lines further down.
    std::ofstream(dir + "/notes.ini") << "[Notes]\nDirectory=" << dir << "\nServerName=CN=Bench/O=Org\n"
                                      << "TALVEX_COMMON_PATH=" << TALVEX_BIN_DIR << "\n"
                                      << "TALVEX_AU_PUBLIC_KEY=" << dir << "/key.pub\n";
    // A first argument of an equals sign and a path tells the Notes runtime which ini file to use.
    std::string arg = "=" + dir + "/notes.ini";
    char program[] = "bench";
    char* argv[] = {program, arg.data(), nullptr};
    std::string error;
    // The key pair is made only if the runtime started, because || stops at the first failure.
    if (NotesInitExtended(2, argv) != NOERROR ||
        !pkgsign::MakeKeyPair(pkgsign::KeyKind::Ed25519, 0, dir + "/key.pem", dir + "/key.pub", &error)) {
        std::fprintf(stderr, "set-up failed %s\n", error.c_str());
        return 1;
    }
    std::string strList;
    // Four files of 16 MB make the 64 MB. The seeds 7 to 10 give them different contents, and the
    // list ends up as sig0.dat/sig1.dat/sig2.dat/sig3.dat/ with a slash after the last name too.
    for (int i = 0; i < 4; ++i) {
        const std::string name = "sig" + std::to_string(i) + ".dat";
        WriteDat(dir + "/build/" + name, 16u << 20, 7 + i);
        strList += name + "/";
    }
    CVH_UT_ArchiveLib archive;
    CVH_UT_String strPackage;
    // Load has to come first, since the package is written through the loaded libraries; || keeps
    // that order and skips the packaging when loading fails.
    if (archive.Load() != NOERROR ||
        archive.CreateDatPackage(CVH_UT_String((dir + "/build/").c_str()), CVH_UT_String("4312"),
                                 CVH_UT_String(strList.c_str()), &strPackage) != NOERROR) {
        std::fprintf(stderr, "the package could not be written\n");
        return 1;
    }
    const std::string package = dir + "/dest/dat-4312.zip";
    fs::copy_file(dir + "/build/dat-4312.zip", package);
    // The copy in dest is the one signed, so this has to happen before the directory is duplicated
    // into tools and kept.
    if (!pkgsign::SignFile(dir + "/key.pem", package, &error)) {
        std::fprintf(stderr, "signing failed %s\n", error.c_str());
        return 1;
    }

    // The tools get a copy, and each round of the pass its own: the pass's cleanup removes the package.
    const std::string copy = dir + "/tools/dat-4312.zip";
    fs::copy_file(package, copy);
    fs::create_directories(dir + "/kept");
    // Takes whatever is in dest after signing and not just the zip, so that a file the signing
    // step put beside it would come back in each round as well.
    for (const auto& entry : fs::directory_iterator(dir + "/dest"))
        fs::copy_file(entry.path(), dir + "/kept/" + entry.path().filename().string());
    const double dZipped = static_cast<double>(fs::file_size(package)) / (1 << 20);

    // The two alternate, best of three each: the machine is shared.
    double dInstall = 1e9, dTools = 1e9;
    // Never run; it just holds the step times of the fastest round for the final print.
    BenchSteps best(&archive, dir + "/dest/", dir + "/engine/", package);
    for (int round = 0; round < 3; ++round) {
        // The previous round's cleanup removed the package, so dest is filled again from kept
        // before the clock starts.
        for (const auto& entry : fs::directory_iterator(dir + "/kept"))
            fs::copy_file(entry.path(), dir + "/dest/" + entry.path().filename().string(),
                          fs::copy_options::overwrite_existing);
        // Both sides start from empty directories; otherwise later rounds would overwrite existing
        // files and measure something else than the first.
        fs::remove_all(dir + "/engine");
        fs::remove_all(dir + "/unzipped");
        fs::remove_all(dir + "/engine2");
        for (const char* pszSub : {"engine", "unzipped", "engine2"})
            fs::create_directories(dir + "/" + pszSub);

        auto start = Clock::now();
        BenchSteps steps(&archive, dir + "/dest/", dir + "/engine/", package);
        if (AU_RunInstallPass(steps, false, false) != NOERROR) {
            std::fprintf(stderr, "the installation failed\n");
            return 1;
        }
        const double dPass = Seconds(start);
        // The step times are taken together with the total from the same round, so the printed
        // steps belong to the printed pass time and are not a mix of separate minima.
        if (dPass < dInstall) {
            dInstall = dPass;
            best.m_dVerify = steps.m_dVerify;
            best.m_dUnpack = steps.m_dUnpack;
            best.m_dInstall = steps.m_dInstall;
            best.m_dClean = steps.m_dClean;
        }

        start = Clock::now();
        // The && makes a failed unzip fail the whole command. The time includes starting the shell
        // and both tools.
        const std::string command = "unzip -o -q " + copy + " -d " + dir + "/unzipped && cp " + dir +
                                    "/unzipped/*.dat " + dir + "/engine2/";
        if (std::system(command.c_str()) != 0)
            return 1;
        dTools = std::min(dTools, Seconds(start));
        // Outside both timings: a round counts only if the two engine directories hold the four
        // files with equal sizes.
        for (int i = 0; i < 4; ++i) {
            const std::string name = "/sig" + std::to_string(i) + ".dat";
            if (fs::file_size(dir + "/engine" + name) != fs::file_size(dir + "/engine2" + name))
                return 1;
        }
    }
    // The library is released before the runtime ends, and the directory with the ini file goes
    // last.
    archive.Unload();
    NotesTerm();
    fs::remove_all(dir);
    std::printf(
        "64 MB package (%.1f MB zipped), best of 3: the pass (verify, unpack, install, clean) %.3f s; "
        "unzip + cp %.3f s; ratio %.2f\n",
        dZipped, dInstall, dTools, dInstall / dTools);
    std::printf("  the pass's steps: verify %.3f s, unpack %.3f s, install %.3f s, clean %.3f s\n",
                best.m_dVerify, best.m_dUnpack, best.m_dInstall, best.m_dClean);
    // The tools' time is passed as the baseline; the aim is for the pass to take at most half of
    // it.
    benchperf::PrintPerf("install.64mb_vs_unzip_cp", dInstall, "s", dTools, "<=0.5");
    return 0;
}
