#include "CVH_AU_Session.h"

#include "CVH_AU_Defs.h"
#include "CVH_AU_PackageCheck.h"
#include "CVH_AU_Placeholder.h"
#include "CVH_UT_ProductSettings.h"
#include "notesrt/nsfdb.h"
#include "CVH_UT_AULog.h"
#include "CVH_UT_AUCommunication.h"
#include "CVH_UT_MsgString.h"
#include "notesrt/addin.h"

namespace {

inline constexpr DWORD AU_BLOCK_ANTIVIRUS = 0;
inline constexpr DWORD AU_BLOCK_ANTISPAM = 1;

} // namespace

CVH_AU_Session::CVH_AU_Session(CVH_UT_MsgString* pMessages, CVH_CM_AUInterface* pClient,
                               CVH_UT_AUCommunication* pCommunication, const std::atomic<DWORD>* pdwStop)
    : m_pMessages(pMessages), m_pClient(pClient), m_pCommunication(pCommunication), m_pdwStop(pdwStop) {
    if (pMessages == nullptr || pClient == nullptr || pCommunication == nullptr)
        throw static_cast<DWORD>(VHERR_AU_INVALID_ARGUMENT);
}

CVH_AU_Session::~CVH_AU_Session() {
    Release();
}

STATUS CVH_AU_Session::Initialise() {
    STATUS status = NOERROR;
    if (IsProductInstalled(VH_PRODUCT_ANTIVIRUS)) {
        CVH_UT_String strPath;
        if (!GetProductDbPath(VH_PRODUCT_ANTIVIRUS, VH_DB_UPDATE, &strPath, TRUE))
            status = VHERR_AU_NO_UPDATE_DB_SETTING;
        else if (NSFDbOpen(strPath.GetLMBCS(), &m_hUpdateDb) != NOERROR)
            status = VHERR_AU_NO_UPDATE_DB;
    }
    m_pLog = std::make_unique<CVH_UT_AULog>(m_pMessages);
    if (status == NOERROR)
        status = m_pLog->Open();
    if (status != NOERROR) {
        AddInLogMessageText("%s", NOERROR, m_pMessages->GetMessage(status).GetNative());
        Release();
    }
    return status;
}

void CVH_AU_Session::Release() {
    if (m_bClaimed)
        m_pCommunication->Release();
    m_bClaimed = false;
    m_pLog.reset();
    m_bEntryOpen = false;
    if (m_hUpdateDb != NULLHANDLE)
        NSFDbClose(m_hUpdateDb);
    m_hUpdateDb = NULLHANDLE;
}

void CVH_AU_Session::EndEntry(STATUS wResult) {
    if (!m_bEntryOpen)
        return;
    m_bEntryOpen = false;
    if (wResult != NOERROR)
        m_pLog->SetStatus(wResult);
    m_pLog->EndEntry();
}

STATUS CVH_AU_Session::RunClaimed(DWORD dwBlockKind) {
    if (m_pCommunication->Claim(dwBlockKind, TRUE, m_pdwStop) != NOERROR)
        return m_pdwStop != nullptr && m_pdwStop->load() != 0 ? VHERR_AU_STOPPED : VHERR_AU_CLAIM_FAILED;
    m_bClaimed = true;
    const STATUS result = VHERR_AU_JOB_NOT_AVAILABLE;
    m_bClaimed = false;
    m_pCommunication->Release();
    return result;
}

STATUS CVH_AU_Session::RunUpdateJob(WORD wKind, NOTEID NoteID) {
    if ((wKind != AU_JOB_PROFILE_UPDATE && wKind != AU_JOB_PROFILE_TRANSFER_ONLY &&
         wKind != AU_JOB_INSTALL_STORED_PACKAGE && wKind != AU_JOB_UPDATE) ||
        NoteID == 0)
        throw static_cast<DWORD>(VHERR_AU_INVALID_ARGUMENT);
    m_pLog->StartEntry(FALSE);
    m_bEntryOpen = true;
    const STATUS result = RunClaimed(AU_BLOCK_ANTIVIRUS);
    EndEntry(result);
    return result;
}

STATUS CVH_AU_Session::RunSpamUpdateJob(WORD wKind) {
    if (wKind != AU_JOB_PROFILE_SPAM_UPDATE && wKind != AU_JOB_SPAM_UPDATE)
        throw static_cast<DWORD>(VHERR_AU_INVALID_ARGUMENT);
    m_pLog->StartEntry(TRUE);
    m_bEntryOpen = true;
    const STATUS result = RunClaimed(AU_BLOCK_ANTISPAM);
    EndEntry(result);
    return result;
}

STATUS CVH_AU_Session::StorePackageFile(WORD wKind, WORD wPlatform, CVH_UT_String* pstrVersion,
                                        CVH_UT_String* pstrFile) {
    if ((wKind != AU_JOB_STORE_SIGNATURE_PACKAGE && wKind != AU_JOB_STORE_ENGINE_PACKAGE) || wPlatform < 1 ||
        wPlatform > 5 || pstrVersion == nullptr || pstrFile == nullptr)
        throw static_cast<DWORD>(VHERR_AU_INVALID_ARGUMENT);
    m_pLog->StartEntry(FALSE);
    m_bEntryOpen = true;
    // Only a package whose signature verifies is ever stored; the operator's files stay.
    CVH_UT_String strPath(*pstrFile);
    strPath.Replace(CVH_Char(u'\\'), CVH_Char(u'/'));
    const int iSlash = strPath.ReverseFind(CVH_UT_String("/"));
    const CVH_UT_String strDirectory =
        iSlash < 0 ? CVH_UT_String() : strPath.Left(static_cast<UINT>(iSlash + 1));
    const CVH_UT_String strName = iSlash < 0 ? strPath : strPath.Mid(static_cast<UINT>(iSlash + 1));
    const char* pszFile = strPath.GetNative();
    std::string strReason;
    STATUS result = AU_CheckPackage(pszFile != nullptr ? pszFile : "", &strReason);
    if (result == NOERROR) {
        m_pLog->SetStatus(VHMSG_AU_STORING_PLACEHOLDER);
        result = AU_StorePlaceholder(m_hUpdateDb, wKind == AU_JOB_STORE_SIGNATURE_PACKAGE ? 1 : 2, wPlatform,
                                     strDirectory, strName, *pstrVersion);
    }
    EndEntry(result);
    CVH_UT_String strLine = m_pMessages->GetMessage(VHMSG_AU_PROGRAM_NAME);
    strLine += " ";
    strLine += m_pMessages->GetMessage(result == NOERROR ? VHMSG_AU_STORED : result);
    if (result == VHERR_AU_BAD_SIGNATURE) {
        strLine += ": ";
        strLine += *pstrFile;
        strLine += (" (" + strReason + ")").c_str();
    }
    AddInLogMessageText("%s", NOERROR, strLine.GetNative());
    return result;
}

void CVH_AU_Session::AbandonJob(STATUS wStatus) {
    if (m_bClaimed)
        m_pCommunication->Release();
    m_bClaimed = false;
    EndEntry(wStatus != NOERROR ? wStatus : VHMSG_AU_JOB_EXCEPTION);
}
