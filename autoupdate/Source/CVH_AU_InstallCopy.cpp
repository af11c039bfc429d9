/*
 * Replaces installed files with those of an unpacked package and clears package files out of a
 * directory. AU_InstallFiles walks a list of names and hands each one that IsInstalled accepts to
 * AU_ReplaceFile, which writes a copy beside the target and renames it into place.
 * AU_CleanPackageDirectory chooses what to delete by the wider list in IsPackageFile. Extensions
 * are compared in upper case, so names may come in either case.
 */
#include "autoupdate/Include/CVH_AU_InstallCopy.h"

#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>
#include "autoupdate/Include/CVH_AU_Settings.h"
#include "autoupdate/Include/CVH_AU_Transfer.h"
#include "updatelibs/coord/CVH_UT_AULog.h"
#include "codes/VH_Codes.h"

namespace fs = std::filesystem;

namespace {

std::string Upper(std::string strText) {
    std::transform(strText.begin(), strText.end(), strText.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return strText;
}

// The text after the last ".", in upper case; empty without one.
std::string Extension(const std::string& strName) {
    const size_t nDot = strName.rfind('.');
    return nDot == std::string::npos ? std::string() : Upper(strName.substr(nDot + 1));
}

// An engine's libraries are ".DLL" files, or this platform's ".SO" ones (txscan32.so).
bool IsInstalled(WORD wKind, const std::string& strExtension) {
    return strExtension == "DAT" ||
           (wKind != AU_KIND_SIGNATURES && (strExtension == "DLL" || strExtension == "SO"));
}

// A name without an extension passes only as exactly "languages", in lower case; "readme." has an
// empty extension too and is refused.
bool IsPackageFile(const std::string& strName) {
    static const std::set<std::string> kinds = {"DAT", "UPD", "ZIP", "TAR", "DLL",      "SO",  "DIZ", "INI",
                                                "LST", "TXT", "EXE", "CF",  "TEMPLATE", "SIG", "MAC"};
    const std::string strExtension = Extension(strName);
    if (strExtension.empty())
        return strName == "languages";
    return kinds.count(strExtension) != 0;
}

} // namespace

// With process id 4711, "scan.dat" is first written as "scan.dat.tmp4711". The temporary file lies
// in the target's own directory, so the rename stays within one file system and a reader finds
// either the old file or the whole new one.
BOOL AU_ReplaceFile(const std::string& strSource, const std::string& strTarget) {
    const std::string strTemporary = strTarget + ".tmp" + std::to_string(::getpid());
    std::error_code error;
    fs::remove(strTemporary, error); // left by a process of this id that ended before its rename
    // The kernel copies the bytes; a source that is no regular file fails.
    if (!fs::copy_file(strSource, strTemporary, fs::copy_options::none, error)) {
        std::error_code ignored;
        fs::remove(strTemporary, ignored);
        return FALSE;
    }
    // rename() replaces a read-only file as well: the directory's rights decide.
    fs::rename(strTemporary, strTarget, error);
    // After a failed rename the target is still the old file; only the temporary copy is removed.
    if (error) {
        fs::remove(strTemporary, error);
        return FALSE;
    }
    return TRUE;
}

// Stops at the first file that cannot be replaced. Files replaced before it stay new, so after a
// failure the target can hold a mix of both versions.
STATUS AU_InstallFiles(CVH_UT_AULog* pLog, const CVH_AU_InstallRequest& rRequest) {
    if (rRequest.pstrSource == nullptr || rRequest.pstrTarget == nullptr || rRequest.pstrFiles == nullptr)
        return VHERR_AU_COPY_FAILED;
    if (pLog != nullptr)
        pLog->SetStatus(VHMSG_AU_INSTALLING);
    const std::string strSource = AU_Native(*rRequest.pstrSource);
    const std::string strTarget = AU_Native(*rRequest.pstrTarget);
    const std::string strFiles = AU_Native(*rRequest.pstrFiles);
    size_t nStart = 0;
    // Each name must end with "/": "scan.dat/names.dat/" gives two names, while without the last
    // slash "names.dat" would be passed over.
    for (size_t nEnd = strFiles.find('/'); nEnd != std::string::npos;
         nStart = nEnd + 1, nEnd = strFiles.find('/', nStart)) {
        const std::string strName = strFiles.substr(nStart, nEnd - nStart);
        if (strName.empty() || !IsInstalled(rRequest.wKind, Extension(strName)))
            continue;
        // The name is appended directly, so both directory texts must already end with a
        // separator.
        if (!AU_ReplaceFile(strSource + strName, strTarget + strName))
            return VHERR_AU_COPY_FAILED;
    }
    return NOERROR;
}

// A directory that cannot be opened gives an empty range, so nothing is removed and nothing is
// reported. Subdirectories are neither entered nor removed.
void AU_CleanPackageDirectory(const CVH_UT_String& strDirectory) {
    std::error_code error;
    for (const fs::directory_entry& entry :
         fs::directory_iterator(AU_Native(AU_NormalisePath(strDirectory, TRUE)), error)) {
        const std::string strName = entry.path().filename().string();
        std::error_code fileError;
        if (!entry.is_directory(fileError) && IsPackageFile(strName))
            fs::remove(entry.path(), fileError); // a file that cannot go is left
    }
}
