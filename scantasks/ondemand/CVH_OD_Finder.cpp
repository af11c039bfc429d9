/*
 * Searches given places on disk for database files on a background thread and hands their paths
 * over through a mutex-guarded queue. Start joins an earlier run and empties the queue before
 * launching Run, which walks the places with Search and closes the queue with OD_END_OF_DATABASES;
 * Take draws from the other end. The exclusion tree also records the files already seen, and
 * Throttle slows the search while the queue is long.
 */
#include "CVH_OD_Finder.h"
#include <chrono>
#include "CVH_OD_Settings.h"
#include "base/fs/CVH_UT_Directory.h"
#include "base/diag/CVH_UT_Session.h"
#include "codes/VH_Codes.h"

namespace {

constexpr size_t kAhead = 20;
constexpr size_t kAgain = 30;

std::string Native(const CVH_UT_String& str) {
    CVH_UT_String copy(str);
    const char* psz = copy.GetNative();
    // Building a std::string from a null pointer is undefined, so null becomes an empty string.
    return psz != nullptr ? psz : "";
}

std::string WithSlash(const std::string& strPath) {
    return !strPath.empty() && strPath.back() == '/' ? strPath : strPath + "/";
}

void Replace(std::string& str, char from, char to) {
    for (char& c : str)
        if (c == from)
            c = to;
}

} // namespace

CVH_OD_Finder::CVH_OD_Finder(StopFn fnStopped)
    : m_fnStopped(std::move(fnStopped)),
      m_fnSleep([](DWORD dwMs) { std::this_thread::sleep_for(std::chrono::milliseconds(dwMs)); }) {}

// Destroying a joinable std::thread would terminate the process. The join sets no stop of its own,
// so it lasts until the search ends.
CVH_OD_Finder::~CVH_OD_Finder() {
    Wait();
}

STATUS CVH_OD_Finder::Start(std::vector<DIRTREE_PATH> includes, CVH_UT_DirTree* pExclusions, BOOL bDesign) {
    Wait(); // never two finders at once
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Leftovers, an old end mark among them, would otherwise be taken for results of the new
        // run.
        m_Queue.clear();
    }
    SetSearch(pExclusions, bDesign);
    // Set before the launch because Run clears it at its end; set afterwards, a short search could
    // finish first and leave it TRUE.
    m_bRunning = TRUE;
    try {
        m_Thread = std::thread(&CVH_OD_Finder::Run, this, std::move(includes));
    } catch (const std::system_error&) {
        m_bRunning = FALSE;
        return VHERR_OD_FINDER_START;
    }
    return NOERROR;
}

void CVH_OD_Finder::Run(std::vector<DIRTREE_PATH> includes) {
    CVH_UT_Session session;
    session.InitNotesThreadSession();
    for (const DIRTREE_PATH& place : includes) {
        if (m_fnStopped())
            break;
        FindDatabases(place.strPath, place.dwSubdirectories, place.dwKind);
    }
    // Queued after a stop as well, so the reader gets an end mark either way.
    Queue(OD_END_OF_DATABASES);
    session.Term();
    m_bRunning = FALSE;
}

void CVH_OD_Finder::Wait() {
    if (m_Thread.joinable())
        m_Thread.join();
}

// FALSE means only that nothing is queued at the moment; the end of the search is the queued mark.
BOOL CVH_OD_Finder::Take(std::string* pstrPath) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_Queue.empty())
        return FALSE;
    *pstrPath = m_Queue.front();
    m_Queue.pop_front();
    return TRUE;
}

size_t CVH_OD_Finder::Count() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Queue.size();
}

void CVH_OD_Finder::Queue(const std::string& strPath) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Queue.push_back(strPath);
}

void CVH_OD_Finder::FindDatabases(std::string strPath, DWORD dwSubdirectories, DWORD dwKind) {
    Search(strPath, dwSubdirectories, dwKind);
}

// Returns FALSE only when Throttle saw a stop; an empty path or a failed find returns TRUE, so the
// search goes on elsewhere.
BOOL CVH_OD_Finder::Search(const std::string& strGiven, DWORD dwSubdirectories, DWORD dwKind) {
    if (strGiven.empty())
        return TRUE;
    std::string strPath = strGiven;
    Replace(strPath, '\\', '/');
    // A database place is its own pattern, while a directory "C:\data" becomes "C:\data\*.*".
    std::string strPattern = dwKind == DIRTREE_KIND_DATABASE ? strPath : WithSlash(strPath) + "*.*";
    Replace(strPattern, '/', '\\');
    CVH_UT_FileFind find;
    if (find.FindFirst(CVH_UT_String(strPattern.c_str())) != NOERROR)
        return TRUE;
    BOOL bGoOn = TRUE;
    do {
        CVH_UT_String strName;
        find.GetFileName(&strName);
        const std::string strFile = Native(strName);
        if (find.IsDirectory()) {
            if (dwSubdirectories != 0 && !find.IsDotDirectory() && dwKind != DIRTREE_KIND_DATABASE)
                bGoOn = Search(WithSlash(strPath) + strFile, dwSubdirectories, dwKind);
            // Jumps to the loop condition, so a FALSE from the recursion ends this level too.
            continue;
        }
        std::string strFull = dwKind == DIRTREE_KIND_DATABASE ? strPattern : WithSlash(strPath) + strFile;
        Replace(strFull, '/', '\\');
        const CVH_UT_String strCandidate(strFull.c_str());
        // Excluded, or queued already through an overlapping place.
        const BOOL bSkip =
            m_pExclusions == nullptr || m_pExclusions->IsCovered(strCandidate, DIRTREE_KIND_DATABASE);
        if (!bSkip) {
            // Marked before the file type is tested, so other files met again are skipped as well.
            m_pExclusions->MarkPath(strCandidate, DIRTREE_KIND_DATABASE);
            if (OD_IsDatabaseFile(strFile, m_bDesign))
                Queue(strFull);
        }
        if (Throttle())
            bGoOn = FALSE;
    } while (bGoOn && find.FindNext());
    find.Close();
    return bGoOn;
}

BOOL CVH_OD_Finder::Throttle() {
    size_t n = Count();
    if (n <= kAhead)
        return FALSE;
    for (int iPass = 0; iPass < 2; ++iPass) {
        // The wait grows with the cube of the excess: 21 queued allows one sleep of 1000 ms, 25
        // allows 125. It ends early once the queue is down to kAhead.
        const unsigned long long ullSteps =
            static_cast<unsigned long long>(n - kAhead) * (n - kAhead) * (n - kAhead);
        for (unsigned long long i = 0; i < ullSteps; ++i) {
            if (m_fnStopped())
                return TRUE;
            if (Count() <= kAhead)
                break;
            m_fnSleep(1000);
        }
        n = Count();
        // Below kAgain the search resumes; otherwise a second, recomputed wait follows, after
        // which it resumes regardless.
        if (n < kAgain)
            return FALSE;
    }
    return FALSE;
}
