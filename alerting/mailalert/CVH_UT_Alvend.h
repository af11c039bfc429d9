// The groupware side's client of the alert event library: finds the library through the registry,
// binds its two entry points, keeps the three event blocks and sends one event by number.
#pragma once
#include "alerting/eventclient/include/kveventu.h"
#include "notesrt/global.h"
#include "base/text/CVH_UT_String.h"

// Variable ids of SetVariable, ClearVariable and SetEngineStatus (there is no id 10).
enum CVH_UT_AlvendVariable : WORD {
    ALV_NOTEID = 0,
    ALV_NOTESSERVERNAME = 1,
    ALV_NOTESDBNAME = 2,
    ALV_ENGINEVERSION = 3,
    ALV_DATVERSION = 4,
    ALV_SOFTWAREVERSION = 5,
    ALV_FILENAME = 6,
    ALV_VIRUSNAME = 7,
    ALV_TASKNAME = 8,
    ALV_USERNAME = 9,
    ALV_ENGINESTATUS = 11,
};

struct HINSTANCE__;

class CVH_UT_Alvend {
  public:
    CVH_UT_Alvend();
    // A null source gives an empty task name.
    explicit CVH_UT_Alvend(const WCHAR* pwszSource);
    ~CVH_UT_Alvend();
    CVH_UT_Alvend(const CVH_UT_Alvend&) = delete;
    CVH_UT_Alvend& operator=(const CVH_UT_Alvend&) = delete;

    // Loads the library, binds the entry points and populates the blocks; 0 or VHERR_ALV_*.
    STATUS Initialise();
    // FALSE (the result untouched) without a loaded library and entry point.
    BOOL SendEvent(WORD wEventID, DWORD* pdwResult);
    // Text variables 0 to 9, cut to the field; other ids change nothing.  Always 0.
    STATUS SetVariable(WORD VariableID, const CVH_UT_String& strText);
    // ALV_ENGINESTATUS only: the status number of a finding's action code.  Always 0.
    STATUS SetEngineStatus(WORD VariableID, WORD wValue);
    void ClearVariable(WORD VariableID);

    // The blocks as the library sees them.
    const EventMessageInfo& GetMessageInfo() const { return m_EventMessageInfo; }
    const EventDetailInfo& GetDetailInfo() const { return m_EventDetailInfo; }
    const CVH_UT_String& GetLibraryPath() const { return m_strLibraryPath; }

  private:
    // The field of a text variable and its capacity in characters; NULL for any other id.
    uint8_t* TextField(WORD VariableID, size_t* pCapacity);
    STATUS ReadLibraryDirectory();

    HINSTANCE__* m_hAlert = nullptr;
    CVH_UT_String m_strLibraryPath;
    CVH_UT_String m_strSource;
    PFN_EVENT_SendKVGMessage m_pSendKVGMessage = nullptr;
    PFN_EVENT_PopulateEventStructures m_pPopulateEventStructures = nullptr;
    EventMessageInfo m_EventMessageInfo;
    EventDetailInfo m_EventDetailInfo;
    EventExtraInfo m_EventExtraInfo;
};
