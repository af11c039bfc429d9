// The session's helpers that need no session: name patterns, temporary files, memory extraction and
// the set-up of the spam rules.
#pragma once
#include "notesrt/global.h"
#include "notesrt/nsfdata.h"
#include "base/text/CVH_UT_String.h"

// Whether a WhoToTrustSpecific entry names the signer: lower case both, "*/x" matches a longer name
// ending in "x", any other entry the whole name.
BOOL TrustEntryMatches(CVH_UT_String strEntry, CVH_UT_String strSigner);
// The pattern matcher of the extension lists and the content rules ("*" and "?", case ignored).
int WildCardMatch(const CVH_UT_String& strPattern, const CVH_UT_String& strName);
// The extension as tested against the lists: itself when made of letters and digits only, else "ole".
CVH_UT_String ReturnValidExtension(const CVH_UT_String& strExtension);

// The memory extraction's context.
struct CVH_NS_MemoryExtract {
    DWORD dwExpected;
    DWORD dwWritten;
    DHANDLE hMemory;
};

// Brings the Rule documents of the servers in the rules database in line with the engine's rules.
// VHERR_MISSING_ARGUMENT (0x3315) without a database, directory or server list, or a count below 1.
extern "C" __attribute__((visibility("default"))) WORD SetupSpamRules(DBHANDLE hRulesDb,
                                                                      const char* pszEngineDir,
                                                                      char** ppszServerNames, int iCount,
                                                                      BYTE bContinueOnError);

STATUS ExtractToMemoryCallback(const BYTE* pData, DWORD dwLength, void* pContext);
// Where the session's temporary files go: the scan directory, or the system's temporary directory
// when none is set (without its trailing separator; empty when neither can be had).
CVH_UT_String ScanFilesDirectory(const CVH_UT_String& strScanDirectory);
// A path whose file this call created empty and exclusively: "<directory>\<prefix>NNNN.<extension>";
// empty when none can be made.
CVH_UT_String MakeTempFileName(CVH_UT_String strDirectory, CVH_UT_String strPrefix,
                               CVH_UT_String strExtension);
