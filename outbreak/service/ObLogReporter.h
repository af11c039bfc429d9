// The service's log: its messages as exchange log lines of the outbreak log database, through the
// log client.  Errors are always written; information only where the caller says so.
#pragma once
#include <string>
#include <vector>
#include "winrt/libloader.h"

struct TraceDestination;

class ObLogReporter {
  public:
    // The component is string 957 of the language library, the version the program's product
    // version; the database is OutbreakLog.mdb beside the language library (else the program).
    ObLogReporter(HMODULE language, const std::u16string& programPath);
    ~ObLogReporter();
    ObLogReporter(const ObLogReporter&) = delete;
    ObLogReporter& operator=(const ObLogReporter&) = delete;

    bool Ok() const { return m_destination != nullptr; }
    const std::u16string& Database() const { return m_database; }
    void Report(int id, bool error, const std::vector<std::u16string>& inserts = {});

  private:
    HMODULE m_language;
    std::u16string m_database;
    TraceDestination* m_destination = nullptr;
};

// The ProductVersion of a program's version record (first translation), at most 128 characters.
std::u16string ObProductVersion(const std::u16string& programPath);
