// The engine library's path from notes.ini.
#include "CVH_UT_EnginePath.h"

#include "CVH_UT_Corvane.h"
#include "base/diag/CVH_UT_Session.h"

// The output is emptied before the setting is read, so a FALSE return leaves no path from an
// earlier call.
BOOL GetEngineLibraryPath(CVH_UT_String* pstrPath) {
    if (pstrPath == nullptr)
        return FALSE;
    pstrPath->Empty();
    CVH_UT_String strDirectory;
    if (!CVH_UT_Session::GetEnvironmentString(CVH_UT_String(VH_ENGINE_PATH_VAR), &strDirectory) ||
        strDirectory.IsEmpty())
        return FALSE;
    // With one kind of separator a single test is enough: "C:\av" and "C:\av\" both give
    // "C:\av\txscan32.dll".
    strDirectory.ToForwardSlashes();
    if (strDirectory.GetAt(strDirectory.GetLength() - 1) != u'/')
        strDirectory += "/";
    *pstrPath = strDirectory + VH_ENGINE_LIBRARY_NAME;
    pstrPath->ToBackslashes();
    return TRUE;
}
