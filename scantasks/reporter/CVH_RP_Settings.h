// The reporter's settings and statistics, its notes.ini settings and the console commands that show
// and change them for the running task.
#pragma once
#include <optional>
#include <string>
#include <vector>
#include "notesrt/global.h"

struct CVH_RP_Settings {
    WORD wProbeInterval = 10; // seconds between two anti-virus batches
    WORD wBatchSize = 100;
    double dRetryLimit = 2.0;
    WORD wConsoleMode = 0; // 2: per-record retry lines on the console; 0 or 1: to the event queue
    BOOL bAdminRetryMemo = FALSE;
};

struct CVH_RP_Statistics {
    double dProcessedTotal = 0;
    DWORD dwUnprocessedTotal = 0;
    double dExceptionsTotal = 0;
    DWORD dwProcessedLastBatch = 0;
    DWORD dwSecondsLastBatch = 0;
    DWORD dwExceptionsLastBatch = 0;
    DWORD dwAttemptedThisBatch = 0;
    DWORD dwSelectedThisBatch = 0;
};

// A named console line that reading the settings asks for: the message and its value.
struct CVH_RP_SettingLine {
    STATUS wMessage;
    long lValue;
};

// Reads the anti-virus reporter's notes.ini settings (0 or absent keeps a value) and returns the
// lines to write, in order.
std::vector<CVH_RP_SettingLine> ReadReporterSettings(CVH_RP_Settings* pSettings);

// A console word as a number: optional blanks and sign, then the leading digits; anything else 0.
// Saturates rather than overflowing.
long long ParseCommandNumber(const char* pszWord);

// The three setting commands: each changes the settings and gives its confirmation line (the probe
// interval command none when its number is 0).
std::optional<std::string> SetProbeInterval(CVH_RP_Settings* pSettings, const char* pszWord);
std::string SetBatchSize(CVH_RP_Settings* pSettings, const char* pszWord);
std::string SetConsoleMessages(CVH_RP_Settings* pSettings, const char* pszWord);

// The information command's lines; pszMailBox null when notes.ini names no mail server.
std::vector<std::string> ReporterInformationLines(const CVH_RP_Settings& settings,
                                                  const CVH_RP_Statistics& statistics, const char* pszMailBox,
                                                  DWORD dwSecondsRunning);
// The about command's lines (help and about keywords alike).
std::vector<std::string> ReporterAboutLines(BOOL bAntiVirusInstalled);
