// Blanking comments and string literals of formulas and LotusScript, line by line.
#include "CVH_NS_CodeLines.h"
#include <algorithm>
#include <cstring>

namespace {

// Splits code into lines and keeps two parallel lists, the text as written and a lower-case copy
// in which comments and strings are overwritten with spaces. The constructor fills both, Find
// searches the blanked copies, and SourceRecord uses a hit's index to quote the written lines.
// Blanking keeps a line's length, so the text on either side of a string never joins into a false
// match. Script lines must be worked in order, because an open string or %rem block carries over
// in members.
bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

void Blank(std::string& rLine, size_t uFrom, size_t uTo) {
    for (size_t i = uFrom; i < uTo && i < rLine.size(); ++i)
        rLine[i] = ' ';
}

// Returns the line's size when it is all blank, a position that compare() still accepts without
// throwing.
size_t FirstNonBlank(const std::string& strLine) {
    size_t i = 0;
    while (i < strLine.size() && IsBlank(strLine[i]))
        ++i;
    return i;
}

// Expects a line already put through Lower; "REM" in capitals would not match.
bool StartsWithRem(const std::string& strWorked) {
    return strWorked.compare(FirstNonBlank(strWorked), 3, "rem") == 0;
}

char CloserOf(char cOpener) {
    return cOpener == '{' ? '}' : cOpener;
}

} // namespace

// Changes ASCII letters only, so the other bytes of multi-byte characters and the length stay as
// they are.
std::string CVH_NS_CodeLines::Lower(const std::string& strText) {
    std::string strLower(strText);
    for (char& c : strLower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return strLower;
}

CVH_NS_CodeLines::CVH_NS_CodeLines(Language language, const char* pszText, size_t uLength) {
    size_t uStart = 0;
    while (pszText != nullptr && uStart < uLength) {
        // The search is bounded by the length, so the text needs no terminating NUL.
        const void* pFeed = std::memchr(pszText + uStart, '\n', uLength - uStart);
        size_t uEnd =
            pFeed != nullptr ? static_cast<size_t>(static_cast<const char*>(pFeed) - pszText) : uLength;
        if (uEnd > uStart) { // empty lines are neither kept nor counted
            std::string strLine(pszText + uStart, uEnd - uStart);
            if (language == VH_CODE_FORMULA && strLine.back() == '\r')
                strLine.back() = ' ';
            std::string strWorked = Lower(strLine);
            if (language == VH_CODE_FORMULA)
                WorkFormulaLine(strWorked);
            else
                WorkScriptLine(strWorked);
            m_written.push_back(std::move(strLine));
            m_worked.push_back(std::move(strWorked));
        }
        // Steps over the line feed. After a last line without one, uStart becomes uLength + 1 and
        // the loop ends.
        uStart = uEnd + 1;
    }
}

void CVH_NS_CodeLines::WorkFormulaLine(std::string& rLine) const {
    if (StartsWithRem(rLine)) {
        Blank(rLine, 0, rLine.size());
        return;
    }
    for (size_t i = 0; i < rLine.size(); ++i) {
        if (rLine[i] != '"')
            continue;
        size_t uClose = rLine.find('"', i + 1);
        size_t uEnd = uClose == std::string::npos ? rLine.size() : uClose + 1;
        Blank(rLine, i, uEnd);
        // The loop's own increment then lands just past the string: in a"b"c the quotes are at 1
        // and 3, i becomes 3, and scanning resumes at 4.
        i = uEnd - 1;
    }
}

void CVH_NS_CodeLines::WorkScriptLine(std::string& rLine) {
    // The line holding %end still belongs to the block, so it is blanked whole as well.
    if (m_bInRem) {
        if (rLine.find("%end") != std::string::npos)
            m_bInRem = false;
        Blank(rLine, 0, rLine.size());
        return;
    }
    size_t uStart = 0;
    // A carried-over string is settled before the comment tests, because a %rem or apostrophe
    // inside it is plain text.
    if (m_cCloser != 0) {
        size_t uClose = rLine.find(m_cCloser);
        if (uClose == std::string::npos) {
            Blank(rLine, 0, rLine.size());
            return;
        }
        Blank(rLine, 0, uClose + 1);
        m_cCloser = 0;
        uStart = uClose + 1;
    } else {
        if (rLine.find("%rem") != std::string::npos) {
            // A %rem with %end on the same line opens no block; otherwise the following lines
            // would be blanked too.
            m_bInRem = rLine.find("%end") == std::string::npos;
            Blank(rLine, 0, rLine.size());
            return;
        }
        if (rLine.find("%end") != std::string::npos || StartsWithRem(rLine) ||
            rLine.compare(FirstNonBlank(rLine), 1, "'") == 0) {
            Blank(rLine, 0, rLine.size());
            return;
        }
    }
    for (size_t i = uStart; i < rLine.size(); ++i) {
        char c = rLine[i];
        if (c != '"' && c != '|' && c != '{')
            continue;
        size_t uClose = rLine.find(CloserOf(c), i + 1);
        // Without a closer on this line the string runs on, so the closer is remembered for the
        // next one.
        if (uClose == std::string::npos) {
            m_cCloser = CloserOf(c);
            Blank(rLine, i, rLine.size());
            return;
        }
        Blank(rLine, i, uClose + 1);
        i = uClose;
    }
}

std::vector<CVH_NS_CodeLines::Hit> CVH_NS_CodeLines::Find(const std::vector<std::string>& entries) const {
    std::vector<std::string> lower;
    for (const std::string& strEntry : entries) {
        std::string strLower = Lower(strEntry);
        if (std::find(lower.begin(), lower.end(), strLower) == lower.end())
            lower.push_back(std::move(strLower));
    }
    std::vector<Hit> hits;
    // Gives at most one hit per line and entry, however often the entry occurs in that line.
    for (size_t uLine = 0; uLine < m_worked.size(); ++uLine)
        for (const std::string& strEntry : lower)
            if (m_worked[uLine].find(strEntry) != std::string::npos)
                hits.push_back(Hit{uLine, strEntry});
    return hits;
}

std::vector<BYTE> CVH_NS_CodeLines::SourceRecord(size_t uHitLine) const {
    // The hit line must be an index below Count(). For hit 5 of 7 lines, uFirst is 3 and uLast is
    // min(7, 6) = 6, so the head reads 4 lines, first 4, hit 6.
    size_t uFirst = uHitLine >= 2 ? uHitLine - 2 : 0;
    size_t uLast = std::min(uHitLine + 2, m_written.size() - 1);
    DWORD head[3] = {static_cast<DWORD>(uLast - uFirst + 1), static_cast<DWORD>(uFirst + 1),
                     static_cast<DWORD>(uHitLine + 1)};
    std::vector<BYTE> record(reinterpret_cast<const BYTE*>(head), reinterpret_cast<const BYTE*>(head + 3));
    for (size_t i = uFirst; i <= uLast; ++i) {
        record.insert(record.end(), m_written[i].begin(), m_written[i].end());
        record.push_back(0);
    }
    return record;
}
