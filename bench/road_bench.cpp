// The road's own cost, one run: messages with a 20 KB attachment (every second one carrying the
// standard test file) saved into mail.box by several processes on a real instance (server, router,
// configuration manager, on-access scanner, the hook in every process); per message the time from
// its save to its release (the hold ends) and to its delivery, and mails per second from the first
// save to the last delivery; next to the stand-in engine scanning the same attachments directly.  Then
// the time an opening takes in a scanned database, where it waits for its scan, next to the same
// opening once the note has been scanned (documents carry no stamp: it asks again) and next to the same
// opening in a database the configuration excludes, and next to the same openings by a process the hook
// leaves alone (a plain opening); the scans done meanwhile are counted (one per opening that asks), and
// the scanned openings' time is split where it goes: before the request (the hook's configuration
// request), from the request to its scan's end, and from there to the opening's end (the opener's
// polls).
//   road_bench [messages] [processes]         (default 500 4)
//   road_bench --save =<notes.ini> <first> <count>   (a saver; prints "<unid> <save ns> <index> <call ns>")
//   road_bench --open =<notes.ini> <database>        (an opener; prints "<start ns> <took ns>" each)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include "notesrt/attach.h"
#include "notesrt/notesrt.h"
#include "tools/nsffixture/fixture_writer.h"
#include "testsupport/child_process.h"
#include "testsupport/server_instance.h"
#include "testsupport/test_objects.h"
#include "perf_line.h"
#include "txscan_direct.h"
#include "scantasks/common/CVH_UT_WipShared.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock; // the same clock in every process of the run

constexpr const char* kAlice = "CN=Alice Adams/O=Org1";
constexpr size_t kAttachmentBytes = 20 * 1024;

int64_t Now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

std::string UnidText(const UNID& unid) {
    char text[33];
    std::snprintf(text, sizeof text, "%08X%08X%08X%08X", unid.File.Innards[1], unid.File.Innards[0],
                  unid.Note.Innards[1], unid.Note.Innards[0]);
    return text;
}

bool IsInfected(int index) {
    return index % 2 == 1;
}

int Save(char** argv, int first, int count) {
    if (NotesInitExtended(2, argv) != NOERROR)
        return 2;
    char data[MAXPATH] = {};
    OSGetDataDirectory(data);
    const std::string clean = std::string(data) + "/bench-clean.bin";
    const std::string infected = std::string(data) + "/bench-infected.bin";
    DBHANDLE box = NULLHANDLE;
    if (NSFDbOpen("mail.box", &box) != NOERROR)
        return 3;
    for (int i = first; i < first + count; ++i) {
        NOTEHANDLE note = NULLHANDLE;
        MailCreateMessage(box, &note);
        const std::string subject = "bench " + std::to_string(i);
        MailAddHeaderItem(note, MAIL_SUBJECT_ITEM_NUM, subject.c_str(), WORD(subject.size()));
        MailAddHeaderItem(note, MAIL_SENDTO_ITEM_NUM, kAlice, WORD(std::strlen(kAlice)));
        NSFItemCreateTextList(note, MAIL_RECIPIENTS_ITEM, kAlice, MAXWORD);
        NSFNoteAttachFile(note, "$FILE", 5, (IsInfected(i) ? infected : clean).c_str(), "data.bin",
                          HOST_STREAM);
        // The save begins with the update's call: the hook holds the message within it.
        const int64_t saved = Now();
        const STATUS status = NSFNoteUpdate(note, 0);
        const int64_t returned = Now();
        ORIGINATORID oid{};
        NSFNoteGetInfo(note, _NOTE_OID, &oid);
        NSFNoteClose(note);
        if (status != NOERROR)
            return 4;
        std::printf("%s %lld %d %lld\n", UnidText(UNID{oid.File, oid.Note}).c_str(),
                    static_cast<long long>(saved), i, static_cast<long long>(returned - saved));
        std::fflush(stdout);
    }
    NSFDbClose(box);
    NotesTerm();
    return 0;
}

// Opens every document of the database once, as a hooked process (or, under a notes.ini that loads no
// hook, as a plain one): the time of each opening.
int Open(char** argv, const char* pszDb) {
    char* init[] = {argv[0], argv[2], nullptr}; // the program's own name, as the hook sees it
    if (NotesInitExtended(2, init) != NOERROR)
        return 2;
    DBHANDLE db = NULLHANDLE;
    if (NSFDbOpen(pszDb, &db) != NOERROR)
        return 3;
    std::vector<NOTEID> ids;
    NSFSearch(
        db, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr,
        [](void* pContext, SEARCH_MATCH* pMatch, ITEM_TABLE*) -> STATUS {
            static_cast<std::vector<NOTEID>*>(pContext)->push_back(pMatch->ID.NoteID);
            return NOERROR;
        },
        &ids, nullptr);
    for (NOTEID id : ids) {
        NOTEHANDLE note = NULLHANDLE;
        const int64_t before = Now();
        const STATUS status = NSFNoteOpen(db, id, 0, &note);
        const int64_t took = Now() - before;
        if (status != NOERROR)
            return 4;
        NSFNoteClose(note);
        std::printf("%lld %lld\n", static_cast<long long>(before), static_cast<long long>(took));
        std::fflush(stdout);
    }
    NSFDbClose(db);
    NotesTerm();
    return 0;
}

struct Times {
    int64_t saved = 0, released = 0, delivered = 0;
    bool infected = false;
};

STATUS Seen(void* pContext, SEARCH_MATCH* pMatch, ITEM_TABLE* pSummary) {
    auto* pFound = static_cast<std::map<std::string, std::string>*>(pContext);
    char state[32] = {};
    if (pSummary != nullptr)
        NSFGetSummaryValue(pSummary, "RoutingState", state, sizeof state);
    (*pFound)[UnidText(UNID{pMatch->OriginatorID.File, pMatch->OriginatorID.Note})] = state;
    return NOERROR;
}

// The notes changed since the last look (a whole database's summaries each look would put many
// milliseconds into every time seen); *pSince moves on.
std::map<std::string, std::string> Scan(const char* pszDb, TIMEDATE* pSince) {
    std::map<std::string, std::string> found;
    DBHANDLE db = NULLHANDLE;
    if (NSFDbOpen(pszDb, &db) == NOERROR) {
        TIMEDATE until{};
        if (NSFSearch(db, NULLHANDLE, nullptr, SEARCH_SUMMARY, NOTE_CLASS_DOCUMENT, pSince, Seen, &found,
                      &until) == NOERROR)
            *pSince = until;
        NSFDbClose(db);
    }
    return found;
}

double Ms(int64_t ns) {
    return static_cast<double>(ns) / 1e6;
}

// Prints the median, p90 and maximum of the values; the median in ms (0 when there are none).
double Report(const char* pszWhat, std::vector<int64_t> values) {
    if (values.empty()) {
        std::printf("  %-28s none\n", pszWhat);
        return 0;
    }
    std::sort(values.begin(), values.end());
    auto at = [&](double q) { return Ms(values[std::min(values.size() - 1, size_t(q * values.size()))]); };
    std::printf("  %-28s median %8.2f ms  p90 %8.2f ms  max %8.2f ms  (%zu)\n", pszWhat, at(0.5), at(0.9),
                Ms(values.back()), values.size());
    return at(0.5);
}

// The engine alone on the attachment, as often as the road scanned it.
double EngineAlone(const char* pszWhat, const std::string& attachment, int times) {
    benchsupport::Engine engine(TALVEX_BIN_DIR "/engine");
    if (engine.handle == nullptr) {
        std::printf("  %-28s the engine does not load\n", pszWhat);
        return 0;
    }
    std::vector<int64_t> took;
    for (int i = 0; i < times; ++i) {
        const int64_t before = Now();
        engine.Scan(attachment, true);
        took.push_back(Now() - before);
    }
    return Report(pszWhat, took);
}

// When the work table took on-access requests and completed them, as one watcher sees the shared
// counters (read without the table's mutex: a look every few tens of microseconds).
class TableWatch {
  public:
    TableWatch() {
        if (m_Shared.Open(FALSE) != NOERROR)
            return;
        m_Thread = std::thread([this] {
            const volatile WipHeader* pHeader = m_Shared.Header();
            DWORD dwCount = pHeader->dwOACount, dwCompleted = pHeader->dwOACompleted;
            while (m_bRun.load()) {
                const DWORD dwNowCount = pHeader->dwOACount, dwNowCompleted = pHeader->dwOACompleted;
                const int64_t now = Now();
                for (; dwCompleted < dwNowCompleted; ++dwCompleted)
                    m_Completed.push_back(now);
                if (dwNowCount > dwCount)
                    m_Added.push_back(now); // purges lower the count, one opening adds one at a time
                dwCount = dwNowCount;
                dwCompleted = dwNowCompleted;
                std::this_thread::sleep_for(20us);
            }
        });
    }
    ~TableWatch() { Stop(); }
    void Stop() {
        m_bRun = false;
        if (m_Thread.joinable())
            m_Thread.join();
    }
    bool IsWatching() const { return m_Shared.Header() != nullptr; }
    // The first time in [from, to), or 0.
    static int64_t FirstIn(const std::vector<int64_t>& times, int64_t from, int64_t to) {
        auto it = std::lower_bound(times.begin(), times.end(), from);
        return it != times.end() && *it < to ? *it : 0;
    }
    std::vector<int64_t> m_Added, m_Completed;

  private:
    CVH_UT_WipShared m_Shared;
    std::atomic<bool> m_bRun{true};
    std::thread m_Thread;
};

struct Opening {
    int64_t start = 0, took = 0, added = 0, completed = 0; // added, completed: 0 when not seen
};

// `count` documents with the attachment written into the database by this process (which the hook
// does not watch), then every document of it opened once by a hooked opener: the openings' times.
std::vector<Opening> Openings(const std::string& ini, const char* pszDb, const std::string& file, int count) {
    NSFDbCreate(pszDb, DBCLASS_NOTEFILE, FALSE);
    DBHANDLE db = NULLHANDLE;
    if (NSFDbOpen(pszDb, &db) != NOERROR)
        return {};
    for (int i = 0; i < count; ++i) {
        NOTEHANDLE note = NULLHANDLE;
        NSFNoteCreate(db, &note);
        NSFItemSetText(note, "Form", "Document", MAXWORD);
        NSFNoteAttachFile(note, "$FILE", 5, file.c_str(), "data.bin", HOST_STREAM);
        NSFNoteUpdate(note, 0);
        NSFNoteClose(note);
    }
    NSFDbClose(db);
    TableWatch watch;
    testsupport::ChildProcess opener(TALVEX_BENCH_PROGRAM, {"--open", ini, pszDb});
    std::vector<Opening> openings;
    for (std::string line; !(line = opener.ReadLine(120000)).empty();) {
        long long start = 0, took = 0;
        if (std::sscanf(line.c_str(), "%lld %lld", &start, &took) == 2)
            openings.push_back(Opening{start, took});
    }
    opener.Wait();
    watch.Stop();
    for (Opening& o : openings) {
        o.added = TableWatch::FirstIn(watch.m_Added, o.start, o.start + o.took);
        o.completed = TableWatch::FirstIn(watch.m_Completed, o.start, o.start + o.took);
    }
    if (watch.IsWatching())
        std::printf("  %s: %zu openings, %zu on-access scans done meanwhile\n", pszDb, openings.size(),
                    watch.m_Completed.size());
    return openings;
}

std::vector<int64_t> Took(const std::vector<Opening>& openings) {
    std::vector<int64_t> took;
    for (const Opening& o : openings)
        took.push_back(o.took);
    return took;
}

// Where a scanned opening's time goes, for the openings whose request and scan the watcher saw;
// the median time from the request to its scan's end.
double Phases(const std::vector<Opening>& openings) {
    std::vector<int64_t> before, scan, after;
    for (const Opening& o : openings) {
        if (o.added == 0 || o.completed == 0 || o.completed < o.added)
            continue;
        before.push_back(o.added - o.start);
        scan.push_back(o.completed - o.added);
        after.push_back(o.start + o.took - o.completed);
    }
    Report("  before its request", before);
    const double scanned = Report("  request to scanned", scan);
    Report("  scanned to opened", after);
    return scanned;
}

// The median of what each scanned opening took beyond its own scan (before its request and after
// the scan's end), for the openings whose request and scan the watcher saw; -1 when there are none.
double BeyondScan(const std::vector<Opening>& openings) {
    std::vector<int64_t> beyond;
    for (const Opening& o : openings)
        if (o.added != 0 && o.completed != 0 && o.completed >= o.added)
            beyond.push_back(o.took - (o.completed - o.added));
    return beyond.empty() ? -1 : Report("  beyond its scan", beyond);
}

int Run(int messages, int processes) {
    using namespace testsupport;
    InstanceOptions options;
    options.binDir = TALVEX_BIN_DIR;
    options.quitTimeoutSeconds = 40;
    options.iniLines = {"ServerTasks=Router,TalvexConfig all",
                        "MailServer=CN=Srv1/O=Org1",
                        "TALVEX_INSTALLED_PRODUCTS=1",
                        "TALVEX_COMMON_PATH=" TALVEX_BIN_DIR,
                        "TALVEX_DOMINO_PROGRAM_DIRECTORY=" TALVEX_BIN_DIR,
                        "TALVEX_DBDIRECTORY=talvex",
                        "TALVEX_VHX_CONFIGDB=vhxconfig.nsf",
                        "TALVEX_VHX_LOGDB=vhxlog.nsf",
                        "TALVEX_VHX_QUARANTINEDB=vhxquar.nsf",
                        "TALVEX_VHX_ENGINE_PATH=" TALVEX_BIN_DIR "/engine"};
    ServerInstance instance(options);
    ::setenv("TALVEX_WINROOT", (instance.DataDirectory() / ".win").c_str(), 1);
    const std::string ini = "=" + instance.IniPath().string();
    char program[] = "road_bench";
    std::string iniArg = ini;
    char* argv[] = {program, iniArg.data(), nullptr};
    if (NotesInitExtended(2, argv) != NOERROR)
        return 1;
    for (const char* pszFixture :
         {"names.json", "road.json", "vhxlog.json", "vhxquar.json", "mailfiles.json"}) {
        std::string error;
        if (nsffixture::WriteFixtureFile(std::string(TALVEX_SOURCE_DIR "/data/fixtures/") + pszFixture,
                                         &error) != NOERROR) {
            std::fprintf(stderr, "road_bench: %s\n", error.c_str());
            return 1;
        }
    }
    NSFDbCreate("mail.box", DBCLASS_NOTEFILE, FALSE);
    std::string clean(kAttachmentBytes, 'c');
    std::string infected =
        testsupport::TestFile() + std::string(kAttachmentBytes - testsupport::TestFile().size(), 'i');
    std::ofstream(instance.DataDirectory() / "bench-clean.bin", std::ios::binary) << clean;
    std::ofstream(instance.DataDirectory() / "bench-infected.bin", std::ios::binary) << infected;
    // The plain openings' notes.ini is the instance's without the hook.
    const auto plainIniPath = instance.IniPath().parent_path() / "notes-plain.ini";
    std::filesystem::copy_file(instance.IniPath(), plainIniPath,
                               std::filesystem::copy_options::overwrite_existing);
    const std::string plainIni = "=" + plainIniPath.string();
    std::ofstream(instance.IniPath(), std::ios::app) << "EXTMGR_ADDINS=vhxem\n";
    instance.Start();
    if (!instance.WaitForLine("Talvex On-Access Scanner: Started", 60s)) {
        std::fprintf(stderr, "road_bench: the scanner did not start:\n%s\n", instance.ConsoleLog().c_str());
        return 1;
    }

    // What the looks saw first, by UNID, while the savers save: release and delivery times.
    std::map<std::string, int64_t> released, deliveredAt;
    std::mutex seenLock;
    std::atomic<bool> bLooking{true};
    std::thread looker([&] {
        TIMEDATE boxSince{}, copiesSince{};
        TimeConstant(TIMEDATE_MINIMUM, &boxSince);
        copiesSince = boxSince;
        while (bLooking.load()) {
            const auto box = Scan("mail.box", &boxSince);
            const auto copies = Scan("mail/aadams.nsf", &copiesSince);
            const int64_t now = Now();
            std::lock_guard lock(seenLock);
            for (const auto& [unid, state] : box)
                if (state != "DEAD")
                    released.emplace(unid, now);
            for (const auto& [unid, state] : copies) {
                released.emplace(unid, now); // released and delivered between two looks
                deliveredAt.emplace(unid, now);
            }
            std::this_thread::sleep_for(1ms);
        }
    });
    std::map<std::string, Times> times;
    std::vector<int64_t> saves;
    std::vector<std::unique_ptr<ChildProcess>> savers;
    const int share = (messages + processes - 1) / processes;
    for (int p = 0, from = 0; p < processes && from < messages; ++p, from += share)
        savers.push_back(std::make_unique<ChildProcess>(
            TALVEX_BENCH_PROGRAM,
            std::vector<std::string>{"--save", ini, std::to_string(from),
                                     std::to_string(std::min(share, messages - from))}));
    for (auto& saver : savers) {
        for (std::string line; !(line = saver->ReadLine(120000)).empty();) {
            char unid[40] = {};
            long long saved = 0;
            int index = 0;
            long long took = 0;
            if (std::sscanf(line.c_str(), "%39s %lld %d %lld", unid, &saved, &index, &took) == 4) {
                times[unid] = Times{saved, 0, 0, IsInfected(index)};
                saves.push_back(took);
            }
        }
        saver->Wait();
    }
    size_t delivered = 0;
    for (const auto deadline = Clock::now() + 300s; Clock::now() < deadline;) {
        {
            std::lock_guard lock(seenLock);
            delivered = 0;
            for (const auto& entry : times)
                delivered += deliveredAt.count(entry.first);
        }
        if (delivered == times.size())
            break;
        std::this_thread::sleep_for(10ms);
    }
    bLooking = false;
    looker.join();
    for (auto& [unid, t] : times) {
        if (auto it = released.find(unid); it != released.end())
            t.released = it->second;
        if (auto it = deliveredAt.find(unid); it != deliveredAt.end())
            t.delivered = it->second;
    }
    int64_t first = INT64_MAX, last = 0;
    std::vector<int64_t> release[2], delivery[2];
    for (const auto& [unid, t] : times) {
        first = std::min(first, t.saved);
        last = std::max(last, t.delivered);
        if (t.released != 0)
            release[t.infected].push_back(t.released - t.saved);
        if (t.delivered != 0)
            delivery[t.infected].push_back(t.delivered - t.saved);
    }
    std::printf(
        "road_bench: %zu messages (20 KB attachment, every second one infected), %d saving processes\n",
        times.size(), processes);
    Report("the save's own call", saves);
    const double releaseClean = Report("save to release, clean", release[0]);
    const double releaseInfected = Report("save to release, infected", release[1]);
    Report("save to delivery, clean", delivery[0]);
    Report("save to delivery, infected", delivery[1]);
    const double engineClean = EngineAlone("engine alone, clean", clean, static_cast<int>(release[0].size()));
    const double engineInfected =
        EngineAlone("engine alone, infected", infected, static_cast<int>(release[1].size()));
    std::printf("  the road's own cost at the median: clean %.2f ms, infected %.2f ms (aim: at most 5 ms)\n",
                releaseClean - engineClean, releaseInfected - engineInfected);
    std::printf("  delivered %zu of %zu; %.1f mails/s from the first save to the last delivery\n", delivered,
                times.size(), delivered == 0 ? 0.0 : delivered / (static_cast<double>(last - first) / 1e9));
    std::printf(
        "  (times are seen by polling every millisecond or so: each has up to a look's delay in it)\n");
    benchperf::PrintPerf("road.clean_save_to_release_vs_engine_scan", releaseClean, "ms", engineClean, "-");
    benchperf::PrintPerf("road.clean_save_to_release_over_engine_scan", releaseClean - engineClean, "ms", -1,
                         "value<=5");

    const std::string cleanFile = (instance.DataDirectory() / "bench-clean.bin").string();
    const int openings = std::max(20, messages / 5);
    const std::vector<Opening> firstOpenings = Openings(ini, "docs.nsf", cleanFile, openings);
    const double scanned = Report("opening, scanned database", Took(firstOpenings));
    const double scan = Phases(firstOpenings);
    const double beyondScan = BeyondScan(firstOpenings);
    Report("opening again, scanned before", Took(Openings(ini, "docs.nsf", "", 0)));
    // road.json's "All databases" document excludes it.
    const double excluded =
        Report("opening, excluded database", Took(Openings(ini, "excluded.nsf", cleanFile, openings)));
    const double plain = Report("opening, no hook", Took(Openings(plainIni, "excluded.nsf", "", 0)));
    std::printf(
        "  an opening in a scanned database takes %.2f ms more than in an excluded one at the median; "
        "its request to its scan's end %.2f ms, the rest %.2f ms (aim: at most 8 ms beyond the scan)\n",
        scanned - excluded, scan, scanned - excluded - scan);
    std::printf("  an opening in an excluded database takes %.3f ms more than a plain one at the median "
                "(aim: at most 0.5 ms)\n",
                excluded - plain);
    benchperf::PrintPerf("road.excluded_opening_vs_plain", excluded, "ms", plain, "-");
    benchperf::PrintPerf("road.excluded_opening_over_plain", excluded - plain, "ms", -1, "value<=0.5");
    if (beyondScan >= 0)
        benchperf::PrintPerf("road.scanned_opening_beyond_its_scan_over_excluded", beyondScan - excluded,
                             "ms", -1, "value<=4");
    NotesTerm();
    return delivered == times.size() ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--open") == 0)
        return Open(argv, argv[3]);
    if (argc == 5 && std::strcmp(argv[1], "--save") == 0)
        return Save(argv + 1, std::atoi(argv[3]), std::atoi(argv[4]));
    return Run(argc > 1 ? std::atoi(argv[1]) : 500, argc > 2 ? std::atoi(argv[2]) : 4);
}
