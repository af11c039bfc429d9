// The library's one trace log.
#include "VH_EI_Trace.h"

CTraceLog& EI_TraceLog() {
    static CTraceLog log(kExportImportTraceLevels);
    return log;
}
