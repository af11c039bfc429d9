// What travels between the hook and the on-access scanner: the request block that names a note to
// scan and the messages of the scanner's queue and of the other tasks' queues.  Both ends read these
// layouts, so they are packed and their sizes and offsets fixed here.
#pragma once
#include <cstddef>
#include "notesrt/global.h"
#include "ConfigMgr/Include/CVH_CM_QueueNames.h"
#include "base/text/CVH_UT_String.h"

// Messages of the on-access scanner's queue.
inline constexpr WORD MSG_OA_NOTE_UPDATED = 0x0A;
inline constexpr WORD MSG_OA_NOTE_OPENED = 0x0B;
inline constexpr WORD MSG_OA_PROFILE = 0x0C;
inline constexpr WORD MSG_OA_DEAD_MAIL = 0x0D;
inline constexpr WORD MSG_OA_SPAM_RELOAD = 0x78;
// Messages the hook puts on the other tasks' queues.
inline constexpr WORD MSG_OD_PROFILE = 0x14;
inline constexpr WORD MSG_AU_PROFILE_AV = 0x1E;
inline constexpr WORD MSG_AU_PROFILE_SPAM = 0x1F;
inline constexpr WORD MSG_CM_CONFIG_DELETED = 0x29;
inline constexpr WORD MSG_CM_CONFIG_UPDATED = 0x2A;
inline constexpr WORD MSG_CM_SPAM_CONFIG = 0x2B;

// The lower number goes first: profiles, then configuration notices, then scan requests.
inline constexpr WORD OA_PRIORITY_PROFILE = 1;
inline constexpr WORD OA_PRIORITY_CONFIG = 2;
inline constexpr WORD OA_PRIORITY_REQUEST = 0xFFFF;

inline constexpr DWORD OA_PATH_MAX = 256; // characters, without the terminator

#pragma pack(push, 1)
struct OnAccessWorkEntry {
    WORD wGeneration;   // of the work table when the block was written
    DWORD hTicketBlock; // the note's work-table ticket; 0 in a held-mail block
    WORD wTicketOffset;
    DWORD dwPathLength; // characters to read from wszPath
    WCHAR wszPath[OA_PATH_MAX + 1];
    DWORD dwNoteID; // the configuration's note id (0x0A, 0x0B), the held message's (0x0D)
};

// 0x0A, 0x0B, 0x0D, 0x29, 0x2A: an id and one DWORD.
struct OA_HANDLE_MSG {
    WORD wID;
    DWORD dwValue;
};

// Action profiles and the anti-spam configuration: an id and the document's universal id.
struct OA_UNID_MSG {
    WORD wID;
    BYTE Unid[16];
};
#pragma pack(pop)

static_assert(sizeof(OnAccessWorkEntry) == 530);
static_assert(offsetof(OnAccessWorkEntry, hTicketBlock) == 2 &&
              offsetof(OnAccessWorkEntry, wTicketOffset) == 6);
static_assert(offsetof(OnAccessWorkEntry, dwPathLength) == 8 && offsetof(OnAccessWorkEntry, wszPath) == 12);
static_assert(offsetof(OnAccessWorkEntry, dwNoteID) == 526);
static_assert(sizeof(OA_HANDLE_MSG) == 6);
static_assert(sizeof(OA_UNID_MSG) == 18);

// Fills a request block for the hook: the path with "/" as separator and its terminator, the length
// counting the terminator.  FALSE (the block untouched) for a path over 256 characters, which the
// block cannot carry: no request is sent for it.
BOOL OAFillRequest(OnAccessWorkEntry* pBlock, WORD wGeneration, DWORD hTicketBlock, WORD wTicketOffset,
                   const CVH_UT_String& strPath, DWORD dwNoteID);
