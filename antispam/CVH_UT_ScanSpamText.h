// The text that the anti-spam engine scores for a mail note: the Internet headers as stored in the
// note, a Message-ID line and the raw MIME parts, within the configured maximum message size.
#pragma once
#include "notesrt/nsfdata.h"

// Marker items that keep a mail from being scored again, when this installation proves them.
#define VH_ITEM_CHECKERVERSION "X-KVG-Checker-Version"
#define VH_ITEM_OWNNOTE "KVG101610"

class CVH_UT_ScanSpamText {
  public:
    // Whether the binding scores the note: its preferences were applied, anti-spam is enabled, the note
    // is Internet mail, and it carries neither marker with this installation's proof.  A marker that
    // came with the mail (any sender can add such a header) does not spare it.
    static BOOL IsScanCandidate(NOTEHANDLE hNote, BOOL bPrefsApplied, DWORD dwEnabled);
    // On 0 *ppszText holds the terminated text, which the caller frees with free(); on any failure it
    // is NULL.  The text holds at most dwMaxMsgSizeKB * 1024 bytes.
    static STATUS BuildScanText(NOTEHANDLE hNote, DWORD dwMaxMsgSizeKB, char** ppszText);

  private:
    class Text;
    static STATUS AppendHeaderText(NOTEHANDLE hNote, Text& rText);
    static STATUS AppendBodyText(NOTEHANDLE hNote, Text& rText);
};
