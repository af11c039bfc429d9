// The trace log file of the configuration programs: one line per record with a level marker, the
// caller's source name and line, a time stamp and the block indentation.
#pragma once
#include <cstdarg>
#include <cstdint>
#include <mutex>
#include <string>

// The level values differ between the two builds: the wizard's information, warning and error
// levels carry its debug bit, the settings library gives every level a bit of its own.
struct CTraceLevels {
    int32_t enter, leave, function, debug, info, warning, error, critical;
};
inline constexpr int32_t TRACE_ALL = -1;
inline constexpr CTraceLevels kWizardTraceLevels = {1, 2, 4, 16, 18, 20, 24, 32};
inline constexpr CTraceLevels kExportImportTraceLevels = {1, 2, 4, 16, 32, 64, 128, 256};

class CTraceLog {
  public:
    explicit CTraceLog(const CTraceLevels& levels = kWizardTraceLevels);
    virtual ~CTraceLog();
    CTraceLog(const CTraceLog&) = delete;
    CTraceLog& operator=(const CTraceLog&) = delete;

    virtual void Open(bool bTruncate);
    virtual void Close();
    virtual void LogString(const char* pszText, int32_t nLevel);
    virtual void LogRaw(const char* pszText);
    virtual void HexDump(const void* pData, uint32_t dwLength, int32_t nLevel);
    virtual void BlockBegin(const char* pszText, int32_t nLevel);
    virtual void BlockEnd(const char* pszText, int32_t nLevel);
    virtual void logParam(int32_t nLevel, const char* pszFormat, ...) __attribute__((format(printf, 3, 4)));
    virtual void CheckSize();
    // The prefix of a record at this level; valid until the next record.
    virtual const char* LinePrefix(int32_t nLevel);

    // Sets the source name and line for the next record and writes it, under one lock, so that a
    // record of another thread cannot take this one's source.
    void LogAt(const char* pszSource, int32_t nLine, int32_t nLevel, const char* pszFormat, ...)
        __attribute__((format(printf, 5, 6)));

    const CTraceLevels& Levels() const { return m_levels; }
    // Whether a record of this level would be written (the mask test alone).
    bool Wants(int32_t nLevel) const { return Wanted(nLevel); }

    std::string m_strFilePath = "ConfigWizard.log";
    std::string m_strSourceName;
    int32_t m_nSourceLine = 0;
    int32_t m_nIndent = 0;
    int32_t m_nIndentStep = 4;
    int32_t m_nMaxSize = -1;
    uint32_t m_dwLevelMask = 0xFFFFFFFFu;
    bool m_bOpen = false;
    bool m_bBoxChars = false;

    // The longest format logParam expands and the size of its expansion buffer.
    static constexpr size_t kMaxFormat = 200;
    static constexpr size_t kParamBuffer = 1224;

  private:
    bool Wanted(int32_t nLevel) const { return (static_cast<uint32_t>(nLevel) & m_dwLevelMask) != 0; }
    const char* Marker(int32_t nLevel) const;
    void CheckSizeLocked();
    void WriteRecordLocked(int32_t nLevel, const char* pszLead, const char* pszText);
    void LogParamLocked(int32_t nLevel, const char* pszFormat, va_list args);
    void Banner(const char* pszLead, const char* pszTail, bool bTruncate, bool bExtraLine);

    CTraceLevels m_levels;
    std::string m_strPrefix;
    std::recursive_mutex m_lock;
};
