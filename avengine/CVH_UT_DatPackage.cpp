// Writing a "dat-" signature package from a list of files through the zip writer.
#include "CVH_UT_ArchiveLib.h"

#include <new>
#include <string>
#include <vector>

#include "base/diag/vhDebug.h"
#include "codes/VH_Codes.h"

namespace {

// The native paths of the names in the list, each of which is followed by "/"; a name after the
// last "/" is not one of them.
std::vector<std::string> SplitFileList(const CVH_UT_String& strDirectory, const CVH_UT_String& strFileList) {
    CVH_UT_String strNativeDirectory(strDirectory);
    std::string strBase = strNativeDirectory.GetNative();
    CVH_UT_String strNativeList(strFileList);
    std::string strList = strNativeList.GetNative();
    std::vector<std::string> paths;
    size_t start = 0;
    for (size_t slash = strList.find('/'); slash != std::string::npos; slash = strList.find('/', start)) {
        paths.push_back(strBase + strList.substr(start, slash - start));
        start = slash + 1;
    }
    return paths;
}

} // namespace

STATUS CVH_UT_ArchiveLib::CreateDatPackage(const CVH_UT_String& strDirectory, const CVH_UT_String& strVersion,
                                           const CVH_UT_String& strFileList, CVH_UT_String* pstrPackageName) {
    if (pstrPackageName == nullptr || m_pfnCreateZIP == nullptr)
        return VHMSG_AU_PACKAGE_NOT_WRITTEN;
    *pstrPackageName = "dat-" + strVersion + ".zip";
    CVH_UT_String strZipPath = strDirectory + *pstrPackageName;
    try {
        std::vector<std::string> paths = SplitFileList(strDirectory, strFileList);
        std::vector<const char*> files;
        files.reserve(paths.size());
        for (const auto& path : paths)
            files.push_back(path.c_str());
        if (m_pfnCreateZIP(strZipPath.GetNative(), static_cast<int>(files.size()), files.data()) == 0) {
            vhTrace(VHXUPDATE, DBG_ERROR, "CVH_UT_ArchiveLib::CreateDatPackage: %s not written",
                    strZipPath.GetNative());
            return VHMSG_AU_PACKAGE_NOT_WRITTEN;
        }
    } catch (const std::bad_alloc&) {
        return VHMSG_AU_PACKAGE_NOT_WRITTEN;
    }
    return NOERROR;
}
