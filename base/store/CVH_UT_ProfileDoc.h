// Action profile documents: requests that reach a task as the UNID of a document in a configuration
// database.  Task action profiles ("ActionProfile", anti-virus configuration database) carry a task
// and an action; anti-spam action profiles ("(ActionProfile)", anti-spam configuration database) a
// requester, a requests number and the UNID of a server document.
#pragma once
#include "notesrt/nsfdata.h"

// Program types.
inline constexpr WORD VH_PROFILE_OA = 1; // on-access scanner
inline constexpr WORD VH_PROFILE_OD = 2; // on-demand scanner
inline constexpr WORD VH_PROFILE_AU = 3; // auto-update task
inline constexpr WORD VH_PROFILE_CM = 4; // configuration manager

// Anti-spam requests: requester and requests numbers.
inline constexpr double AP_RELOAD_AS_REQUESTER = 1, AP_RELOAD_AS_REQUESTS = 1;
inline constexpr double AP_RELOAD_US_REQUESTER = 2, AP_RELOAD_US_REQUESTS = 1;
inline constexpr double AP_DO_UPDATE_REQUESTER = 2, AP_DO_UPDATE_REQUESTS = 2;
inline constexpr double AP_RELOAD_RU_REQUESTER = 3, AP_RELOAD_RU_REQUESTS = 5;

#define VH_PROFILE_FORM "ActionProfile"
#define VH_SPAM_PROFILE_FORM "(ActionProfile)"
#define VH_PRF_TASK "PRF_Task"
#define VH_PRF_ACTION "PRF_Action"
#define VH_PRF_NID "PRF_NID"
#define VH_PRF_OASTATUS "PRF_OAStatus"
#define VH_PRF_REQUESTER "PRF_Requester"
#define VH_PRF_REQUESTS "PRF_Requests"
#define VH_PRF_REQUESTER_UNID "PRF_Requester_UNID"

// A request as it arrives on a task's queue: the message id, then the profile document's UNID.
#pragma pack(push, 1)
struct VH_PROFILE_REQUEST {
    WORD wMessageId;
    UNID ProfileUNID;
};
#pragma pack(pop)
static_assert(sizeof(VH_PROFILE_REQUEST) == 18);

struct SEARCH_MATCH;

class CVH_UT_ProfileDoc {
  public:
    // A type other than 1 to 4 throws VHERR_MISSING_ARGUMENT as a bare DWORD.
    explicit CVH_UT_ProfileDoc(WORD wProgramType);
    ~CVH_UT_ProfileDoc() {}

    // Missing outputs or messages throw VHERR_MISSING_ARGUMENT as a bare DWORD (ReadProfile returns it).
    STATUS DeleteOldProfiles();
    STATUS ConsumeAction(const void* pMessage, double* pdAction);
    STATUS ReadProfile(UNID ProfileUNID, double* pdTask, double* pdAction, NOTEID* pNoteID);
    STATUS ClearAction(UNID ProfileUNID);
    STATUS ReadActionAndNid(const void* pMessage, double* pdAction, NOTEID* pNoteID);
    STATUS ClearActionAndNid(const void* pMessage);
    STATUS ReadRequester(const void* pMessage, double* pdRequester, double* pdRequests, UNID* pUNID);
    STATUS DeleteSpamProfileNote(const void* pMessage);

    // The 32 hexadecimal digits of a UNID ("%08X" of the file part's high and low word, then of the
    // note part's); FALSE (the UNID unchanged) for any other text.
    static BOOL ParseUNIDText(const char* pszText, UNID* pUNID);
    WORD GetProgramType() const { return m_wProgramType; }

  private:
    static STATUS DeleteProfileNote(void* pBlock, DWORD dwNoteID);
    static STATUS AddMatchToTable(void* pTable, SEARCH_MATCH* pMatch, ITEM_TABLE* pSummary);
    // Whether a task action profile of this task number is this program's to remove.
    static BOOL IsOwnTask(WORD wProgramType, double dTask);

    WORD m_wProgramType;
};
