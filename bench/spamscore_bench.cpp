// Messages scored per second by the anti-spam engine (parse and score) on a few hundred generated mails:
// with the shipped rule set, and with the distribution's rule files when they are installed. On the mails
// of the test corpus, our engine with the distribution's rules next to the reference engine in batch mode
// (spamassassin -L -t --mbox over the same messages in its default configuration, Bayes and
// auto-welcomelisting off) when it is installed.
#include "ruleparser.h"
#include "scorer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include "perf_gbench.h"

// Times the engine in this process on generated mails and on a corpus read from disk, and an
// external program on the same corpus. scoreAll serves the two benchmarks over generated mails,
// which differ only in the rule directory. Both mail sets are made once and kept in function-local
// statics, and rules are loaded and finalised before a timed loop begins. For the external program
// the corpus is written to one mbox file and a child process is started and waited for. A missing
// rule directory or a failing program marks the benchmark as skipped with a message.
extern char** environ;

namespace {

constexpr int kMessages = 400;
// Where the distribution installs its rule files; TALVEX_DISTRIBUTION_RULES names another place.
std::string distributionRules() {
    // A variable that is set but empty counts as unset and gives the default directory.
    const char* dir = getenv("TALVEX_DISTRIBUTION_RULES");
    return dir && *dir ? dir : "/usr/share/spamassassin";
}

const char* const kHamWords[] = {"meeting", "report",   "quarter",  "storage", "migration",
                                 "budget",  "review",   "schedule", "project", "team",
                                 "figures", "volume",   "cluster",  "thanks",  "update",
                                 "draft",   "contract", "invoice",  "minutes", "agenda"};
const char* const kSpamPhrases[] = {"click here",         "act now",         "free money",
                                    "you have won",       "100% guaranteed", "verify your account",
                                    "limited time",       "online pharmacy", "$1,000,000",
                                    "bitcoin investment", "risk-free",       "order today"};

// The generator is passed by reference, so each call continues the one random sequence and no two
// paragraphs start from the same state. A phrase counts as one word, which makes spam-like
// paragraphs somewhat longer.
std::string paragraph(std::mt19937& rng, bool spammy, int words) {
    std::string p;
    for (int i = 0; i < words; ++i) {
        // About one word in nine becomes a phrase, so 60 words hold six or seven. For other mails
        // the draw is not made at all.
        if (spammy && rng() % 9 == 0)
            p += kSpamPhrases[rng() % std::size(kSpamPhrases)];
        else
            p += kHamWords[rng() % std::size(kHamWords)];
        // Breaks the line after every twelfth word: 60 words give five lines, the last ending at i
        // = 59.
        p += (i % 12 == 11) ? "\r\n" : " ";
    }
    return p + "\r\n\r\n";
}

// A mix of plain and HTML mails, spam-like and not, 2 to 12 KB each.
std::vector<std::string> generateMessages() {
    // The fixed seed gives the same mails on every run, so times and spam counts can be compared
    // between runs.
    std::mt19937 rng(20261221);
    std::vector<std::string> out;
    for (int n = 0; n < kMessages; ++n) {
        // The two remainders are independent, so all four combinations occur: n = 0 is spam-like
        // HTML, 3 spam-like plain, 2 ordinary HTML and 1 ordinary plain. Of the 400 mails 134 are
        // spam-like and 200 are HTML.
        bool spammy = n % 3 == 0;
        bool html = n % 2 == 0;
        std::string m =
            "Return-Path: <sender" + std::to_string(n) + "@host" + std::to_string(n % 17) +
            ".example>\r\nReceived: from relay.example (relay.example [192.0.2.1])\r\n\tby mx.example "
            "with ESMTP; Mon, 21 Dec 2026 10:00:00 +0000\r\n";
        m += "From: Sender " + std::to_string(n) + " <sender" + std::to_string(n) + "@host.example>\r\n";
        m += "To: someone@acme.example\r\nSubject: " +
             std::string(spammy ? "FREE PRIZE for you!!" : "Re: project update") + " " + std::to_string(n) +
             "\r\n";
        m += "Date: Mon, 21 Dec 2026 10:00:00 +0000\r\nMessage-ID: <" + std::to_string(n) +
             "@host.example>\r\n";
        m += "MIME-Version: 1.0\r\n";
        // Gives 3 to 17 paragraphs; an HTML mail has that many in each of its two parts.
        int paragraphs = 3 + static_cast<int>(rng() % 15);
        if (html) {
            // The empty line ends the mail's headers, and each part then begins with the boundary
            // after two dashes. The closing boundary further down has two more dashes at its end.
            m += "Content-Type: multipart/alternative; boundary=\"bnd\"\r\n\r\n--bnd\r\n"
                 "Content-Type: text/plain; charset=utf-8\r\n\r\n";
            for (int p = 0; p < paragraphs; ++p)
                m += paragraph(rng, spammy, 60);
            m += "--bnd\r\nContent-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: "
                 "quoted-printable\r\n\r\n<html><body>\r\n";
            // This part is declared quoted-printable, where a literal equals sign must be written
            // as =3D; decoded, the tag reads style="color:#333". The words are drawn anew, so the
            // two parts do not hold the same text.
            for (int p = 0; p < paragraphs; ++p)
                m += "<p style=3D\"color:#333\">" + paragraph(rng, spammy, 60) + "</p>\r\n";
            m += "<a href=3D\"http://" +
                 std::string(spammy ? "198.51.100.9/login.php" : "intranet.acme.example/") +
                 "\">link</a></body></html>\r\n--bnd--\r\n";
        } else {
            m += "Content-Type: text/plain; charset=utf-8\r\n\r\n";
            for (int p = 0; p < paragraphs; ++p)
                m += paragraph(rng, spammy, 60);
            m += spammy ? "https://bit.ly/abc\r\n" : "https://intranet.acme.example/page\r\n";
        }
        out.push_back(std::move(m));
    }
    return out;
}

const std::vector<std::string>& messages() {
    static const std::vector<std::string> m = generateMessages();
    return m;
}

void scoreAll(benchmark::State& state, const std::string& dir) {
    // Checked first, so that a machine without these rules reports a skipped benchmark and the
    // others still run.
    if (!std::filesystem::exists(dir)) {
        state.SkipWithError(("no rule files in " + dir).c_str());
        return;
    }
    // The rule set has to be filled and then finalised before the profile is built on it. One
    // profile serves all mails, while each mail gets its own Scorer.
    auto rules = std::make_shared<spamengine::RuleSet>();
    spamengine::RuleFileParser(*rules).loadDirectory(dir);
    rules->finalise();
    spamengine::ScoringProfile profile(rules, {});
    size_t spam = 0, bytes = 0;
    for (auto _ : state) {
        // Reset on each pass, so the counter reports the spam among 400 mails however many
        // iterations ran; bytes keeps growing instead.
        spam = 0;
        for (const std::string& m : messages()) {
            auto outcome = spamengine::Scorer(profile).scan(spamengine::MailMessage::parse(m));
            // The comparison adds 0 or 1, and a score equal to the required one counts as spam.
            spam += outcome.score >= rules->requiredScore();
            bytes += m.size();
        }
    }
    // Items are multiplied by the iterations, 10 of them giving 4000 mails, whereas bytes is
    // already the sum over all passes.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kMessages);
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["rules"] = static_cast<double>(rules->stats().rules);
    // The name states the number of mails, so it has to follow kMessages.
    state.counters["spam_of_400"] = static_cast<double>(spam);
}

const std::vector<std::string>& corpus() {
    static const std::vector<std::string> mails = [] {
        std::vector<std::filesystem::path> names;
        for (const auto& e :
             std::filesystem::directory_iterator(TALVEX_SOURCE_DIR "/data/antispam/corpus/mails"))
            if (e.path().extension() == ".eml")
                names.push_back(e.path());
        // Directory iteration has no defined order; sorting gives the same sequence of mails on
        // every machine.
        std::sort(names.begin(), names.end());
        std::vector<std::string> out;
        for (const auto& n : names) {
            // Binary mode keeps the line ends exactly as they are in the file.
            std::ifstream in(n, std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            out.push_back(text.str());
        }
        return out;
    }();
    return mails;
}

void BM_CorpusDistributionRules(benchmark::State& state) {
    const std::string dir = distributionRules();
    if (!std::filesystem::exists(dir)) {
        state.SkipWithError(("no rule files in " + dir).c_str());
        return;
    }
    auto rules = std::make_shared<spamengine::RuleSet>();
    spamengine::RuleFileParser(*rules).loadDirectory(dir);
    rules->finalise();
    spamengine::ScoringProfile profile(rules, {});
    for (auto _ : state)
        for (const std::string& m : corpus())
            benchmark::DoNotOptimize(
                spamengine::Scorer(profile).scan(spamengine::MailMessage::parse(m)).score);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * corpus().size()));
}

// Runs a program with its output discarded; its exit status, or -1.
int run(const std::vector<std::string>& args, const std::string& home) {
    // The pointers refer to the strings in args, which outlive the call. The cast only meets the
    // parameter type of posix_spawnp, and the list must end with a null pointer.
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The child gets just these two variables. With HOME at the directory passed in, settings in
    // the user's own home directory do not affect the result.
    std::vector<std::string> env{"HOME=" + home,
                                 "PATH=" + std::string(getenv("PATH") ? getenv("PATH") : "/usr/bin")};
    // Built only when env is complete, since adding to env later could move its strings and leave
    // these pointers dangling.
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    // The result is an error number, not -1 with errno. Where a failure to start shows up only in
    // the child, it exits with 127, so the caller sees a non-zero result either way.
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    // A child ended by a signal has no exit status and gives -1 as well.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The reference engine in batch mode over the corpus, as tools/spamcorpus/reference.py runs it: its
// default configuration and plugins, local tests only, Bayes and auto-welcomelisting off.
void BM_CorpusReferenceBatch(benchmark::State& state) {
    // The process ID in the name keeps benchmarks that run at the same time out of each other's
    // files.
    auto dir = std::filesystem::temp_directory_path() / ("spamscore_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    {
        // The inner block closes the stream, so the whole file is written before the child reads
        // it.
        std::ofstream mbox(dir / "corpus.mbox", std::ios::binary);
        // In an mbox file a line starting with From opens each message, so a mail without a final
        // line end gets one first, and an empty line follows. A mail must not be empty, as back()
        // needs a last character.
        for (const std::string& m : corpus())
            mbox << "From corpus@localhost Thu Jan  1 00:00:00 2026\n"
                 << m << (m.back() == '\n' ? "" : "\n") << "\n";
    }
    std::vector<std::string> args{"spamassassin",
                                  "-L",
                                  "-t",
                                  "--mbox",
                                  "--cf=use_bayes 0",
                                  "--cf=use_auto_whitelist 0",
                                  (dir / "corpus.mbox").string()};
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        int rc = run(args, dir.string());
        // The wall-clock time is handed over by hand and covers the whole child process, its start
        // and the loading of its rules included.
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (rc != 0) {
            state.SkipWithError("the reference engine (spamassassin) is not installed or failed");
            // Leaves only the loop, so the temporary directory is still removed below.
            break;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * corpus().size()));
    std::filesystem::remove_all(dir);
}

void BM_ShippedRules(benchmark::State& state) {
    scoreAll(state, TALVEX_SOURCE_DIR "/data/antispam/rules");
}
void BM_DistributionRules(benchmark::State& state) {
    scoreAll(state, distributionRules());
}

BENCHMARK(BM_ShippedRules)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DistributionRules)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CorpusDistributionRules)->Unit(benchmark::kMillisecond);
// UseManualTime makes the library take the time set in the loop, and the single iteration means
// the external program runs once per measurement.
BENCHMARK(BM_CorpusReferenceBatch)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

} // namespace

// The second row has a null pointer where the first names its comparison, as the shipped rules are
// reported on their own.
BENCHPERF_MAIN({"spamscore.corpus_vs_reference_engine", "BM_CorpusDistributionRules",
                "BM_CorpusReferenceBatch", "<=0.1"},
               {"spamscore.shipped_rules", "BM_ShippedRules", nullptr, "-"});
