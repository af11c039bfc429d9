// The configuration wizard's trace log and the texts of its statuses.
#pragma once
#include "setuptools/configwizard/CTraceLog.h"
#include "notesrt/nsfdata.h"

#include <string>

CTraceLog& CW_TraceLog();
// The wizard's text of an updater status; a Notes status gives the runtime's own text.
std::string CW_StatusText(STATUS status);

inline constexpr STATUS CW_ERR_PARAMETERS = 0x32FF;
inline constexpr STATUS CW_ERR_NOT_INITIALISED = 0x3300;
inline constexpr STATUS CW_ERR_MEMORY = 0x3301;
inline constexpr STATUS CW_ERR_DOCUMENT_SET = 0x3302;
inline constexpr STATUS CW_ERR_NO_VIEW = 0x3303;
inline constexpr STATUS CW_ERR_UPDATE_ENGINE = 0x3304;
inline constexpr STATUS CW_ERR_NO_DOCUMENTS = 0x3305;
inline constexpr STATUS CW_ERR_TWO_MAIL = 0x3306;
inline constexpr STATUS CW_ERR_TWO_SERVER = 0x3307;
inline constexpr STATUS CW_ERR_TWO_DAT = 0x3308;
inline constexpr STATUS CW_ERR_TWO_ENGINE = 0x3309;
inline constexpr STATUS CW_ERR_NO_DAT = 0x330A;
inline constexpr STATUS CW_ERR_NO_ENGINE = 0x330B;

#define CW_TRACE(kind, ...) CW_TraceLog().LogAt(__FILE__, __LINE__, CW_TraceLog().Levels().kind, __VA_ARGS__)

// Entry and exit records of a public operation.
class CWTraceScope {
  public:
    explicit CWTraceScope(const char* pszName) : m_pszName(pszName) {
        CW_TraceLog().LogAt(__FILE__, __LINE__, CW_TraceLog().Levels().function, "%s IN", m_pszName);
    }
    ~CWTraceScope() {
        CW_TraceLog().LogAt(__FILE__, __LINE__, CW_TraceLog().Levels().function, "%s OUT", m_pszName);
    }
    CWTraceScope(const CWTraceScope&) = delete;
    CWTraceScope& operator=(const CWTraceScope&) = delete;

  private:
    const char* m_pszName;
};
