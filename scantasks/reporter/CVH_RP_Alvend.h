// The reporter's binding of the alert event library: loads it from the anti-spam engine's directory
// (or the shared-platform key), keeps the three event blocks, puts texts into their fields by
// variable number and sends a message or an event.
#pragma once
#include "alerting/eventclient/include/kveventu.h"
#include "notesrt/global.h"
#include "alerting/mailalert/CVH_UT_Alvend.h"
#include "base/text/CVH_UT_String.h"

struct HINSTANCE__;

// The variables of SetVariable (11 has no field; 5 and 13 share one; 15 fills two).
enum CVH_RP_AlvendVariable : int {
    RP_ALV_NOTEID = 0,
    RP_ALV_SERVERNAME = 1,
    RP_ALV_DBNAME = 2,
    RP_ALV_ENGINEVERSION = 3,
    RP_ALV_DATVERSION = 4,
    RP_ALV_SOFTWAREVERSION = 5,
    RP_ALV_FILENAME = 6,
    RP_ALV_VIRUSNAME = 7,
    RP_ALV_TASKNAME = 8,
    RP_ALV_USERNAME = 9,
    RP_ALV_TEXT10 = 10,
    RP_ALV_MESSAGE12 = 12,
    RP_ALV_MESSAGE13 = 13,
    RP_ALV_MESSAGE14 = 14,
    RP_ALV_MESSAGE15 = 15,
    RP_ALV_DETAIL16 = 16,
    RP_ALV_DWORD17 = 17,
    RP_ALV_LAST = 17,
};

class CVH_RP_Alvend {
  public:
    CVH_RP_Alvend();
    ~CVH_RP_Alvend();
    CVH_RP_Alvend(const CVH_RP_Alvend&) = delete;
    CVH_RP_Alvend& operator=(const CVH_RP_Alvend&) = delete;

    // notes.ini TALVEX_ZBX_ENGINE_PATH + "/kveventu.dll"; binds the three Ex-era entry points.
    STATUS LoadFromAntiSpamEngine();
    // The directory the shared-platform key names; binds all four entry points.
    STATUS LoadFromPlatformKey();
    // The alerting product's computer name from its registry key.
    STATUS GetLocalComputerName();

    // Always 0; variable 11 and numbers outside 0..17 change nothing (17 is only cleared).
    STATUS SetVariable(int iVariable, const CVH_UT_String& strText);
    void ClearVariables();
    void ClearVariable(int iVariable);

    // The library's result, or 1 without the library or the entry point.
    int SendMessageEx(WORD wMessageID, DWORD dwValue);
    int SendEvent(WORD wEventID, DWORD dwValue);

    const EventMessageInfo& GetMessageInfo() const { return m_MessageInfo; }
    const EventDetailInfo& GetDetailInfo() const { return m_DetailInfo; }
    const CVH_UT_String& GetEnginePath() const { return m_strEngineLibraryPath; }
    const CVH_UT_String& GetPlatformPath() const { return m_strPlatformLibraryPath; }
    const CVH_UT_String& GetComputerName() const { return m_strComputerName; }

  private:
    STATUS LoadLibraryAt(CVH_UT_String* pstrPath);
    void* Bind(const char* pszName) const;

    CVH_UT_String m_strPlatformLibraryPath;
    CVH_UT_String m_strEngineLibraryPath;
    CVH_UT_String m_strSourceName;
    CVH_UT_String m_strComputerName;
    PFN_EVENT_SendKVGMessage m_pSendKVGMessage = nullptr;
    PFN_EVENT_SendKVGMessageEx m_pSendKVGMessageEx = nullptr;
    PFN_EVENT_PopulateEventStructures m_pPopulateEventStructures = nullptr;
    PFN_EVENT_SendKVGEventEx m_pSendKVGEventEx = nullptr;
    EventMessageInfo m_MessageInfo;
    EventDetailInfo m_DetailInfo;
    EventExtraInfo m_ExtraInfo;
    HINSTANCE__* m_hLibrary = nullptr;
};
