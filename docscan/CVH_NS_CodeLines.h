// Formula and LotusScript code split into lines for the banned-code checks: each line as written and a
// working copy in lower case with comments and string literals blanked, the banned entries found in
// the working copies, and the source record of a hit (the hit line with up to two lines either side).
#pragma once
#include <string>
#include <vector>
#include "notesrt/global.h"

class CVH_NS_CodeLines {
  public:
    enum Language { VH_CODE_FORMULA, VH_CODE_LOTUSSCRIPT };
    struct Hit {
        size_t uLine;         // 0-based
        std::string strEntry; // the banned entry, lower case
    };

    CVH_NS_CodeLines(Language language, const char* pszText, size_t uLength);

    size_t Count() const { return m_written.size(); }
    const std::string& Written(size_t uLine) const { return m_written[uLine]; }
    const std::string& Worked(size_t uLine) const { return m_worked[uLine]; }
    // Every line in order against every entry in list order; an entry equal (in lower case) to an
    // earlier one is skipped.  An empty entry is found in every line.
    std::vector<Hit> Find(const std::vector<std::string>& entries) const;
    // {DWORD line count, DWORD first line, DWORD hit line (1-based)}, then the lines as written, each
    // NUL-terminated.
    std::vector<BYTE> SourceRecord(size_t uHitLine) const;

    static std::string Lower(const std::string& strText);

  private:
    void WorkFormulaLine(std::string& rLine) const;
    void WorkScriptLine(std::string& rLine);

    std::vector<std::string> m_written;
    std::vector<std::string> m_worked;
    char m_cCloser = 0; // LotusScript: inside a string that goes on in the next line, its closer
    bool m_bInRem = false;
};
