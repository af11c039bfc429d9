// The incremental signature update of an FTP signature transfer: the stored package of the
// installed version unpacked, brought up to date by the site's patches, and rebuilt as the new
// signature package, sealed under the installation's key and stored.
#include "autoupdate/Include/CVH_AU_Session.h"

#include <filesystem>
#include <set>
#include <string>
#include "autoupdate/Include/CVH_AU_Defs.h"
#include "autoupdate/Include/CVH_AU_InstallCopy.h"
#include "autoupdate/Include/CVH_AU_InstallPass.h"
#include "autoupdate/Include/CVH_AU_PackageCheck.h"
#include "autoupdate/Include/CVH_AU_PackageStore.h"
#include "autoupdate/Include/CVH_AU_Placeholder.h"
#include "autoupdate/Include/CVH_AU_Settings.h"
#include "autoupdate/Include/CVH_AU_Transfer.h"
#include "updatelibs/coord/CVH_UT_AULog.h"
#include "avengine/CVH_UT_ArchiveLib.h"
#include "base/diag/CVH_UT_Session.h"
#include "base/diag/CVH_UT_Settings.h"
#include "codes/VH_Codes.h"

namespace fs = std::filesystem;

namespace {

constexpr WORD kSignatures = AU_KIND_SIGNATURES;
constexpr WORD kOwnPlatform = 1;

// Compares only the last four characters, raised to upper case by ASCII arithmetic so that the
// locale plays no part: "names.dat" gives ".DAT" and passes, while a name shorter than four
// characters is refused before substr could be given a wrapped position.
bool IsDatName(const std::string& strName) {
    if (strName.size() < 4)
        return false;
    std::string strExtension = strName.substr(strName.size() - 4);
    for (char& ch : strExtension)
        ch = static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 'a' + 'A' : ch);
    return strExtension == ".DAT";
}

// The names of the DAT files that lie in the directory, each followed by "/".
std::string DatFiles(const std::string& strDirectory) {
    std::string strList;
    std::error_code error;
    // With the error code passed in, a directory that cannot be opened gives the end iterator, so
    // the result is an empty list and not an exception.
    for (const fs::directory_entry& entry : fs::directory_iterator(strDirectory, error)) {
        std::error_code fileError;
        const std::string strName = entry.path().filename().string();
        if (entry.is_regular_file(fileError) && IsDatName(strName))
            strList += strName + "/";
    }
    return strList;
}

// The names of both lists, each once, in the order they come.
std::string Union(const std::string& strFirst, const std::string& strSecond) {
    // The set decides whether a name was seen and the string keeps the order: "a.dat/b.dat/" and
    // "b.dat/c.dat/" give "a.dat/b.dat/c.dat/". Names are compared with regard to case.
    std::set<std::string> seen;
    std::string strList;
    for (const std::string* pList : {&strFirst, &strSecond}) {
        size_t nStart = 0;
        // A name counts only when a "/" ends it, so text after the last "/" is dropped. Both
        // DatFiles and this function write lists in that form.
        for (size_t nEnd = pList->find('/'); nEnd != std::string::npos;
             nStart = nEnd + 1, nEnd = pList->find('/', nStart)) {
            const std::string strName = pList->substr(nStart, nEnd - nStart);
            if (!strName.empty() && seen.insert(strName).second)
                strList += strName + "/";
        }
    }
    return strList;
}

} // namespace

// Gives the temporary directory with a trailing "/", so that file names can be appended directly.
// pstrWork is written only on success.
STATUS CVH_AU_Session::PrepareWorkDirectory(CVH_UT_String* pstrWork) {
    CVH_UT_String strTemp;
    if (!CVH_UT_Settings::Text(TxSetting::TEMP_DIRECTORY, &strTemp) || strTemp.IsEmpty())
        return VHERR_AU_NO_TEMP_DIRECTORY;
    std::error_code error;
    const std::string strDirectory = AU_Native(AU_NormalisePath(strTemp, FALSE));
    fs::create_directories(strDirectory, error);
    // The check on the result decides, not the error of create_directories, so a directory that
    // was there before is as good as a new one.
    if (!fs::is_directory(strDirectory, error))
        return VHERR_AU_NO_TEMP_DIRECTORY;
    *pstrWork = AU_NormalisePath(strTemp, TRUE);
    return NOERROR;
}

// Wraps PatchStoredPackage so that the work directory is cleaned whichever way the patching ends.
// The caller gets a package name only together with NOERROR.
STATUS CVH_AU_Session::UpdateSignaturesIncrementally(const CVH_AU_UpdateSettings& rSettings,
                                                     CVH_UT_String* pstrName) {
    pstrName->Empty();
    CVH_UT_String strWork;
    if (STATUS status = PrepareWorkDirectory(&strWork); status != NOERROR)
        return status;
    const STATUS status = PatchStoredPackage(rSettings, strWork, pstrName);
    // The patched files have been copied to the destination by now, so the work directory is no
    // longer needed. The cleaning does not change the status that is returned.
    AU_CleanPackageDirectory(strWork);
    if (status != NOERROR)
        pstrName->Empty();
    return status;
}

// Works in two directories: the stored package is extracted and unpacked in the destination, the
// patches are made in strWork, and the patched files are then copied over the unpacked ones. Each
// step needs the result of the one before, so the first failure ends the method.
STATUS CVH_AU_Session::PatchStoredPackage(const CVH_AU_UpdateSettings& rSettings,
                                          const CVH_UT_String& strWork, CVH_UT_String* pstrName) {
    // Only the package of the version installed now can be patched.
    NOTEID StoredID = 0;
    CVH_UT_String strStoredVersion;
    STATUS status = AU_FindStoredPackage(m_hUpdateDb, AU_SEARCH_CURRENT, kSignatures, kOwnPlatform,
                                         m_strSignatureVersion, &StoredID, &strStoredVersion);
    if (status != NOERROR)
        return status;
    // A package found under another version is refused as well, because the patches are requested
    // from m_strSignatureVersion onwards and would not fit other files.
    if (strStoredVersion != m_strSignatureVersion)
        return VHERR_AU_NO_STORED_PACKAGE;

    m_pLog->SetStatus(VHMSG_AU_UNPACKING);
    const CVH_UT_String strDestination = AU_NormalisePath(rSettings.strDestination, TRUE);
    CVH_UT_String strStored;
    status =
        AU_ExtractPlaceholder(m_hUpdateDb, StoredID, kSignatures, kOwnPlatform, strDestination, &strStored);
    // The extracted package has to pass the check before the archive library opens it.
    if (status == NOERROR)
        status = CheckFetchedPackage(strDestination, strStored);
    CVH_UT_String strUnpacked;
    if (status == NOERROR) {
        CVH_UT_ArchiveLib archive;
        status = archive.Load();
        if (status == NOERROR)
            status = archive.ExtractAll(strDestination + strStored, &strUnpacked);
        // Runs after a failed Load too, so there is one way out of the block for success and
        // failure. strUnpacked keeps the names for the new package's list.
        archive.Unload();
    }
    if (status != NOERROR)
        return status;

    CVH_AU_FtpRequest request;
    request.wKind = kSignatures;
    request.wPlatform = kOwnPlatform;
    request.pSettings = &rSettings;
    // This is the version the patching starts from; the version it arrives at comes back in
    // strVersion and names the new package.
    request.strInstalledVersion = m_strSignatureVersion;
    CVH_UT_String strVersion;
    status = m_pTransfer->UpdateIncrementally(&request, strDestination, strWork, &strVersion);
    if (status != NOERROR)
        return status;
    m_pLog->SetStatusText(VHMSG_AU_PATCHED, strVersion);

    // The patched signature files go over the unpacked ones.
    const std::string strPatched = DatFiles(AU_Native(strWork));
    const CVH_UT_String strPatchedList(strPatched.c_str());
    CVH_AU_InstallRequest copy;
    copy.wKind = kSignatures;
    copy.wPlatform = kOwnPlatform;
    // The request holds addresses only, so strWork, strDestination and strPatchedList must live
    // until AU_InstallFiles has returned.
    copy.pstrSource = &strWork;
    copy.pstrTarget = &strDestination;
    copy.pstrFiles = &strPatchedList;
    // No log is passed here, unlike in InstallAntiVirusFiles, which copies into the engine
    // directory.
    if (status = AU_InstallFiles(nullptr, copy); status != NOERROR)
        return status;

    // The new package holds what the stored one held, patched, and any file the patches added.
    CVH_UT_ArchiveLib archive;
    status = archive.Load();
    CVH_UT_String strPackage;
    if (status == NOERROR)
        status = archive.CreateDatPackage(strDestination, strVersion,
                                          CVH_UT_String(Union(AU_Native(strUnpacked), strPatched).c_str()),
                                          &strPackage);
    archive.Unload();
    // A library that did not load and a package that could not be created are both reported under
    // this one code.
    if (status != NOERROR)
        return VHERR_AU_PACKAGE_NOT_WRITTEN;
    const std::string strPath = AU_Native(strDestination) + AU_Native(strPackage);
    std::error_code error;
    fs::remove(strPath + ".sig", error); // no signature of the site covers what this task built
    // The seal is put on the finished file and before the storing step, so a package that could
    // not be sealed is not stored.
    if (status = AU_SealPackage(strPath); status != NOERROR)
        return status;
    m_pLog->SetStatus(VHMSG_AU_STORING_PLACEHOLDER);
    status =
        AU_StorePlaceholder(m_hUpdateDb, kSignatures, kOwnPlatform, strDestination, strPackage, strVersion);
    // The name is handed out only once the package is stored; the caller empties it after a
    // failure.
    if (status != NOERROR)
        return status;
    *pstrName = strPackage;
    return NOERROR;
}
