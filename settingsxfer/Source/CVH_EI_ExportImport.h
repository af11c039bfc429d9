// The base of the export and import objects: the runtime session and configuration database of one
// call, the target server, the general section and section list of the settings file, and the
// special-field rules.  It is itself the in-memory settings file.
#pragma once
#include "CIniFile.h"

#include "notesrt/global.h"
#include "notesrt/nsfdata.h"

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// Statuses of the library (the runtime's own lie below).
inline constexpr STATUS EI_ERR_INVALID = 0x3300;
inline constexpr STATUS EI_ERR_HANDLE_LEAK = 0x3301;
inline constexpr STATUS EI_ERR_NOT_OPEN = 0x3302;
inline constexpr STATUS EI_ERR_NO_MEMORY = 0x3303;
inline constexpr STATUS EI_ERR_SECTION_KEY = 0x3304;
inline constexpr STATUS EI_ERR_NOT_INITIALISED = 0x3305;

inline constexpr const char* EI_PLACEHOLDER = "%SERVERNAME%";
inline constexpr const char* EI_FILE_VERSION = "0004";

// One row of a special-field table; a row with a NULL name ends a table.
struct SPECIAL_FIELD {
    const char* pszName;        // name pattern (see WildcardMatch)
    const char* pszReplacement; // written in place of a matching field's value
    int bForm;                  // the row names a form, else a field
    int bIgnore;                // matching forms or fields are left out, else the value is replaced
};

// The two built-in tables.
extern const SPECIAL_FIELD g_SpecialFieldsAllDocuments[];
extern const SPECIAL_FIELD g_SpecialFieldsServerDocuments[];

class CVH_EI_ExportImport : public CIniFile {
  public:
    explicit CVH_EI_ExportImport(WORD wMode);
    ~CVH_EI_ExportImport() override;

    virtual STATUS InitialiseSession(const std::string& strDatabase, const std::string& strServer,
                                     const std::string& strSettingsFile, DWORD bThreadSession);
    virtual STATUS UninitialiseSession();
    virtual STATUS Go() = 0;

    STATUS OpenDatabase(const std::string& strDatabase, const std::string& strServer);
    STATUS CloseDatabase();
    void SetTargetServer(const std::string& strName);
    STATUS GetListOfServers(std::string* pstrList, DWORD* pdwCount, const std::string& strSeparator);
    std::string GetServerNameFromNote(const NOTEID* pNoteId);
    STATUS WriteGeneralSection(const std::string& strProductName, const std::string& strProductVersion);
    STATUS AddSectionKey(const std::string& strSection);
    std::string ParseSectionKey(DWORD bRestart);
    bool IsFileVersionSupported();
    static void DwordToHexText(DWORD dwValue, std::string* pstrText);
    static DWORD UnidToText(UNID unid, std::string* pstrText);

    // Special-field rules.
    void SetSpeicalFields(const SPECIAL_FIELD* pTable);
    static int WildcardMatch(const char* pszPattern, const char* pszText);
    int IgnoreForm(const char* pszForm);
    int IgnoreField(const char* pszField);
    int ReplaceFieldValue(const char* pszField, std::string* pstrValue);

    const std::string& TargetServer() const { return m_strTargetServer; }
    DBHANDLE Database() const { return m_hDb; }
    bool IsSessionInitialised() const { return m_bSessionInitialised != 0; }

  protected:
    void InitialiseDataMembers();

    WORD m_wMode;
    DWORD m_bSessionInitialised = 0;
    DWORD m_bThreadSession = 0;
    char m_szDatabasePath[256] = {};
    DBHANDLE m_hDb = NULLHANDLE;
    SPECIAL_FIELD* m_pSpecialFields = nullptr;
    short m_nSpecialFields = 0;
    std::string m_strTargetServer;
    DWORD m_dwSectionIndex = 0;

  private:
    // What the special-field rows decide for one field name.
    struct FieldRule {
        bool ignore = false;
        bool replace = false;
        const char* replacement = nullptr;
    };
    const FieldRule& RuleFor(const char* pszField);
    static bool RulesTraced();
    FieldRule WalkRows(const char* pszField);

    // Every document repeats the same few dozen field names: the rows are walked once per name
    // unless the trace records each comparison.  Emptied when the table changes.
    std::unordered_map<std::string, FieldRule> m_fieldRules;
    // The names in "Section Key", case-folded, so that a duplicate is found without splitting it.
    std::unordered_set<std::string> m_sectionNames;
    // "Section Key" split by the last ParseSectionKey that restarted.
    std::vector<std::string> m_sectionKeyNames;
};
