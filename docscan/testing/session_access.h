// The door of the session's tests (unit and end-to-end) to its inner operations and fields.
#pragma once
#include "docscan/CVH_NS_ContentMsg.h"
#include "docscan/CVH_NS_ScanSession.h"
#include "notesrt/nsfdb.h"
#include "notesrt/nsfnote.h"

// Passes test calls on to the inner operations of one scan session and reads or sets its fields
// directly. It keeps a plain pointer and does not own the session, which must outlive it. The
// setters put the session into a state without running the steps that would normally lead there,
// so a test sets what an operation needs before calling it. Most operations are forwarded as they
// are; a few add fixed arguments or the steps around the call.
class CVH_NS_ScanSessionTestAccess {
  public:
    explicit CVH_NS_ScanSessionTestAccess(CVH_NS_ScanSession* p) : s(p) {}
    CVH_NS_ScanSession* s;

    // Static and independent of s: the session's callback gets nothing but the four arguments.
    static uint32_t Callback(void* c, uint16_t e, uint32_t u, uintptr_t d) {
        return CVH_NS_ScanSession::ScanCallBackRepair(c, e, u, d);
    }
    WORD FindVirus(CVH_NS_ScanData& o) { return s->FindVirus(o); }
    WORD ScanOneFile(CVH_NS_ScanData& o, CVH_UT_Item* a) { return s->ScanOneFile(o, a); }
    int Decide(CVH_NS_ScanData& o, CVH_UT_Item* a, const char* ext, WORD* st) {
        // The temporary string lives until the call returns, so ext need not outlast it.
        return s->DecideMemOrDiskAndExtract(o, a, CVH_UT_String(ext), st);
    }
    int PostScan(CVH_NS_ScanData& o, CVH_UT_Item* a, WORD* st) {
        // The third argument is fixed to null, so tests that come this way cover that case alone.
        return s->PostScanAction(o, a, nullptr, st);
    }
    void IO(AV_IOREQUEST* r, CVH_NS_ScanData* o) { s->IOForEngine(r, o); }
    // Dereferences the pointer unchecked, so the session's engine I/O must exist by then. The same
    // holds for the strings behind AlertText and ScanDir.
    CVH_NS_EngineIO& EngineIO() { return *s->m_Engine.pEngineIO; }
    STATUS Finish(SCAN_ACTION a) { return s->LogFinishException(a); }
    STATUS LogVirus(CVH_NS_ScanData& o) { return s->LogVirusExceptionData(o); }
    STATUS LogCorrupt(CVH_NS_ScanData& o, WORD c) { return s->LogCorruptFileData(o, c); }
    STATUS LogSource(CVH_NS_ScanData& o, void* r) { return s->LogSourceExceptionData(o, r, 0); }
    STATUS LogBlock(CVH_NS_ScanData& o, DWORD a, DWORD l, EXCEPTIONTYPE t) {
        return s->LogBlockExceptionData(o, a, l, t);
    }
    NOTEHANDLE LogNote() const { return s->m_Log.hLogNote; }
    // A copy: its fields are packed, so tests read them by value.
    SCAN_STATISTICS Stats() const { return s->m_Statistics; }
    CVH_UT_String& AlertText() { return *s->m_pstrAlertText; }
    CVH_UT_String& ScanDir() { return *s->m_Paths.pstrScanDirectory; }
    DWORD QuarantineUnavailable() const { return s->m_Quarantine.bQuarantineUnavailable; }
    STATUS QuarantineStatus() const { return s->m_Quarantine.wQuarantineStatus; }
    DWORD LogFailed() const { return s->m_Log.bLogFailed; }
    DWORD LogBegun() const { return s->m_Log.bLogBegun; }
    DWORD Clean() const { return s->m_Course.bClean; }
    DWORD CleanWithoutCopy() const { return s->m_Course.bCleanWithoutCopy; }
    WORD Primary() const { return s->m_Course.wPrimaryAction; }
    WORD Secondary() const { return s->m_Course.wSecondaryAction; }
    DWORD LogOnly() const { return s->m_Course.bAttachLogOnly; }
    DWORD MemLimit() const { return s->m_Extract.dwInMemoryLimitKB; }
    const char* EngineVersion() const { return s->m_Engine.szEngineVersion; }
    // Sets the pointer and nothing else; the note must stay alive while the session uses it.
    void SetNote(CVH_UT_Note* p) { s->m_pNote = p; }
    // Returned as a pointer, as DbPath is, so that a test can also check for null.
    CVH_UT_String* RelPath() const { return s->m_Paths.pstrRelDbPath; }
    CVH_UT_String* DbPath() const { return s->m_Paths.pstrDbPath; }
    TIMEDATE Deadline() const { return s->m_Job.tdDeadline; }
    // Needs no session state, as CreateMimeScanFile is static. The length is passed beside the
    // text, so headers may hold zero bytes.
    int MakeMimeScanFile(int b64, const std::string& headers, const char* from, const char* to) {
        return CVH_NS_ScanSession::CreateMimeScanFile(
            b64, static_cast<DWORD>(headers.size()), headers.c_str(), CVH_UT_String(from), CVH_UT_String(to));
    }
    unsigned long long AttachmentBytes() const { return s->AttachmentBytes(); }
    STATUS AddExtraBody() { return s->AddExtraBody(); }
    // The action step and the release of held mail that the end of the note then makes.
    WORD Action(int u, int f, int sc, int c, int nb) {
        // Kept before the release, so the caller gets the action's own result.
        WORD result = s->PrimaryAndSecondaryAction(u, f, sc, c, nb);
        s->ReleaseDueMail();
        return result;
    }
    // Overwrites the same two fields that Primary and Secondary read.
    void SetActions(WORD primary, WORD secondary) {
        s->m_Course.wPrimaryAction = primary;
        s->m_Course.wSecondaryAction = secondary;
    }
    void SetQuarantineUnavailable(DWORD b) { s->m_Quarantine.bQuarantineUnavailable = b; }
    void SetScanType(SCANTYPE t) { s->m_Job.ScanType = t; }
    void SetStatsAction(DWORD a) { s->m_Statistics.dwAction = a; }
    void SetMimeNote(DWORD b) { s->m_NoteState.bMimeNote = b; }
    void SetPublished(DWORD b) { s->m_NoteState.bPublished = b; }
    int Extension(const char* e) { return s->ProcessThisExtension(CVH_UT_String(e)); }
    // The content rules.
    void RuleSettings(CVH_CM_Config& r, CVH_NS_ContentMsg& m, CVH_NS_ScanData& d) {
        s->GetRuleSettings(r, m, d);
    }
    int MatchWild(CVH_NS_ContentMsg& m, const char* p, char* n) {
        return s->MatchOnWildCardFile(m, CVH_UT_String(p), n);
    }
    void Gather(CVH_NS_ContentMsg& m) { s->GatherContentText(m); }
    void SetMailNote(DWORD b) { s->m_NoteState.bMailNote = b; }
    DWORD ScanContentFlag() const { return s->m_Course.bScanContent; }
    STATUS ScanContent(CVH_NS_ScanData& d) { return s->ScanContent(d); }
    // One anti-spam log document of the action, written into the repository.
    STATUS LogSpam(WORD action, CVH_NS_ScanSpamData& d) {
        // When the repository does not open, there is nothing to close and its status is the
        // result.
        if (STATUS status = s->OpenRepository(); status != NOERROR)
            return status;
        NOTEHANDLE log = NULLHANDLE;
        // The log note may have been created even if the status is an error, so the handle, not
        // the status, decides about closing it.
        STATUS status = s->LogSpamNote(action, d, &log);
        if (log != NULLHANDLE)
            NSFNoteClose(log);
        // The note is closed before the database that holds it.
        NSFDbClose(s->m_hSpamRepository);
        // Cleared so that the session does not go on using the closed handle.
        s->m_hSpamRepository = NULLHANDLE;
        return status;
    }
    // The length is passed as a WORD, so a formula must stay below 65536 bytes; 65536 would arrive
    // as 0. ScanScript takes a DWORD.
    int ScanFormula(const std::string& f) { return s->ScanFormula(f.data(), static_cast<WORD>(f.size())); }
    WORD ScanScript(const std::string& t) { return s->ScanScript(t.data(), static_cast<DWORD>(t.size())); }
    STATUS ScanComposite(CVH_NS_ScanData& o) {
        DHANDLE* handles = nullptr;
        WORD count = 0;
        return s->ScanCompositeItems(o, &handles, &count);
    }
    void SetScanAttachments(DWORD b) { s->m_Course.bScanAttachments = b; }
    STATUS ScanOle(CVH_NS_ScanData& o) { return s->ScanOLEItems(o); }
    // The untyped pointer gives the compiler nothing to check, so the caller must pass the right
    // kind of object and keep it alive while the session uses it.
    void SetOutbreak(void* binding) { s->m_pOutbreakBinding = binding; }
    int Expose(const char* name, long size, const char* detection, int infected, int repaired) {
        return s->ExposeDataToOutbreak(CVH_UT_String(name), size, CVH_UT_String(detection), infected,
                                       repaired);
    }
    STATUS ScanMimeHtml(CVH_NS_ScanData& o) { return s->ScanMimeForHtml(o); }
    STATUS ScanMimeEmbedded(CVH_NS_ScanData& o) { return s->ScanMimeForEmbeddedFiles(o); }
    void SetSigned(DWORD b) { s->m_NoteState.bSigned = b; }
    // Formulas and scripts are switched separately, so a test can run one check without the other.
    void SetCodeChecks(DWORD formulas, DWORD scripts) {
        s->m_Course.bScanFormulas = formulas;
        s->m_Course.bScanScripts = scripts;
    }
};
