// The fields of the configuration database's forms and the data type each declares, read from the
// field records of each form's $Body items once per import.
#pragma once
#include "CVH_EI_ExportImport.h"
#include "notesrt/global.h"
#include "notesrt/nsfdata.h"

#include <memory>
#include <string>
#include <vector>

inline constexpr STATUS EI_ERR_FORM_NOT_FOUND = 0x3307;
inline constexpr STATUS EI_ERR_FORM_MEMORY = 0x3308;

struct FORM_FIELD_INFO {
    char szName[256];
    WORD wDataType;
};

struct FORM_INFO {
    char szName[256];
    NOTEID noteId; // the form note
    std::vector<std::unique_ptr<FORM_FIELD_INFO>> fields;
};

class CVH_EI_FormsQuery {
  public:
    CVH_EI_FormsQuery();
    virtual ~CVH_EI_FormsQuery();
    CVH_EI_FormsQuery(const CVH_EI_FormsQuery&) = delete;
    CVH_EI_FormsQuery& operator=(const CVH_EI_FormsQuery&) = delete;

    STATUS Initialise(DBHANDLE hDb);
    void Uninitialise();
    void ClearForms();
    STATUS QueryForm(const char* pszForm);
    bool IsFormAlreadyQueryed(const char* pszForm);
    bool GetForm(const char* pszForm, FORM_INFO** ppForm);
    const FORM_FIELD_INFO* GetFormFieldInformation(const char* pszForm, const char* pszField);
    bool FindFormID(const char* pszForm, NOTEID* pNoteId);
    STATUS QueryFields(NOTEHANDLE hNote, std::vector<std::unique_ptr<FORM_FIELD_INFO>>* pFields);
    static STATUS EnumFields(char* pRecord, WORD wRecordType, DWORD dwRecordLength, void* pContext);

  private:
    DBHANDLE m_hDb = NULLHANDLE;
    DHANDLE m_hFormTable = NULLHANDLE;
    std::vector<std::unique_ptr<FORM_INFO>> m_forms;
};
