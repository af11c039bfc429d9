// The finding entries of the log document: one type digit per kind and a group of detail lines per
// finding, built from the task's labels and the object's scan state.
#include <cstdio>
#include <cstring>
#include "CVH_NS_Internal.h"
#include "CVH_NS_ScanSession.h"
#include "notesrt/nsfitem.h"
#include "codes/VH_Codes.h"

namespace {

// Turns the state of a scanned object into one entry of the log document. An entry method first
// returns quietly if the log has already failed, then calls BeginFinding, which starts the log on
// demand and counts the entry. After that it writes a heading, detail lines and a status through
// Lines(), and closes the group with EndLine. The first error stops the entry and goes back to the
// caller, so the order of the calls is also the order of the lines.
constexpr WORD kMaxFindings = 200;
constexpr WORD kHeading = 0x337B;
constexpr WORD kFile = 0x3386;
constexpr WORD kOle = 0x3387;
constexpr WORD kDetection = 0x3388;
constexpr WORD kTemplate = 0x3389;
constexpr WORD kClass = 0x338A;
constexpr WORD kHitLine = 0x338B;
constexpr WORD kLine = 0x338C;
constexpr WORD kLimit = 0x338F;
constexpr WORD kActual = 0x3390;
constexpr WORD kRule = 0x3391;
constexpr WORD kReason = 0x33D3;
constexpr WORD kNoteNotRead = 0x33D2;
// Indexed by EXCEPTIONTYPE, so the order must follow that enum: entry 5 is the text for
// VH_EXC_SIZE and entry 6 the one for VH_EXC_NUMBER, although their codes run the other way.
constexpr WORD kDescriptions[] = {0x337C, 0x337D, 0x337E, 0x337F, 0x3380,
                                  0x338E, 0x338D, 0x3383, 0x3393, 0x33B0};

CVH_UT_String Number(unsigned long long ullValue) {
    // The largest 64-bit value has 20 digits, so 24 bytes hold it with its terminator.
    char szText[24];
    std::snprintf(szText, sizeof szText, "%llu", ullValue);
    return CVH_UT_String(szText);
}

// Leading and trailing "/" removed.
CVH_UT_String TrimSlashes(CVH_UT_String strPath) {
    // A path of one "/" is replaced by an empty string instead of calling Mid past its end, and
    // the emptiness test then ends both loops.
    while (!strPath.IsEmpty() && strPath.GetAt(0) == u'/')
        strPath = strPath.GetLength() > 1 ? strPath.Mid(1) : CVH_UT_String();
    while (!strPath.IsEmpty() && strPath.GetAt(strPath.GetLength() - 1) == u'/')
        strPath = strPath.GetLength() > 1 ? strPath.Left(strPath.GetLength() - 1) : CVH_UT_String();
    return strPath;
}

// The part of P after its first "/", in lower case (P ends with ")").
CVH_UT_String AfterFirstSlash(const CVH_UT_String& strPath, int iSlash) {
    // The callers append ")" before the call but take iSlash from the path without it. The
    // position stays valid because the addition is at the end: "a.zip/Docs/X.doc)" with iSlash 5
    // gives "docs/x.doc)".
    CVH_UT_String strRest = static_cast<UINT>(iSlash) + 1 < strPath.GetLength()
                                ? strPath.Mid(static_cast<UINT>(iSlash) + 1)
                                : CVH_UT_String();
    strRest.MakeLower();
    return strRest;
}

// A named MIME leaf goes to the engine as a mail holding it: the engine's first file inside that mail
// is the leaf itself, under a name of the engine's own making, which the object's name already gives.
CVH_UT_String WithoutMimeLeaf(CVH_UT_String strPath) {
    // Trimming first guarantees that a slash found below has text on both sides.
    strPath = TrimSlashes(strPath);
    const int iFirst = strPath.Find(CVH_UT_String("/"));
    if (iFirst < 0)
        return strPath;
    const CVH_UT_String strMail = strPath.Left(static_cast<UINT>(iFirst) + 1);
    const CVH_UT_String strRest = strPath.Mid(static_cast<UINT>(iFirst) + 1);
    const int iSecond = strRest.Find(CVH_UT_String("/"));
    // Drops the second path element: "mail/leaf/inner.doc" becomes "mail/inner.doc", and
    // "mail/leaf", which has nothing inside the leaf, becomes "mail".
    return iSecond < 0 ? strPath.Left(static_cast<UINT>(iFirst))
                       : strMail + strRest.Mid(static_cast<UINT>(iSecond) + 1);
}

} // namespace

STATUS CVH_NS_ScanSession::BeginFinding(CVH_NS_ScanData& rObject) {
    // The log is started by the first finding, so an object without findings does not cause one to
    // be begun here.
    if (!m_Log.bLogBegun)
        if (STATUS status = LogFirstException(rObject); status != NOERROR)
            return status;
    // The counter is tested before it is raised: findings 1 to 200 are accepted, and the next is
    // refused without being counted.
    if (m_Log.wExceptionEntries >= kMaxFindings)
        return VHERR_TOO_MANY_FINDINGS;
    ++m_Log.wExceptionEntries;
    return NOERROR;
}

STATUS CVH_NS_ScanSession::LogFileAndSubFile(CVH_NS_ScanData& rObject) {
    // Both names are needed to build the display text. Without them the two MIME kinds get a fixed
    // label, and other kinds get no file line, which is not an error.
    if (rObject.m_strObjectName.IsEmpty() || rObject.m_strSourceName.IsEmpty()) {
        if (rObject.m_wKind == VH_OBJ_MIME_HTML)
            return Lines().LabelLine(kFile, 1, CVH_UT_String("/ html"));
        if (rObject.m_wKind == VH_OBJ_MIME_FILE)
            return Lines().LabelLine(kFile, 1, CVH_UT_String("/ embedded"));
        return NOERROR;
    }
    CVH_UT_String strPath(rObject.m_strVirusInnerPath);
    strPath.ToForwardSlashes();
    // This has to come before the comparison and the search for the first slash, because both must
    // work on the path without the leaf's engine-made name.
    if (rObject.m_wKind == VH_OBJ_MIME_FILE)
        strPath = WithoutMimeLeaf(strPath);
    int iLast = strPath.ReverseFind(CVH_UT_String("/"));
    if (iLast >= 0) {
        CVH_UT_String strBefore = iLast > 0 ? strPath.Left(static_cast<UINT>(iLast)) : CVH_UT_String();
        CVH_UT_String strAfter = static_cast<UINT>(iLast) + 1 < strPath.GetLength()
                                     ? strPath.Mid(static_cast<UINT>(iLast) + 1)
                                     : CVH_UT_String();
        // When the part before the last slash equals the part after it, as in "a.doc/a.doc", the
        // path only repeats one name and is dropped.
        if (strBefore == strAfter)
            strPath.Empty();
    }
    strPath = TrimSlashes(strPath);
    int iFirst = -1;
    if (!strPath.IsEmpty()) {
        // iFirst is taken before ")" is added and stays -1 for an empty path or one without a
        // slash. Such a path has no inner part to show.
        iFirst = strPath.Find(CVH_UT_String("/"));
        strPath += ")";
    }
    CVH_UT_String strDisplay(rObject.m_strObjectName);
    // With the inner path "b.zip/Docs/X.doc", object name "A" and source name "b.zip" give "A
    // (b.zip/docs/x.doc)". If both names are "b.zip" the source is not repeated: "b.zip
    // (docs/x.doc)". Without an inner part the results are "A (b.zip)" and plain "b.zip".
    if (rObject.m_strObjectName != rObject.m_strSourceName) {
        strDisplay += " (";
        strDisplay += rObject.m_strSourceName;
        if (iFirst < 0) {
            strDisplay += ")";
        } else {
            strDisplay += "/";
            strDisplay += AfterFirstSlash(strPath, iFirst);
        }
    } else if (iFirst >= 0) {
        strDisplay += " (";
        strDisplay += AfterFirstSlash(strPath, iFirst);
    }
    return Lines().LabelLine(kFile, 1, strDisplay);
}

STATUS CVH_NS_ScanSession::LogOLEFileAndSubFile(CVH_NS_ScanData& rObject) {
    // Objects without an OLE name get no line, which lets AppendOLEDetails call this for any kind.
    if (rObject.m_strOLEObjectName.IsEmpty())
        return NOERROR;
    CVH_UT_String strPath(rObject.m_strVirusInnerPath);
    strPath.ToForwardSlashes();
    strPath = TrimSlashes(strPath);
    int iFirst = -1;
    if (!strPath.IsEmpty()) {
        iFirst = strPath.Find(CVH_UT_String("/"));
        strPath += ")";
    }
    CVH_UT_String strDisplay(rObject.m_strOLEObjectName);
    // Only what follows the first slash is shown, because the OLE object name stands in for the
    // first element: the path "x/Y.doc" under the name "Obj" gives "Obj (y.doc)".
    if (iFirst >= 0) {
        strDisplay += " (";
        strDisplay += AfterFirstSlash(strPath, iFirst);
    }
    return Lines().LabelLine(kOle, 1, strDisplay);
}

STATUS CVH_NS_ScanSession::AppendOLEDetails(CVH_NS_ScanData& rObject) {
    if (STATUS status = LogFileAndSubFile(rObject); status != NOERROR)
        return status;
    return LogOLEFileAndSubFile(rObject);
}

STATUS CVH_NS_ScanSession::LogVirusExceptionData(CVH_NS_ScanData& rObject) {
    if (m_Log.bLogFailed)
        return NOERROR;
    if (STATUS status = BeginFinding(rObject); status != NOERROR)
        return status;
    EXCEPTIONTYPE kind = rObject.m_dwExceptionKind;
    CVH_UT_String strHeading, strDescription;
    // Both texts are fetched before any line is written, so a missing text does not leave half an
    // entry. A kind above 9 falls back to the first description, which keeps the index inside the
    // table.
    if (!Lines().Text(kHeading, strHeading, 1, 1, 0, 1, 0) ||
        !Lines().Text(kDescriptions[kind <= 9 ? kind : 0], strDescription, 0, 0, 0, 0, 0))
        return VHERR_NOT_READY;
    strHeading += strDescription;
    Lines().Type(kind);
    if (STATUS status = Lines().Detail(strHeading); status != NOERROR)
        return status;
    if (STATUS status = AppendOLEDetails(rObject); status != NOERROR)
        return status;
    // A timeout entry names no detection, template or class; it goes from the file lines straight
    // to the status.
    if (kind != VH_EXC_TIMEOUT) {
        if (STATUS status = Lines().LabelLine(kDetection, 1, rObject.m_strVirusName); status != NOERROR)
            return status;
        if (!rObject.m_strOLETemplateName.IsEmpty())
            if (STATUS status = Lines().LabelLine(kTemplate, 1, rObject.m_strOLETemplateName);
                status != NOERROR)
                return status;
        if (!rObject.m_strOLEClassName.IsEmpty())
            if (STATUS status = Lines().LabelLine(kClass, 1, rObject.m_strOLEClassName); status != NOERROR)
                return status;
    }
    if (STATUS status = Lines().Status(rObject.m_dwScanStatus); status != NOERROR)
        return status;
    return Lines().EndLine();
}

STATUS CVH_NS_ScanSession::LogCorruptFileData(CVH_NS_ScanData& rObject, WORD wCode) {
    if (m_Log.bLogFailed)
        return NOERROR;
    if (STATUS status = BeginFinding(rObject); status != NOERROR)
        return status;
    WORD wDescription = 0x33A1;
    // Code 0 means there is no status to explain, so the text comes from the object. The OLE kind
    // is tested first and wins over the reason: a password-protected OLE object gets 0x339C, not
    // 0x339E.
    if (wCode == 0) {
        if (rObject.m_wKind == VH_OBJ_OLE)
            wDescription = 0x339C;
        else if (rObject.m_dwNotScannedReason == VH_NOTSCANNED_PASSWORD)
            wDescription = 0x339E;
        else if (rObject.m_dwNotScannedReason == VH_NOTSCANNED_UNSCANNABLE)
            wDescription = 0x339F;
        else
            wDescription = 0x339B;
    } else if (rObject.m_wKind == VH_OBJ_NOTE) {
        // Tested before the code, so a whole note gets its own text for every nonzero code, 0x106
        // included.
        wDescription = kNoteNotRead;
    } else if (wCode == 0x106) {
        wDescription = 0x33A0;
    }
    if (STATUS status = Lines().Heading(wDescription); status != NOERROR)
        return status;
    // The status says why the object could not be read; without it the entry says nothing a reader
    // can act on.
    if (wCode != 0) {
        if (STATUS status = Lines().LabelLine(kReason, 1, StatusWithNumber(m_Task.pMessages, wCode));
            status != NOERROR)
            return status;
    }
    if (STATUS status = AppendOLEDetails(rObject); status != NOERROR)
        return status;
    if (!rObject.m_strOLETemplateName.IsEmpty())
        if (STATUS status = Lines().LabelLine(kTemplate, 1, rObject.m_strOLETemplateName); status != NOERROR)
            return status;
    if (!rObject.m_strOLEClassName.IsEmpty())
        if (STATUS status = Lines().LabelLine(kClass, 1, rObject.m_strOLEClassName); status != NOERROR)
            return status;
    // The status is fixed here and does not come from m_dwScanStatus, which may still hold the
    // value set by Reset.
    if (STATUS status = Lines().Status(VH_STATUS_NOT_SCANNED); status != NOERROR)
        return status;
    return Lines().EndLine();
}

STATUS CVH_NS_ScanSession::LogSourceExceptionData(CVH_NS_ScanData& rObject, void* pRecord, DWORD /*dwSize*/) {
    if (m_Log.bLogFailed)
        return NOERROR;
    if (STATUS status = BeginFinding(rObject); status != NOERROR)
        return status;
    BOOL bFormula = rObject.m_dwExceptionKind == VH_EXC_FORMULA;
    Lines().Type(bFormula ? VH_EXC_FORMULA : VH_EXC_SCRIPT);
    if (STATUS status = Lines().Heading(bFormula ? 0x337F : 0x337E); status != NOERROR)
        return status;
    const DWORD* pdwHead = static_cast<const DWORD*>(pRecord);
    DWORD dwLines = pdwHead != nullptr ? pdwHead[0] : 0;
    DWORD dwFirst = pdwHead != nullptr ? pdwHead[1] : 0;
    DWORD dwHit = pdwHead != nullptr ? pdwHead[2] : 0;
    if (STATUS status = Lines().LabelLine(kHitLine, 2, Number(dwHit)); status != NOERROR)
        return status;
    CVH_UT_String strLabel;
    // The label is fetched once and copied for each source line below.
    if (!Lines().Text(kLine, strLabel, 0, 0, 1, 0, 2))
        return VHERR_NOT_READY;
    const char* pszText = pdwHead != nullptr ? reinterpret_cast<const char*>(pdwHead + 3) : nullptr;
    for (DWORD i = 0; i < dwLines && pszText != nullptr; ++i) {
        CVH_UT_String strLine(strLabel);
        // Line numbers count up from the first one: with a count of 3 and a first line of 9, the
        // entries are numbered 9, 10 and 11.
        strLine += Number(dwFirst + i);
        strLine += ":\t";
        strLine += pszText;
        if (STATUS status = Lines().Detail(strLine); status != NOERROR)
            return status;
        // Steps over the text and its terminator to the next string. The count alone ends the
        // loop, so the record must hold at least that many strings.
        pszText += std::strlen(pszText) + 1;
    }
    if (STATUS status = Lines().Status(rObject.m_dwScanStatus); status != NOERROR)
        return status;
    return Lines().EndLine();
}

STATUS CVH_NS_ScanSession::LogBlockExceptionData(CVH_NS_ScanData& rObject, unsigned long long ullActual,
                                                 unsigned long long ullLimit, EXCEPTIONTYPE type) {
    if (m_Log.bLogFailed)
        return NOERROR;
    if (STATUS status = BeginFinding(rObject); status != NOERROR)
        return status;
    // Any type other than VH_EXC_NUMBER is logged as a size finding; type and heading are chosen
    // from the same flag so that they agree.
    BOOL bNumber = type == VH_EXC_NUMBER;
    Lines().Type(bNumber ? VH_EXC_NUMBER : VH_EXC_SIZE);
    if (STATUS status = Lines().Heading(bNumber ? 0x338D : 0x338E); status != NOERROR)
        return status;
    if (STATUS status = Lines().LabelLine(kLimit, 2, Number(ullLimit)); status != NOERROR)
        return status;
    if (STATUS status = Lines().LabelLine(kActual, 2, Number(ullActual)); status != NOERROR)
        return status;
    if (STATUS status = Lines().Status(rObject.m_dwScanStatus); status != NOERROR)
        return status;
    return Lines().EndLine();
}

STATUS CVH_NS_ScanSession::LogContentExceptionData(CVH_NS_ScanData& rObject) {
    if (m_Log.bLogFailed)
        return NOERROR;
    if (STATUS status = BeginFinding(rObject); status != NOERROR)
        return status;
    Lines().Type(VH_EXC_CONTENT);
    if (STATUS status = Lines().Heading(0x3380); status != NOERROR)
        return status;
    // For a content finding the file line shows m_strInnerPath as it stands, without the path
    // shaping of LogFileAndSubFile, and m_strVirusName supplies the rule.
    if (STATUS status = Lines().LabelLine(kFile, 2, rObject.m_strInnerPath); status != NOERROR)
        return status;
    if (STATUS status = Lines().LabelLine(kRule, 2, rObject.m_strVirusName); status != NOERROR)
        return status;
    if (STATUS status = Lines().Status(rObject.m_dwScanStatus); status != NOERROR)
        return status;
    return Lines().EndLine();
}

STATUS CVH_NS_ScanSession::LogFAMDAMExceptionData(CVH_NS_ScanData& rObject) {
    if (m_Log.bLogFailed)
        return NOERROR;
    if (STATUS status = BeginFinding(rObject); status != NOERROR)
        return status;
    BOOL bOle = rObject.m_wKind == VH_OBJ_OLE;
    Lines().Type(VH_EXC_MACROS);
    if (STATUS status = Lines().Heading(bOle ? 0x3392 : 0x3393); status != NOERROR)
        return status;
    // An OLE object is described by its object name, class and template, other kinds by their file
    // line. Class and template are passed on even when empty, unlike in the virus entry.
    if (bOle) {
        if (STATUS status = LogOLEFileAndSubFile(rObject); status != NOERROR)
            return status;
        if (STATUS status = Lines().LabelLine(kClass, 1, rObject.m_strOLEClassName); status != NOERROR)
            return status;
        if (STATUS status = Lines().LabelLine(kTemplate, 1, rObject.m_strOLETemplateName); status != NOERROR)
            return status;
    } else if (STATUS status = LogFileAndSubFile(rObject); status != NOERROR) {
        return status;
    }
    if (STATUS status = Lines().Status(rObject.m_dwScanStatus); status != NOERROR)
        return status;
    return Lines().EndLine();
}

STATUS CVH_NS_ScanSession::LogEncryptedMailExceptionData(CVH_NS_ScanData& rObject) {
    if (m_Log.bLogFailed)
        return NOERROR;
    if (STATUS status = BeginFinding(rObject); status != NOERROR)
        return status;
    Lines().Type(VH_EXC_ENCRYPTED);
    // This entry consists of heading and status only; no file or detection line is written.
    if (STATUS status = Lines().Heading(0x3383); status != NOERROR)
        return status;
    if (STATUS status = Lines().Status(rObject.m_dwScanStatus); status != NOERROR)
        return status;
    return Lines().EndLine();
}
