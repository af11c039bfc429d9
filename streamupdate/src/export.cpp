// The library's one export.
#include "streamupdate/include/flowupd.h"
#include "run_log.h"
#include "update_run.h"

// Fills a fresh Session from the caller's two records, runs one pass over it and returns 1 for
// success, else 0; exceptions end here, as C callers cannot take them.
extern "C" __attribute__((visibility("default"))) unsigned char
RunUpdate(const StreamingUpdateAppInfo* app, const StreamingUpdateSettings* settings, const char*) {
    if (!app || !settings)
        return 0;
    try {
        flowupd::SetVerbosity(settings->verbosity);
        flowupd::Session session;
        flowupd::SetUpSession(session, *app, *settings, flowupd::ModuleDirectory());
        return flowupd::RunPass(session) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}
