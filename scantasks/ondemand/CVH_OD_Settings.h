// How the on-demand scanner reads its settings: the workload of the server-specific document and
// notes.ini, and the items of an on-demand configuration that shape one scan.
#pragma once
#include <string>
#include <vector>
#include "notesrt/global.h"

class CVH_CM_Config;

// Note-class masks of a scan: documents, or everything but documents.
inline constexpr WORD OD_CLASS_DATA = 0x0001;
inline constexpr WORD OD_CLASS_DESIGN = 0x7FFE;

// Report types of the job's entries.
inline constexpr WORD OD_REPORT_DATA = 1;
inline constexpr WORD OD_REPORT_DESIGN = 2;
inline constexpr WORD OD_REPORT_QUARANTINE = 3;
inline constexpr WORD OD_REPORT_OTHER = 4;

struct OD_WORKERS {
    WORD wMin = 1;
    WORD wMax = 1;
    DWORD dwInMemoryLimitKB = 0;
};

// notes.ini TALVEX_VHX_OD_Q_WORKLOAD: 1 to 9, else 4.
WORD OD_QueueWorkload(LONG lValue);
// The worker counts count only when both items are there; the in-memory limit only with
// InMemoryFlag exactly "1".  A missing document (null) gives the defaults.
OD_WORKERS OD_ReadWorkers(CVH_CM_Config* pServer);

// CPUPriority: the pause between scheduling attempts in milliseconds.
DWORD OD_ScanPause(CVH_CM_Config& rConfig);
// TypeOfScan: "2" design notes, anything else data notes.
WORD OD_NoteClass(CVH_CM_Config& rConfig);
// The work-table kind and the report type of a note class and of a kind.
WORD OD_EntryKind(WORD wNoteClass);
WORD OD_ReportType(WORD wEntryKind);

// Where an incremental scan starts.
enum class OD_IncrementalStart { kEverything, kFromDate, kLastScan };
// IncrementalScanRadio, and IncrementalFromDate for "0.5" (missing: everything).
OD_IncrementalStart OD_ReadIncremental(CVH_CM_Config& rConfig, TIMEDATE* ptdFrom);

// The last scan date of a configuration in the values of LastODScanDate ("noteid|date"): FALSE
// when no value is its own (then the earliest time is meant); a date that cannot be read is thrown
// as its status.
BOOL OD_FindLastScanDate(const std::vector<std::string>& values, NOTEID noteId, TIMEDATE* ptdDate);

// A file the finder queues: ".nsf" or ".ns4" in any case, ".ntf" only for design scans.
BOOL OD_IsDatabaseFile(const std::string& strName, BOOL bDesign);

// A DAT number as dotted text, as the log documents write it: 4240 gives "4.2.40".
std::string OD_DatText(DWORD dwDat);
