// Recording the anti-spam verdict in the mail: the "X-KVG-Spam-..." header items, the subject prefix of
// marked mail and the checker-version header, each an RFC822 text item as Internet mail stores it.
#pragma once
#include <string>
#include <vector>
#include "notesrt/nsfdata.h"

class CVH_UT_MsgString;
struct CVH_UT_SpamSettings;
struct CVH_NS_ScanSpamData;

class CVH_UT_ScanSpamHeaders {
  public:
    // The message texts are borrowed; without them the count line is the bare number.
    explicit CVH_UT_ScanSpamHeaders(CVH_UT_MsgString* pMessages) : m_pMessages(pMessages) {}

    // The headers of a mail that passes, by the pass-through options; whether any was written.
    BOOL AddResultHeaders(const CVH_UT_SpamSettings* pSettings, NOTEHANDLE hNote,
                          const CVH_NS_ScanSpamData* pResult);
    // The headers and the subject of a marked mail, by the mark options; whether any was written.
    BOOL MarkMessage(const CVH_UT_SpamSettings* pSettings, NOTEHANDLE hNote,
                     const CVH_NS_ScanSpamData* pResult);

    // Replaces the item of the name by one RFC822 text item (summary) of the values: wCount consecutive
    // terminated native texts, the later ones beginning with folding blanks.  Values that would take
    // the item past its largest size are shortened or left out from the end.
    static void WriteHeaderItem(NOTEHANDLE hNote, const char* pszName, WORD wCount, const char* pszValues);
    // The count line of the fired rules (message 0x33CA with the count; the bare count without it).
    std::string CountLine(WORD wRules);

  private:
    void AddFlagHeaders(NOTEHANDLE hNote, const CVH_UT_SpamSettings* pSettings,
                        const CVH_NS_ScanSpamData* pResult);
    void AddRulesHeader(NOTEHANDLE hNote, const CVH_NS_ScanSpamData* pResult);
    void AddReportHeader(NOTEHANDLE hNote, const CVH_NS_ScanSpamData* pResult);
    void MarkSubject(NOTEHANDLE hNote, const CVH_UT_SpamSettings* pSettings);
    void AddCheckerVersionHeader(NOTEHANDLE hNote, const CVH_NS_ScanSpamData* pResult);

    static void WriteValues(NOTEHANDLE hNote, const char* pszName, const std::vector<std::string>& values);

    CVH_UT_MsgString* m_pMessages;
};
