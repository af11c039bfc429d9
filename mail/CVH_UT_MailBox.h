// What the suite does to a message of a router mailbox: recognise the mailbox by name, hold and
// release the message, write and judge the scan stamp, and the digest of its attachments and bodies.
#pragma once
#include <string>
#include "notesrt/nsfdata.h"
#include "base/text/CVH_UT_String.h"

class CVH_UT_AUCommunication;
class CVH_UT_Db;
class CVH_UT_SharedMemoryFile;
class CVH_UT_StampKey;

#define VH_ITEM_ROUTINGSTATE "RoutingState"
#define VH_ITEM_DEADFAILUREREASON "DeadFailureReason"
#define VH_ITEM_SCANSTAMP "KVG101567"
#define VH_ITEM_OWNSTAMP "KVG180516"
#define VH_ITEM_SPAMQUARANTINE "KVG101610"
#define VH_ROUTING_DEAD "DEAD"
#define VH_ROUTING_UNDEAD "UNDEAD"
#define VH_REASON_SPAM_VIRUS "KVG - Awaiting scan for Spam/viruses"
#define VH_REASON_SPAM "KVG - Awaiting scan for Spam"
#define VH_REASON_VIRUS "KVG - Awaiting scan for viruses"
#define VH_ZERO_STAMP "0000000000000000"

inline constexpr size_t VH_STAMP_LENGTH = 16;

// Results of CheckStamp.
inline constexpr WORD VH_STAMP_NONE = 1;      // no stamp, or none that this installation wrote for this note
inline constexpr WORD VH_STAMP_MALFORMED = 2; // not 16 characters
inline constexpr WORD VH_STAMP_CHANGED = 3;   // a zero stamp, or a version on a server without anti-virus
inline constexpr WORD VH_STAMP_UNVOUCHED = 4; // extra signatures installed, or no coordination block
inline constexpr WORD VH_STAMP_OLDER_DAT = 5; // same engine, older DAT version than now
inline constexpr WORD VH_STAMP_OLDER_ENGINE = 6; // older engine than now
inline constexpr WORD VH_STAMP_NEWER_DAT = 7;    // same engine, newer DAT version than now
inline constexpr WORD VH_STAMP_NEWER_ENGINE = 8; // newer engine than now
inline constexpr WORD VH_STAMP_CURRENT = 9;      // scanned with the current engine and signatures

class CVH_UT_MailBox {
  public:
    // Both are borrowed.  lpAUComms may be one whose block was never created: the task then has no
    // coordination block.
    CVH_UT_MailBox(CVH_UT_AUCommunication* lpAUComms, CVH_UT_SharedMemoryFile* lpCMSharedFile);
    ~CVH_UT_MailBox() {}
    CVH_UT_MailBox(const CVH_UT_MailBox&) = delete;
    CVH_UT_MailBox& operator=(const CVH_UT_MailBox&) = delete;

    // "MAIL" [digits] ".BOX", without regard to case and without a directory part.
    static BOOL IsMailBoxName(CVH_UT_String strFileName);

    // None of these saves the note; a zero handle throws VHERR_MISSING_ARGUMENT as a bare DWORD.
    STATUS HoldMail(NOTEHANDLE hNote);
    STATUS ReleaseMail(NOTEHANDLE hNote);
    // The release after a scan: as ReleaseMail, except that a message the router itself left dead
    // stays as the router left it (NOERROR, nothing changed).
    STATUS ReleaseScannedMail(NOTEHANDLE hNote);
    // Releases the message when this suite holds it ("DEAD" with one of its waiting reasons or the
    // hold mark) and returns TRUE; a message the router itself left dead is neither released nor
    // counted.
    BOOL IsMailHeld(NOTEHANDLE hNote);
    // bZero writes the zero stamp; bMarker writes only the own-stamp marker, bound to the stamp the
    // note carries now.  A note that was never saved is given its originator id first, so that the
    // stamp names the note it is written on.
    STATUS StampNote(NOTEHANDLE hNote, BOOL bZero, BOOL bMarker);
    // One of VH_STAMP_...; *pbMarker is set (with 9 and the anti-virus product) to whether the
    // own-stamp marker written with this stamp is present.
    WORD CheckStamp(NOTEHANDLE hNote, BOOL* pbMarker);
    // The sizes of the "$FILE" objects and of the rich-text and MIME "Body" values, mixed.
    DWORD GetNoteDigest(NOTEHANDLE hNote);

    // The number of router mailboxes of the server (its configuration settings document in the
    // directory); 1 without one.  Failures are thrown as the bare status (a WORD) or CVH_UT_Exception.
    static WORD GetMailBoxCount(CVH_UT_String strServerName);

    // TRUE when the message carries one of the suite's waiting reasons or the hold mark.
    static BOOL IsHeldBySuite(NOTEHANDLE hNote);
    // Its routing state is "DEAD" (in any case).
    static BOOL IsDead(NOTEHANDLE hNote);
    // "DEAD" and held by this suite: it waits for its scan.
    static BOOL IsHeldDead(NOTEHANDLE hNote);
    static const char* WaitingReason();

  private:
    static WORD GetMailBoxCountIn(CVH_UT_Db& Directory, const CVH_UT_String& strServerName);
    // The block's numeric version and whether extra signatures are installed; FALSE without a block.
    BOOL ReadEngineVersion(DWORD* pdwVersion, BOOL* pbExtraSignatures) const;
    // The version half of a stamp written now.
    std::string CurrentVersionHalf() const;
    // The digest half: the keyed MAC of the note's identity, the version half and its content.
    STATUS KeyedDigest(const CVH_UT_StampKey& Key, NOTEHANDLE hNote, const std::string& strVersion,
                       std::string* pstrDigest);
    STATUS KeyedMarker(const CVH_UT_StampKey& Key, NOTEHANDLE hNote, const std::string& strStamp,
                       std::string* pstrMarker);

    CVH_UT_AUCommunication* lpAUComms;
    CVH_UT_SharedMemoryFile* lpCMSharedFile;
};
