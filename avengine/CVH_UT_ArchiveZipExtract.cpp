// Unpacking the members of a zip archive on several threads.  Inflating took three quarters of an
// installation, one member after another; a zip's members can be reached each on its own.  Every
// member is unpacked into a file of its own beside the targets, and those files then take their
// names in the archive's order, so that the directory ends as one walk would leave it, a failure
// included (what came before it stays, nothing after it is there).
#include "CVH_UT_ArchiveLib.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/diag/vhDebug.h"
#include "winrt/fileapi.h"
#include "codes/VH_Codes.h"

namespace {

constexpr unsigned kMaxWorkers = 4;

struct PlannedMember {
    uint32_t dwIndex = 0;
    CVH_UT_String strFile; // its flat name
    std::string strTemp;   // native path of the file it is unpacked into first
    bool bUnpacked = false;
};

std::string PosixPath(std::string strPath) {
    std::replace(strPath.begin(), strPath.end(), '\\', '/');
    return strPath;
}

} // namespace

BOOL CVH_UT_ArchiveLib::IsZip(const char* pszArchive) {
    const int fd = ::open(PosixPath(pszArchive).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return FALSE;
    char head[4] = {};
    const bool bZip = ::read(fd, head, sizeof head) == 4 && std::memcmp(head, "PK\x03\x04", 4) == 0;
    ::close(fd);
    return bZip;
}

STATUS CVH_UT_ArchiveLib::ExtractZipMembers(TXARC_CONTEXT* pContext, TXARC_ENTRY* pEntry,
                                            const CVH_UT_String& strArchive,
                                            const CVH_UT_String& strTargetDirectory,
                                            CVH_UT_String* pstrFiles) {
    CVH_UT_String strNativeArchive(strArchive);
    const std::string archive = strNativeArchive.GetNative();
    CVH_UT_String strDirectory(strTargetDirectory);
    const std::string directory = PosixPath(strDirectory.GetNative() ? strDirectory.GetNative() : "");

    // The walk as one extraction would make it, up to the first entry refused or unreadable.
    std::vector<PlannedMember> files;
    bool bWalked = true;
    int nResult = m_pfnTxArcFindFirst(pContext, pEntry);
    while (nResult == TXARC_FOUND) {
        CVH_UT_String strFile;
        if (!FlatName(*pEntry, &strFile)) {
            bWalked = false;
            break;
        }
        if (!strFile.IsEmpty()) {
            PlannedMember member;
            member.dwIndex = pEntry->dwIndex;
            member.strFile = strFile;
            member.strTemp =
                directory + ".~unpack" + std::to_string(::getpid()) + "." + std::to_string(files.size());
            files.push_back(std::move(member));
        }
        nResult = m_pfnTxArcFindNext(pContext, pEntry);
    }
    if (bWalked && nResult != TXARC_END) {
        TraceWalkEnd(archive.c_str(), *pEntry, nResult);
        bWalked = false;
    }

    // Member i goes to worker i % workers; each walks its own context up to its last member.
    const unsigned nWorkers = static_cast<unsigned>(
        std::min<size_t>({kMaxWorkers, files.size(), std::max(1u, std::thread::hardware_concurrency())}));
    auto work = [&](unsigned nWorker) {
        TXARC_CONTEXT context;
        TXARC_ENTRY entry;
        std::memset(&context, 0, sizeof context);
        std::memset(&entry, 0, sizeof entry);
        if (m_pfnTxArcOpenArch(&context, &entry, archive.c_str()) == 0)
            return;
        size_t next = nWorker;
        int nFound = m_pfnTxArcFindFirst(&context, &entry);
        while (nFound == TXARC_FOUND && next < files.size()) {
            if (entry.dwIndex == files[next].dwIndex) {
                ::unlink(files[next].strTemp.c_str());
                files[next].bUnpacked = m_pfnTxArcExtract(&context, &entry, files[next].strTemp.c_str()) != 0;
                next += nWorkers;
            }
            nFound = m_pfnTxArcFindNext(&context, &entry);
        }
        m_pfnTxArcCloseArch(&context);
    };
    std::vector<std::thread> workers;
    std::vector<unsigned> here; // shares whose thread could not be started are unpacked here
    for (unsigned i = 1; i < nWorkers; ++i) {
        try {
            workers.emplace_back(work, i);
        } catch (const std::system_error&) {
            here.push_back(i);
        }
    }
    if (nWorkers > 0)
        work(0);
    for (unsigned i : here)
        work(i);
    for (std::thread& worker : workers)
        worker.join();

    // The unpacked files take their names in order; the first that failed ends it.
    bool bAll = true;
    for (PlannedMember& member : files) {
        CVH_UT_String strTarget = strTargetDirectory + member.strFile;
        if (bAll && !member.bUnpacked) {
            vhTrace(VHXUPDATE, DBG_ERROR, "CVH_UT_ArchiveLib::ExtractAll: cannot unpack member %u to %s",
                    static_cast<unsigned>(member.dwIndex), strTarget.GetNative());
            bAll = false;
        }
        if (bAll) {
            ClearTarget(strTarget);
            const std::string target = PosixPath(strTarget.GetNative());
            bAll = ::rename(member.strTemp.c_str(), target.c_str()) == 0;
            if (bAll) {
                SetFileAttributesW(strTarget, FILE_ATTRIBUTE_NORMAL);
                *pstrFiles += member.strFile + "/";
            }
        }
        if (!bAll)
            ::unlink(member.strTemp.c_str());
    }
    return bAll && bWalked ? NOERROR : VHMSG_AU_ARCHIVE_UNREADABLE;
}
