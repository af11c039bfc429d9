// Reading the outbreak catalogue's product libraries.
#include "consoleplugins/outbreakstv/ObModuleCatalogue.h"

#include "outbreak/service/ObCatalogue.h"
#include "winrt/profile.h"

#include <vector>

namespace {

std::u16string Profile(const std::u16string& section, const std::u16string& key, const std::u16string& file,
                       DWORD room) {
    std::vector<char16_t> buffer(room + 1, 0);
    GetPrivateProfileStringW(section.c_str(), key.c_str(), u"", buffer.data(), room, file.c_str());
    return buffer.data();
}

} // namespace

std::u16string ObCatalogueFile() {
    char16_t dir[261] = {0};
    UINT length = GetWindowsDirectoryW(dir, 260);
    std::u16string path(dir, length < 260 ? length : 0);
    if (path.empty() || (path.back() != u'\\' && path.back() != u'/'))
        path += u'\\';
    return path + u"Outbreak.ini";
}

bool ObReadModuleCatalogue(const std::u16string& catalogueFile, ObModules* modules) {
    const std::vector<std::u16string> products =
        CatalogueProductNames(Profile(u"Products", u"ProductsIndex", catalogueFile, 4095));
    if (products.empty())
        return false;
    for (const std::u16string& product : products) {
        const std::u16string ini = Profile(u"Products", u"Product" + product, catalogueFile, 259);
        const std::u16string library = ini.empty() ? u"" : Profile(u"PlugIns", u"PlugIn1", ini, 259);
        if (library.empty())
            continue;
        if (GetPrivateProfileIntW(u"PlugIn1", u"TriggerCount", 0, ini.c_str()) > 0)
            modules->triggers.push_back(library);
        if (GetPrivateProfileIntW(u"PlugIn1", u"ActionCount", 0, ini.c_str()) > 0)
            modules->actions.push_back(library);
        if (GetPrivateProfileIntW(u"PlugIn1", u"NotifyCount", 0, ini.c_str()) > 0)
            modules->notifications.push_back(library);
    }
    return true;
}
