// The diagnostics' file checks of the product databases.
#include "configtask/Include/CVH_CM_DiagFiles.h"

#include "notesrt/nsfdb.h"
#include "winrt/fileapi.h"
#include "configtask/Include/CVH_CM_DiagReport.h"
#include "base/text/CVH_UT_NotesText.h"
#include "base/store/CVH_UT_ProductSettings.h"
#include "base/diag/CVH_UT_Session.h"
#include "base/diag/CVH_UT_MsgString.h"
#include "base/diag/vhDebug.h"
#include "codes/VH_Codes.h"

namespace {

BOOL IsSeparator(WCHAR c) {
    return c == u'/' || c == u'\\';
}

// The database's file in the file system: a path relative to the data directory joins it.
CVH_UT_String FullPath(const CVH_UT_String& strPath) {
    // A path with a leading separator is taken as complete. Otherwise "mail/log.nsf" under
    // "/local/data" becomes "/local/data/mail/log.nsf", with a separator added only when the
    // directory lacks one.
    if (!strPath.IsEmpty() && IsSeparator(strPath.GetAt(0)))
        return strPath;
    CVH_UT_String strData = CVH_UT_Session::GetNotesDataDirectory();
    if (!strData.IsEmpty() && !IsSeparator(strData.GetAt(strData.GetLength() - 1)))
        strData += "/";
    return strData + strPath;
}

BOOL Exists(const CVH_UT_String& strPath) {
    // Any failure to read the attributes counts as absent, not just a missing file.
    return GetFileAttributesW(strPath.GetWide()) != INVALID_FILE_ATTRIBUTES;
}

} // namespace

void CVH_CM_DiagFiles::CheckAll(BOOL bAntiVirus, BOOL bAntiSpam, CVH_CM_DiagReport& report) {
    if (bAntiVirus) {
        Check(VH_PRODUCT_ANTIVIRUS, VH_DB_LOG, report);
        Check(VH_PRODUCT_ANTIVIRUS, VH_DB_QUARANTINE, report);
    }
    if (bAntiSpam)
        Check(VH_PRODUCT_ANTISPAM, VH_DB_LOG, report);
}

// Restores a missing database from its template, or clears a read-only attribute and goes on to
// the size check. Three names are in use: strFull for file system calls, path for the Notes calls
// and strFile for the messages.
void CVH_CM_DiagFiles::Check(WORD wProduct, WORD wKind, CVH_CM_DiagReport& report) {
    CVH_UT_String strPath, strFile;
    // A product without a configured path or file name is skipped silently.
    if (!GetProductDbPath(wProduct, wKind, &strPath, TRUE) ||
        !GetProductDbFileName(wProduct, wKind, &strFile) || strPath.IsEmpty() || strFile.IsEmpty())
        return;
    const CVH_UT_String strFull = FullPath(strPath);
    const CVH_UT_LMBCSText path(strPath);
    if (!Exists(strFull)) {
        CVH_UT_String strTemplate;
        // strTemplate is also shown in the message of the else branch, where it may be empty if no
        // template path was found.
        if (GetProductTemplatePath(wProduct, wKind, &strTemplate, TRUE) && Exists(strTemplate)) {
            const CVH_UT_LMBCSText templatePath(strTemplate);
            DBHANDLE hDb = NULLHANDLE;
            const STATUS status =
                NSFDbCreateAndCopy(templatePath.c_str(), path.c_str(), CM_DIAG_TEMPLATE_CLASSES, 0, 0, &hDb);
            // The handle is tested apart from the status, so a database left open is closed
            // whatever the call returned.
            if (hDb != NULLHANDLE)
                NSFDbClose(hDb);
            if (status != NOERROR)
                vhTraceStatus(CVH_CM_DIAGNOSTICS, status);
            // The outcome of a creation goes to the console only, while a missing template is
            // mailed as well.
            report.Console(report.Format(status == NOERROR ? VHMSG_DIAG_CREATED : VHMSG_DIAG_NOT_CREATED, "s",
                                         strFile.GetWide()));
        } else {
            const CVH_UT_String strText =
                report.Format(VHMSG_DIAG_NO_TEMPLATE, "ss", strFile.GetWide(), strTemplate.GetWide());
            report.Console(strText);
            report.Mail(VHMSG_DIAG_SUBJECT_MISSING, strText);
        }
        // A database that was missing gets no size check in this pass, even if it has just been
        // created.
        return;
    }
    // The attributes are read again because the file can vanish after Exists.
    const DWORD dwAttributes = GetFileAttributesW(strFull.GetWide());
    if (dwAttributes == INVALID_FILE_ATTRIBUTES) {
        // Read at once, before another call can replace the error code. Errors other than the two
        // below fall through to the size check.
        const DWORD dwError = GetLastError();
        if (dwError == ERROR_FILE_NOT_FOUND || dwError == ERROR_PATH_NOT_FOUND) {
            report.Console(report.Format(VHMSG_DIAG_NOT_FOUND, "s", strFile.GetWide()));
            return;
        }
    } else if (dwAttributes & FILE_ATTRIBUTE_READONLY) {
        report.Console(report.Format(VHMSG_DIAG_READ_ONLY, "s", strFile.GetWide()));
        // FILE_ATTRIBUTE_NORMAL replaces the whole attribute set, so hidden or system flags go
        // along with read-only.
        if (!SetFileAttributesW(strFull.GetWide(), FILE_ATTRIBUTE_NORMAL)) {
            report.Console(report.Format(VHMSG_DIAG_NOT_WRITABLE, "s", strFile.GetWide()));
            return;
        }
        report.Console(report.Format(VHMSG_DIAG_MADE_WRITABLE, "s", strFile.GetWide()));
    }
    CheckSize(path.c_str(), strFile, report);
}

void CVH_CM_DiagFiles::CheckSize(const char* pszPath, const CVH_UT_String& strFile,
                                 CVH_CM_DiagReport& report) {
    DBQUOTAINFO quota{};
    // A quota that cannot be read is only traced; no warning is given and the warning state stays
    // as it was.
    if (STATUS status = NSFDbQuotaGet(pszPath, &quota); status != NOERROR) {
        vhTraceStatus(CVH_CM_DIAGNOSTICS, status);
        return;
    }
    // No limit set: nothing to grow towards.
    const DWORD dwMax = quota.MaxDbSize;
    const DWORD dwSize = quota.CurrentDbSize;
    // Below half the limit nothing is said. Passing this test also guarantees that the subtraction
    // further down cannot wrap.
    if (dwMax == 0 || dwSize < dwMax / 2)
        return;
    CVH_UT_String strText;
    if (!m_bFirstWarning) {
        strText =
            report.Format(VHMSG_DIAG_HALF_FULL, "suu", strFile.GetWide(), unsigned(dwSize), unsigned(dwMax));
        m_bFirstWarning = TRUE;
    } else {
        // Dividing first keeps the product within a DWORD for large limits. A limit of 1000 with a
        // percent step of 10 gives a step of 100.
        const DWORD dwStep = dwMax / 100 * m_dwPercentStep;
        // Measured from the half-way mark: with that limit and step, level 2 waits until the size
        // reaches 500 + 200 = 700.
        if (dwSize - dwMax / 2 < m_dwLevel * dwStep)
            return;
        strText = report.Format(VHMSG_DIAG_SIZE_STEP, "usuu", unsigned(m_dwLevel), strFile.GetWide(),
                                unsigned(dwSize), unsigned(dwMax));
        // Rises by one per warning, so growth across several steps at once is reported over
        // successive checks.
        ++m_dwLevel;
    }
    report.Console(strText);
    report.Mail(VHMSG_DIAG_SUBJECT_SIZE, strText);
}
