// What the job thread hands each job to: the update session, or a test's double of it.
#pragma once
#include "notesrt/global.h"

class CVH_UT_String;

class CVH_AU_JobRunner {
  public:
    virtual ~CVH_AU_JobRunner() = default;
    // Jobs 1, 3, 4 and 5.
    virtual STATUS RunUpdateJob(WORD wKind, NOTEID NoteID) = 0;
    // Jobs 2 and 6.
    virtual STATUS RunSpamUpdateJob(WORD wKind) = 0;
    // Jobs 7 and 8.
    virtual STATUS StorePackageFile(WORD wKind, WORD wPlatform, CVH_UT_String* pstrVersion,
                                    CVH_UT_String* pstrFile) = 0;
    // After a job ended on an exception: its log entry is marked failed and what it claimed is let go.
    virtual void AbandonJob(STATUS wStatus) = 0;
    // At the start: a claim of the coordination block that a dead job left is taken over and the
    // scanners it paused are resumed.
    virtual void TakeOverDeadClaim() {}
};
