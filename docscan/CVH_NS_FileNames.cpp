// Names the session makes from attachment names, which come with the mail: the extension of a
// temporary file and the name of a memory object's dump.
#include "CVH_NS_FileNames.h"

// Reduces names taken from attachments to characters that cannot form a path, and puts a fixed
// word in place of a name with nothing left. An extension loses every separator and dot, so
// ".tar/gz" becomes "targz".
CVH_UT_String CleanTempExtension(const CVH_UT_String& strExtension) {
    CVH_UT_String strClean;
    for (UINT i = 0; i < strExtension.GetLength(); ++i) {
        WCHAR ch = strExtension.GetAt(i);
        if (ch < 0x20 || ch == 0x7F || ch == u'/' || ch == u'\\' || ch == u'.' || ch == u':')
            continue;
        strClean += CVH_UT_String(CVH_Char(ch));
    }
    return strClean.IsEmpty() ? CVH_UT_String("473") : strClean;
}

CVH_UT_String MakeDumpFileName(const CVH_UT_String& strObjectName) {
    CVH_UT_String strName(strObjectName);
    strName.ToForwardSlashes();
    // Backslashes were turned into slashes first, so one search finds the last separator of either
    // kind. A name ending in a separator leaves nothing and ends up as "object".
    int iSlash = strName.ReverseFind(CVH_UT_String("/"));
    if (iSlash >= 0)
        strName = static_cast<UINT>(iSlash) + 1 < strName.GetLength()
                      ? strName.Mid(static_cast<UINT>(iSlash) + 1)
                      : CVH_UT_String();
    // This filter has to run before the search for "..", because dropping a control character
    // between two dots brings them together.
    CVH_UT_String strClean;
    for (UINT i = 0; i < strName.GetLength(); ++i) {
        WCHAR ch = strName.GetAt(i);
        if (ch < 0x20 || ch == 0x7F || ch == u':')
            continue;
        strClean += CVH_UT_String(CVH_Char(ch));
    }
    // Each pass removes the first pair and searches again, so "a....b" becomes "a..b" and then
    // "ab", while "a...b" keeps one dot.
    for (int iDots = strClean.Find(CVH_UT_String("..")); iDots >= 0;
         iDots = strClean.Find(CVH_UT_String(".."))) {
        CVH_UT_String strRest = static_cast<UINT>(iDots) + 2 < strClean.GetLength()
                                    ? strClean.Mid(static_cast<UINT>(iDots) + 2)
                                    : CVH_UT_String();
        strClean = iDots > 0 ? strClean.Left(static_cast<UINT>(iDots)) : CVH_UT_String();
        strClean += strRest;
    }
    // Starts as TRUE so that an empty name counts as well as a lone dot.
    BOOL bOnlyDots = TRUE;
    for (UINT i = 0; i < strClean.GetLength(); ++i)
        bOnlyDots = bOnlyDots && strClean.GetAt(i) == u'.';
    return bOnlyDots ? CVH_UT_String("object") : strClean;
}
