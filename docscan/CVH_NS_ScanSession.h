// DocSieve's scanning session: one note of a scanner task, its configuration, the engine call for each
// object with the engine's callbacks and I/O, extraction of attachments, the post-scan actions and the
// note's log document.  The whole class is exported so that the tasks link against it.
#pragma once
#include <cstddef>
#include <cstdio>
#include <string>
#include "notesrt/attach.h"
#include "notesrt/global.h"
#include "notesrt/nsfdata.h"
#include "txscan32.h"
#include "CVH_NS_EngineIO.h"
#include "CVH_NS_RecordWalk.h"
#include "CVH_NS_FileNames.h"
#include "CVH_NS_ScanData.h"
#include "CVH_NS_ScanSettings.h"
#include "CVH_NS_SessionParts.h"
#include "CVH_NS_ScanHelpers.h"
#include "CVH_NS_ScanResults.h"
#include "CVH_NS_LogLines.h"
#include "base/text/CVH_UT_String.h"

class CVH_CM_Config;
class CVH_CM_Item;
class CVH_NS_ContentMsg;
class CVH_UT_ScanSpam;
class CVH_UT_SpamStats;
struct CVH_NS_ScanSpamData;
class CVH_UT_Alvend;
class CVH_UT_AUCommunication;
class CVH_UT_Item;
class CVH_UT_MailBox;
class CVH_UT_MsgString;
class CVH_UT_Mutex;
class CVH_UT_Note;
class CVH_UT_SharedMemoryFile;
struct CDOLEOBJ_INFO; // the OLE object's begin record, read through its byte offsets

class CVH_NS_CodeLines;

// The context handed to the engine as parameter 101 and back with every event.
struct CVH_NS_CallbackContext {
    CVH_NS_ScanData* pObject;
    class CVH_NS_ScanSession* pSession;
};

class CVH_NS_ScanSession {
    friend class CVH_NS_ScanSessionTestAccess;

  public:
    static CVH_NS_ScanSession* NewScanSession();
    static void DeleteScanSession(CVH_NS_ScanSession* pSession);

    int Initialise(CVH_UT_MsgString* pMessages, CVH_NS_OpenNoteFunction pfnOpenNote,
                   CVH_NS_ExtractFunction pfnExtract, DWORD dwInMemoryLimitKB);
    void SetScanEngine(CVH_NS_ScanFunction pfnScan, void* pEngineHandle, DWORD dwDatVersion,
                       const char* pszEngineVersion);
    void SetScannerObject(DBHANDLE hDb, NOTEID noteId);
    int SetCommonData(SCANTYPE scanType, TIMEDATE* ptdJobTime, CVH_UT_AUCommunication* pAUComms,
                      CVH_UT_SharedMemoryFile* pSlotFile);
    void SetAVConfig(CVH_CM_Config& rConfig, WORD* pContentRules, void* pOutbreakBinding);
    void RegisterCallback(CVH_NS_ProgressCallback pfnProgress, void* pContext);
    STATUS SetMailUndead();
    // Scans the note that SetScannerObject named, acts on it and reports its statistics.
    STATUS ScanObject();
    // Copies the scanned note's form items into the target and removes the target's Form.
    STATUS MakeStoredForm(NOTEHANDLE hTarget);
    // Checks the held message that SetScannerObject named for spam and acts on the verdict: nonzero when
    // it was deleted from the mailbox.  *piScanned becomes 1 once the engine has scored it.
    int ScanForSpam(CVH_UT_ScanSpam* pEngine, CVH_UT_SpamStats* pStatistics, int* piScanned);
    void LogDecompressionErrors(CVH_UT_String strFileName);

    CVH_NS_ScanSession(const CVH_NS_ScanSession&) = delete;
    CVH_NS_ScanSession& operator=(const CVH_NS_ScanSession&) = delete;

  protected:
    CVH_NS_ScanSession();
    virtual ~CVH_NS_ScanSession();

  private:
    // The anti-spam check (CVH_NS_ScanSpam.cpp, CVH_NS_ScanSpamLog.cpp).
    void SearchUnfilled(char* pszMessageText);
    void ExtractMimeLine(char* pszLine, CVH_UT_String& strValue);
    STATUS OpenRepository();
    void ClearSpamVariables();
    STATUS LogSpamNote(WORD wAction, CVH_NS_ScanSpamData& rData, NOTEHANDLE* phLogNote);
    STATUS QuarantineSpamNote(WORD wAction, CVH_NS_ScanSpamData& rData);
    // The high-score action in keep-a-copy mode: TRUE when the copy is kept and the message may go.
    BOOL KeepSpamCopy(CVH_NS_ScanSpamData& rData);
    void CountSpamCheck(CVH_UT_SpamStats* pStatistics, WORD wKind, DWORD dwMilliseconds);

    STATUS OpenNote(NOTEHANDLE* phNote);

    // Engine scan of one object.
    WORD FindVirus(CVH_NS_ScanData& rObject);
    WORD ScanOneFile(CVH_NS_ScanData& rObject, CVH_UT_Item* pAttachment);
    int ScanFileWithInArchive(CVH_NS_ScanData* pObject);
    void ProcessUnScannableFile(CVH_NS_ScanData& rObject, WORD wStatus, int iActionFlag, int iEngineFlag);
    void AugmentSessionStats(CVH_NS_ScanData& rObject);
    // Which extensions the session scans (all, or the configured list).
    int ProcessThisExtension(const CVH_UT_String& strExtension);

    // The note's pipeline.
    STATUS GetMailInfo();
    STATUS Decompose();
    int IsNoteEncryptedOrSigned();
    int WhoToTrust();
    void QuarantineMail();
    void BlockAttachByNumber();
    void BlockAttachBySize(unsigned long long ullTotalBytes);
    unsigned long long AttachmentBytes() const;

  public:
    // Whether attachments of this many bytes in all exceed a limit of this many MiB.
    static BOOL ExceedsSizeLimit(unsigned long long ullTotalBytes, DWORD dwMaxMegabytes);

  private:
    void SetQuarantineRescanIgnore();
    void MimeSituations(NOTEHANDLE hNote);
    void ForceQuarantine(CVH_NS_ScanData& rObject);
    // The note's quarantine database, opened when first needed (at most once per note); whether it
    // could not be opened or the quarantine failed since.
    void OpenQuarantineDb();
    BOOL QuarantineUnavailable();
    CVH_NS_NoteFindings Findings() const;
    void FinishWithoutAction();
    // A note whose items could not be read (CVH_NS_NoteUnread.cpp): never stamped, released or saved;
    // logged and told on the console once per version of the note, and removed only when the action
    // for objects that cannot be scanned says so.
    void NoteNotDecomposed(STATUS wStatus);
    BOOL FirstReportOfNote();
    void ConsoleNoteNotRead(STATUS wStatus);
    void EndOfNote(STATUS* pwResult);
    // The scans that the design, content, OLE, rich-text and MIME walks bring; they find nothing yet.
    STATUS ScanDesign(CVH_NS_ScanData& rObject);
    STATUS ScanContent(CVH_NS_ScanData& rObject);
    // The content rules (CVH_NS_ScanContent.cpp).
    void GatherContentText(CVH_NS_ContentMsg& rMessage);
    void GetRuleSettings(CVH_CM_Config& rRule, CVH_NS_ContentMsg& rMessage, CVH_NS_ScanData& rData);
    // 0 once the outcome of the rule document is decided (a hit in any mode, a miss in all mode).
    int MatchPhrases(CVH_CM_Item* pPhrases, BOOL bAllMode, unsigned short wFlag, int iMode,
                     const CVH_UT_String& strDescription, CVH_NS_ContentMsg& rMessage, WORD* pwHits,
                     WORD* pwExpected);
    int MatchOnWildCardFile(CVH_NS_ContentMsg& rMessage, CVH_UT_String strPattern, char* pszName);
    STATUS ScanOLEItems(CVH_NS_ScanData& rObject);
    STATUS ScanCompositeItems(CVH_NS_ScanData& rObject, DHANDLE** pphLocked, WORD* pwLocked);
    STATUS ScanMimeForHtml(CVH_NS_ScanData& rObject);
    STATUS ScanMimeForEmbeddedFiles(CVH_NS_ScanData& rObject);

    // Banned formulas and LotusScript: 1 when an entry of the list was found (each hit logged, and the
    // note quarantined unless the check only logs).  The script text is NUL-terminated.
    int ScanFormula(const char* pFormula, WORD wLength);
    int ScanLotusScript(const char* pszText, DWORD dwLength);
    // The procedures of LotusScript source (after each ":2:2" up to its "End Sub") within the length;
    // 0, or 0x107 without memory.
    WORD ScanScript(const char* pText, DWORD dwLength);
    STATUS ScanAutoLaunch();
    // The records of a rich-text value; a callback's non-zero answer ends the walk and is returned,
    // 0x604 ends it with 0.
    static STATUS ScanDesignCDBuffer(char* pBuffer, DWORD dwLength, CVH_NS_RecordCallback pfnCallback,
                                     void* pContext);
    static STATUS DumpActionLotusscript(char* pRecord, DWORD dwLength, void* pContext);
    static STATUS DesignRecord(char* pRecord, WORD wSignature, DWORD dwLength, void* pContext);
    int CheckCode(const CVH_NS_CodeLines& lines, BOOL bFormula);
    static STATUS ProcessOLECDRecords(char* pRecord, WORD wSignature, DWORD dwLength, void* pContext);
    // The rich-text walk's handlers of records.
    static STATUS ProcessCompositeRecord(char* pRecord, WORD wSignature, DWORD dwLength, void* pContext);
    WORD PROC_SIG_CD_OLEBEGIN(CVH_NS_ScanData& rObject, char* pRecord, DWORD dwLength);
    WORD PROC_SIG_CD_HOTSPOTBEGIN_BUTTON(CVH_NS_ScanData& rObject, DWORD dwFlags, char* pData,
                                         DWORD dwLength);
    WORD PROC_SIG_CD_HOTSPOTBEGIN_FILE(CVH_NS_ScanData& rObject, char* pData, DWORD dwLength,
                                       WORD wEndSignature);
    static void RemoveLeadingDots(CVH_UT_String& rText);
    WORD EnumActionRecords(char* pBuffer, DWORD dwLength);
    WORD ProcessActionRecord(char* pRecord, WORD wSignature, DWORD dwLength);
    STATUS ScanStoredFormScripts();
    // The MIME walks' parts in memory.
    void ScanForEmbeddedFiles(CVH_NS_ScanData& rObject, CVH_UT_Item** ppItems, WORD wIndex);
    void ResetMimeObject(CVH_NS_ScanData& rObject);
    // Counts what the engine cleaned in an object that cannot go back into the note as remaining.
    void KeepCleanedAsRemaining(CVH_NS_ScanData& rObject);
    // The engine call of a memory part; the block is the object's from here on.  0, or 0x335F.
    WORD ScanMemoryPart(CVH_NS_ScanData& rObject, MEMHANDLE hBlock, DWORD dwSize);
    // The bytes copied into a Notes memory block and scanned there: 0, or the status of a failure, after
    // which the object is reported not scanned.
    WORD ScanMimeBytes(CVH_NS_ScanData& rObject, const char* pBytes, DWORD dwLength);
    // An object that was not read: never clean, decided by the unscannable action like any other.
    void ReportPartNotScanned(CVH_NS_ScanData& rObject, WORD wStatus);
    // TRUE when the part (of dwSize bytes as scanned) had a finding and is to leave the note.
    BOOL RemoveFoundPart(CVH_NS_ScanData& rObject, DWORD dwSize);
    void AddPartRemovedLine(const CVH_NS_ScanData& rObject, WORD wMessage);
    // The outbreak service's record of one object: 1 when submitted.  ExposeIfWatched exposes only
    // with a binding and in on-access and unclassified scans (types 0, 4 and 5).
    int ExposeDataToOutbreak(CVH_UT_String strObjectName, long lSize, CVH_UT_String strDetectionName,
                             int iInfected, int iRepaired);
    void ExposeIfWatched(const CVH_UT_String& strName, long lSize, const CVH_UT_String& strDetection,
                         int iInfected, int iRepaired);
    void ReportCodeHit(const CVH_NS_CodeLines& lines, const std::string& strEntry, size_t uLine,
                       BOOL bFormula);

    // Attachments and MIME bodies.
    WORD ScanFileItems(CVH_NS_ScanData& rObject);
    WORD ScanMimeFile(CVH_NS_ScanData& rObject, int iEncoded, CVH_UT_String& strAttachmentName,
                      DWORD dwHeaderLength, char* pszHeaders);
    static int CreateMimeScanFile(int iEncoded, DWORD dwHeaderLength, const char* pszHeaders,
                                  const CVH_UT_String& strSourcePath, const CVH_UT_String& strTargetPath);
    static CVH_UT_String ExtensionOf(const CVH_UT_String& strFileName, BOOL* pbHasExtension);

    // The note as a whole.
    WORD PrimaryAndSecondaryAction(int iUncleaned, int iFormulasPassed, int iScriptsPassed,
                                   int iContentPassed, int iNoAttachmentBlocked);
    WORD SecondaryAction();
    // Held mail is stamped and released when the note ends, after its log document and quarantine
    // copy are saved: a scanner that stops in between leaves the mail held, to be scanned again,
    // rather than delivered without its log.
    void StampAndRelease();
    void ReleaseDueMail();
    void SaveNote();
    STATUS DeleteNote();
    STATUS ReplacePublishedNote();
    void AddAlertText();
    STATUS AddExtraBody();

    // Engine callbacks.
    static uint32_t ScanCallBackRepair(void* pContext, uint16_t wEvent, uint32_t dwUnused, uintptr_t data);
    void ObjectInfected(CVH_NS_ScanData* pObject, const AV_INFECTION* pInfection);
    void ObjectRepaired(CVH_NS_ScanData* pObject, const AV_INFECTION* pInfection);
    void ObjectNotRepaired(CVH_NS_ScanData* pObject);
    void ObjectNotScanned(CVH_NS_ScanData* pObject, WORD wReason);
    void ObjectClosed(CVH_NS_ScanData* pObject);
    void ContainsMacros(CVH_NS_ScanData* pObject);
    void AllMacrosDeleted(CVH_NS_ScanData* pObject);
    int QueryTerminate(CVH_NS_ScanData* pObject);
    void SetInnerPath(CVH_NS_ScanData* pObject, const char* pszPath);
    // The recurring steps: quarantine the note, log a finding, move the detection name.
    void Quarantine(CVH_NS_ScanData& rObject);
    void LogWith(STATUS status);
    static void MoveName(CVH_NS_ScanData& rObject);
    BOOL CleanMD() const { return m_Course.bClean && m_Settings.Actions.bSecondaryMD; }

    // Engine I/O.
    void IOForEngine(AV_IOREQUEST* pRequest, CVH_NS_ScanData* pObject);

    // Extraction.
    int DecideMemOrDiskAndExtract(CVH_NS_ScanData& rObject, CVH_UT_Item* pAttachment,
                                  CVH_UT_String strExtension, WORD* pwStatus);
    int MemoryOrDiskForFile(CVH_NS_ScanData& rObject, CVH_UT_Item* pAttachment);
    void DetachFileAndRemoveReference(CVH_NS_ScanData& rObject, CVH_UT_Item* pAttachment);
    void DumpMemoryObject(const CVH_UT_String& strName, const BYTE* pData, DWORD dwLength);
    STATUS GetEncryptionKey(NOTEHANDLE hNote, ENCRYPTION_KEY* pKey);

    // Post-scan actions.
    int PostScanAction(CVH_NS_ScanData& rObject, CVH_UT_Item* pAttachment, CDOLEOBJ_INFO* pOle,
                       WORD* pwStatus);
    int PostScanMemoryAction(CVH_NS_ScanData& rObject, CVH_UT_Item* pAttachment, WORD* pwStatus);
    STATUS ReAttachFile(CVH_NS_ScanData& rObject, CVH_UT_Item* pAttachment);
    STATUS ReAttachMemoryFile(CVH_NS_ScanData& rObject, CVH_UT_Item* pAttachment);
    STATUS NotRepairedFile(CVH_NS_ScanData& rObject, CVH_UT_Item* pAttachment);
    STATUS ReAttachOLE(CVH_NS_ScanData& rObject, CDOLEOBJ_INFO* pOle);
    STATUS NotRepairedOLE(CVH_NS_ScanData& rObject);
    STATUS RemoveOLEObject(CVH_NS_ScanData& rObject);
    void AddAlertLine(WORD wMessage, const CVH_UT_String& strFirst, const CVH_UT_String& strSecond,
                      const CVH_UT_String& strThird);
    void CountLeftUncleaned(CVH_NS_ScanData& rObject);

    // Quarantine documents and copies.
    STATUS QuarantineOneNote(CVH_NS_ScanData& rObject);
    // The copy of the scanned note in hDb as a response to rParent, its readers and stored form noted in
    // the held quarantine document, marked with pszMarkItem; left open in *phCopy when saved.
    STATUS WriteNoteCopy(DBHANDLE hDb, const UNID& rParent, const char* pszMarkItem, BOOL bWithConfig,
                         NOTEHANDLE* phCopy);
    STATUS LogQuarantineData(NOTEHANDLE hDocument, CVH_NS_ScanData& rObject);
    STATUS AppendQuarantineFinding(NOTEHANDLE hDocument, const CVH_NS_ScanData& rObject);
    CVH_UT_String QuarantineNameEntry(const CVH_NS_ScanData& rObject) const;
    BOOL RescanFlagWanted(const CVH_NS_ScanData& rObject) const;
    STATUS CreateResponse(NOTEHANDLE hNote, const UNID& rParent);
    int GetReference(NOTEHANDLE hNote, UNID* pParent);
    STATUS CopyConfigData(NOTEHANDLE hNote);
    STATUS CopyStoredFormFields(NOTEHANDLE hNote);
    STATUS CopyFormItems(NOTEHANDLE hTarget, BOOL bSharedFields);
    STATUS FindReadersFields(NOTEHANDLE hNote);
    void ForgetQuarantineDocument();

    // Log document.
    STATUS LogFirstException(CVH_NS_ScanData& rObject);
    STATUS LogFirstTimeDetails(CVH_NS_ScanData& rObject);
    void SetQuarantineUNID();
    void LogEngineAndDatFields();
    STATUS LogFinishException(SCAN_ACTION action);
    CVH_UT_String UNIDText(const UNID& rUnid) const;
    STATUS SetLogText(const char* pszItem, const CVH_UT_String& strValue);

    // Finding entries.
    CVH_NS_LogLines Lines() const { return CVH_NS_LogLines(m_Log.hLogNote, m_Task.pMessages); }
    STATUS BeginFinding(CVH_NS_ScanData& rObject);
    STATUS AppendOLEDetails(CVH_NS_ScanData& rObject);
    STATUS LogVirusExceptionData(CVH_NS_ScanData& rObject);
    STATUS LogCorruptFileData(CVH_NS_ScanData& rObject, WORD wCode);
    STATUS LogSourceExceptionData(CVH_NS_ScanData& rObject, void* pRecord, DWORD dwSize);
    STATUS LogBlockExceptionData(CVH_NS_ScanData& rObject, unsigned long long ullActual,
                                 unsigned long long ullLimit, EXCEPTIONTYPE type);
    STATUS LogContentExceptionData(CVH_NS_ScanData& rObject);
    STATUS LogFAMDAMExceptionData(CVH_NS_ScanData& rObject);
    STATUS LogEncryptedMailExceptionData(CVH_NS_ScanData& rObject);
    STATUS LogFileAndSubFile(CVH_NS_ScanData& rObject);
    STATUS LogOLEFileAndSubFile(CVH_NS_ScanData& rObject);

    DBHANDLE m_hConfigDb = NULLHANDLE;
    void* m_pOutbreakBinding = nullptr;
    CVH_CM_Config* m_pConfig = nullptr;
    // Written only where the configuration is read (SetAVConfig).
    CVH_NS_ScanSettings m_Settings;
    // The note's actions: the configured ones until the note changes them.
    CVH_NS_NoteCourse m_Course;
    CVH_NS_TaskCalls m_Task;
    CVH_NS_JobInfo m_Job;
    CVH_NS_ExtractOptions m_Extract;
    CVH_NS_EngineBinding m_Engine;
    CVH_NS_SessionPaths m_Paths;
    CVH_NS_MailInfo m_Mail;
    CVH_NS_QuarantineState m_Quarantine;
    CVH_NS_LogState m_Log;
    CVH_NS_NoteState m_NoteState;
    WORD* m_pContentRules = nullptr;
    CVH_UT_Alvend* m_pAlertSender = nullptr;
    CVH_UT_MailBox* m_pMailBox = nullptr;
    CVH_UT_String* m_pstrAlertText = nullptr;
    SCAN_STATISTICS m_Statistics{};
    DBHANDLE m_hDb = NULLHANDLE;
    NOTEID m_NoteID = 0;
    CVH_UT_Note* m_pNote = nullptr;
    DBHANDLE m_hSpamRepository = NULLHANDLE;
};
