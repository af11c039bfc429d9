// Texts travelling between the wrappers and the runtime: a string's LMBCS form held for a call, and
// strings made from LMBCS bytes that the runtime hands out without a terminator.
#pragma once
#include <string>
#include "notesrt/global.h"
#include "CVH_UT_String.h"

// The LMBCS form of a string, kept while the object lives (the source string stays untouched).
class CVH_UT_LMBCSText {
  public:
    explicit CVH_UT_LMBCSText(const CVH_String& str) {
        CVH_UT_String strCopy(str);
        const char* psz = strCopy.GetLMBCS();
        m_strText = psz != nullptr ? psz : "";
    }
    const char* c_str() const { return m_strText.c_str(); }
    WORD length() const { return static_cast<WORD>(m_strText.size() > 0xFFFF ? 0xFFFF : m_strText.size()); }
    BOOL empty() const { return m_strText.empty(); }

  private:
    std::string m_strText;
};

// A string of dwLength LMBCS bytes (a NUL among them ends the text).
CVH_UT_String vhStringFromLMBCS(const char* pText, DWORD dwLength);
