// The update session of the job thread: the update log and the coordination block around every
// job, and the update database for stored packages.  The transfer and the installation are not part
// of this build: a job that reaches them ends with VHERR_AU_JOB_NOT_AVAILABLE in its log entry.
#pragma once
#include <atomic>
#include <memory>
#include "CVH_AU_JobRunner.h"
#include "notesrt/nsfdb.h"

class CVH_CM_AUInterface;
class CVH_UT_AULog;
class CVH_UT_AUCommunication;
class CVH_UT_MsgString;

class CVH_AU_Session : public CVH_AU_JobRunner {
  public:
    // A missing texts, client or block object throws VHERR_AU_INVALID_ARGUMENT as a bare DWORD.
    CVH_AU_Session(CVH_UT_MsgString* pMessages, CVH_CM_AUInterface* pClient,
                   CVH_UT_AUCommunication* pCommunication, const std::atomic<DWORD>* pdwStop);
    ~CVH_AU_Session() override;
    CVH_AU_Session(const CVH_AU_Session&) = delete;
    CVH_AU_Session& operator=(const CVH_AU_Session&) = delete;

    // Opens the update log; on failure writes the status's text and releases what it opened.
    STATUS Initialise();
    void Release();

    STATUS RunUpdateJob(WORD wKind, NOTEID NoteID) override;
    STATUS RunSpamUpdateJob(WORD wKind) override;
    STATUS StorePackageFile(WORD wKind, WORD wPlatform, CVH_UT_String* pstrVersion,
                            CVH_UT_String* pstrFile) override;
    void AbandonJob(STATUS wStatus) override;

  private:
    // The claimed part of jobs 1 to 6.
    STATUS RunClaimed(DWORD dwBlockKind);
    void EndEntry(STATUS wResult);

    CVH_UT_MsgString* m_pMessages;
    CVH_CM_AUInterface* m_pClient;
    CVH_UT_AUCommunication* m_pCommunication;
    const std::atomic<DWORD>* m_pdwStop;
    std::unique_ptr<CVH_UT_AULog> m_pLog;
    bool m_bEntryOpen = false;
    bool m_bClaimed = false;
    DBHANDLE m_hUpdateDb = NULLHANDLE; // with the anti-virus product
};
