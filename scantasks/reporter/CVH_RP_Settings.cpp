// The reporter's settings: notes.ini at start, the console commands while it runs.
#include "CVH_RP_Settings.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include "base/diag/CVH_UT_Session.h"
#include "base/diag/CVH_UT_Settings.h"
#include "codes/VH_Codes.h"

namespace {

// Turns notes.ini values and console words into reporter settings and composes the console texts
// about them. ReadReporterSettings skips values of 0, while the command functions send their word
// through ParseCommandNumber and then fit the number into a WORD, each by its own rule. All state
// lives in the structures the caller passes in, and the lines are returned rather than written.
constexpr const char kRule[] = "-------------------------------------------";

std::string Format(const char* pszFormat, long long llValue) {
    char szLine[160];
    // The format must hold exactly one %lld. Longer text is cut to 159 characters plus the
    // terminator.
    std::snprintf(szLine, sizeof szLine, pszFormat, llValue);
    return szLine;
}

std::string ConsoleModeText(WORD wMode) {
    // Any mode but 2 shows as No with its number, so mode 1 reads No(1).
    return wMode == 2 ? std::string("Yes") : Format("No(%lld)", wMode);
}

WORD AbsoluteWord(long long llValue) {
    // |LLONG_MIN| does not fit: saturation already made it huge, any residue will do.
    unsigned long long ullAbs = llValue < 0 ? 0ULL - static_cast<unsigned long long>(llValue) : llValue;
    // Keeps the low 16 bits of the magnitude: -250 gives 250, and 70000 gives 4464.
    return static_cast<WORD>(ullAbs % 65536);
}

} // namespace

std::vector<CVH_RP_SettingLine> ReadReporterSettings(CVH_RP_Settings* pSettings) {
    std::vector<CVH_RP_SettingLine> lines;
    if (LONG lValue = CVH_UT_Settings::Long(TxSetting::VHX_REPORTER_PROBE_INTERVAL)) {
        pSettings->wProbeInterval = static_cast<WORD>(lValue);
        // The line carries the stored WORD, not the raw setting, so it shows the value in force.
        lines.push_back({VHMSG_RP_PROBE_INTERVAL, pSettings->wProbeInterval});
    }
    if (LONG lValue = CVH_UT_Settings::Long(TxSetting::VHX_REPORTER_BATCH_SIZE)) {
        pSettings->wBatchSize = static_cast<WORD>(lValue);
        lines.push_back({VHMSG_RP_BATCH_SIZE, pSettings->wBatchSize});
    }
    if (LONG lValue = CVH_UT_Settings::Long(TxSetting::VHX_REPORTER_RETRY_COUNT)) {
        // Held as a double, so the value is not narrowed to 16 bits as the two settings above are.
        pSettings->dRetryLimit = lValue;
        lines.push_back({VHMSG_RP_RETRY_COUNT, lValue});
    }
    if (LONG lValue = CVH_UT_Settings::Long(TxSetting::VHX_REPORTER_CONSOLE_MSG)) {
        // Values outside 0 to 2 fall back to 0, and the line then reports 0: a setting of 5 is
        // shown as 0.
        pSettings->wConsoleMode = lValue >= 0 && lValue <= 2 ? static_cast<WORD>(lValue) : 0;
        lines.push_back({VHMSG_RP_CONSOLE_MSG, pSettings->wConsoleMode});
    }
    // Adds no line. As 0 keeps the current value, only a negative setting switches the memo off
    // here.
    if (LONG lValue = CVH_UT_Settings::Long(TxSetting::VHX_REPORTER_ADMIN_RETRY_MSG))
        pSettings->bAdminRetryMemo = lValue >= 1 ? TRUE : FALSE;
    return lines;
}

long long ParseCommandNumber(const char* pszWord) {
    if (!pszWord)
        return 0;
    const char* p = pszWord;
    while (*p == ' ' || *p == '\t')
        ++p;
    bool bNegative = false;
    // Takes a single sign; a second one is no digit and ends the number, so "--5" gives 0.
    if (*p == '+' || *p == '-')
        bNegative = *p++ == '-';
    constexpr long long kMax = std::numeric_limits<long long>::max();
    long long llValue = 0;
    for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
        const int iDigit = *p - '0';
        // The limit is tested before multiplying, because signed overflow is undefined. At
        // 922337203685477580 a further 7 still fits and gives exactly kMax, while an 8 saturates.
        // Once there, more digits keep it at kMax.
        llValue = llValue > (kMax - iDigit) / 10 ? kMax : llValue * 10 + iDigit;
    }
    // The magnitude is at most kMax, so negating it cannot overflow.
    return bNegative ? -llValue : llValue;
}

std::optional<std::string> SetProbeInterval(CVH_RP_Settings* pSettings, const char* pszWord) {
    const long long llValue = ParseCommandNumber(pszWord);
    // A null word, one without a leading number and a plain 0 all end here, leaving the interval
    // unchanged.
    if (llValue == 0)
        return std::nullopt;
    // The interval is a WORD: the residue keeps the sign's two's complement, as a WORD store does.
    pSettings->wProbeInterval = static_cast<WORD>(static_cast<unsigned long long>(llValue) % 65536);
    // Reports the stored residue, so the word "-10" is confirmed as 65526 seconds.
    return Format("VHX Reporter : Probing Interval Set To %lld Seconds", pSettings->wProbeInterval);
}

std::string SetBatchSize(CVH_RP_Settings* pSettings, const char* pszWord) {
    WORD wSize = AbsoluteWord(ParseCommandNumber(pszWord));
    // A residue of 0 selects the largest WORD, so "0", a word without digits and "65536" all set
    // 65535.
    pSettings->wBatchSize = wSize == 0 ? 65535 : wSize;
    return Format("VHX Reporter : Process Batch Size Set To %lld", pSettings->wBatchSize);
}

std::string SetConsoleMessages(CVH_RP_Settings* pSettings, const char* pszWord) {
    WORD wMode = AbsoluteWord(ParseCommandNumber(pszWord));
    // The sign was dropped before this test: "-1" sets mode 1, while "3" is out of range and sets
    // 0.
    pSettings->wConsoleMode = wMode <= 2 ? wMode : 0;
    return "VHX Reporter : Show Console Messages - " + ConsoleModeText(pSettings->wConsoleMode);
}

std::vector<std::string> ReporterInformationLines(const CVH_RP_Settings& settings,
                                                  const CVH_RP_Statistics& statistics, const char* pszMailBox,
                                                  DWORD dwSecondsRunning) {
    std::vector<std::string> lines = {kRule, "  VHX Reporter Information :", kRule};
    // The null test comes first because a std::string cannot be built from a null pointer.
    lines.push_back(pszMailBox ? "  MailBox File                     - " + std::string(pszMailBox)
                               : "ERROR: MailServer key not in notes.ini");
    lines.push_back(" ");
    lines.push_back(Format("  Seconds Addin Running            - %lld", dwSecondsRunning));
    lines.push_back(" ");
    // The totals are doubles and are cast to match the %lld in the format.
    lines.push_back(Format("  Total Number Records Processed   - %lld",
                           static_cast<long long>(statistics.dProcessedTotal)));
    lines.push_back(Format("  Total Number Records Unprocessed - %lld", statistics.dwUnprocessedTotal));
    lines.push_back(Format("  Total Number Exceptions Found    - %lld",
                           static_cast<long long>(statistics.dExceptionsTotal)));
    lines.push_back(" ");
    lines.push_back(Format("  Records Processed in Last Batch  - %lld", statistics.dwProcessedLastBatch));
    lines.push_back(Format("  Seconds To Process Last Batch    - %lld", statistics.dwSecondsLastBatch));
    lines.push_back(Format("  Number Exceptions in Last Batch  - %lld", statistics.dwExceptionsLastBatch));
    // Throughput needs records and a duration; exceptions have nothing to do with it.
    if (statistics.dwProcessedLastBatch > 0 && statistics.dwSecondsLastBatch > 0) {
        const unsigned long long ullSeconds = statistics.dwSecondsLastBatch;
        // Rounds up by adding the divisor less one: 100 records in 7 seconds give 360006 / 7 =
        // 51429. The product is formed in 64 bits, as a DWORD would overflow from 1193047 records
        // on.
        const unsigned long long ullPerHour =
            (static_cast<unsigned long long>(statistics.dwProcessedLastBatch) * 3600 + ullSeconds - 1) /
            ullSeconds;
        lines.push_back(
            Format("  Record Throughput Per Hour       - %lld (approx)", static_cast<long long>(ullPerHour)));
    }
    lines.push_back(" ");
    lines.push_back(Format("  Probing Interval in Seconds      - %lld", settings.wProbeInterval));
    lines.push_back(Format("  Process Batch Size               - %lld", settings.wBatchSize));
    char szRetry[64];
    // Format takes only integers, so the double is printed here without decimals: 2.0 shows as 2.
    std::snprintf(szRetry, sizeof szRetry, "%.0f", settings.dRetryLimit);
    lines.push_back("  Record Retry Count               - " + std::string(szRetry));
    lines.push_back("  Show Console Messages            - " + ConsoleModeText(settings.wConsoleMode));
    lines.push_back(kRule);
    return lines;
}

// The flag changes only the title line; the other lines are fixed.
std::vector<std::string> ReporterAboutLines(BOOL bAntiVirusInstalled) {
    return {" ",
            bAntiVirusInstalled ? "        Vorholt for Lotus Domino Reporter Module"
                                : "        Zembla for Lotus Domino Reporter Module",
            "        Copyright Kelvara Group", " "};
}
