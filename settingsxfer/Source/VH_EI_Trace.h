// The trace log of the settings library: one process-wide object, each record with its source.
#pragma once
#include "setuptools/configwizard/CTraceLog.h"

CTraceLog& EI_TraceLog();

#define EI_TRACE_FUNCTION (kExportImportTraceLevels.function)
#define EI_TRACE_INFO (kExportImportTraceLevels.info)
#define EI_TRACE_WARNING (kExportImportTraceLevels.warning)
#define EI_TRACE_ERROR (kExportImportTraceLevels.error)
#define EI_TRACE_CRITICAL (kExportImportTraceLevels.critical)

// Every record carries the path of the source file that writes it, as each unit names it.
// The mask is tested first, so that dropped records do not even evaluate their arguments.
#define EI_TRACE(source, level, ...)                                                                         \
    do {                                                                                                     \
        CTraceLog& traceLog_ = EI_TraceLog();                                                                \
        if (traceLog_.Wants(level)) {                                                                        \
            traceLog_.LogAt(source, __LINE__, level, __VA_ARGS__);                                           \
        }                                                                                                    \
    } while (0)
