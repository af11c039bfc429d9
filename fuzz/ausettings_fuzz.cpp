// The transfer items of an auto-update document: any texts give a status or settings that fit the
// download library's limits, never an overrun.  Each input line is one value; its first byte picks
// the item, values of one item in a row make a list.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>
#include "autoupdate/Include/CVH_AU_Settings.h"
#include "ConfigMgr/Include/CVH_CM_Config.h"

namespace {

// Groups the input lines by item, loads the groups into one configuration as text lists, and runs
// the FTP and network readers over it, trapping when a successful read breaks a rule. Order
// matters here: the first byte modulo 10 is the index, so 'A' (65) picks ProxyHost, and reordering
// or adding names changes what existing inputs mean.
const char* const kItems[] = {"FTPPath",   "UseAnonFTPFlag", "FTPUserName",   "FTPPassword",   "UseProxyFlag",
                              "ProxyHost", "ProxyPort",      "ProxyUserName", "ProxyPassword", "NetworkPath"};

void Check(const CVH_UT_String& str, size_t uMax) {
    if (AU_Native(str).size() > uMax)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::vector<std::string>> values(std::size(kItems));
    std::string text(reinterpret_cast<const char*>(data), size);
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        // An empty line has no selecting byte and is skipped, while a one-byte line gives an empty
        // value. Values past an item's eighth are dropped.
        if (end > start && values[static_cast<unsigned char>(text[start]) % std::size(kItems)].size() < 8)
            values[static_cast<unsigned char>(text[start]) % std::size(kItems)].push_back(
                text.substr(start + 1, end - start - 1));
        start = end + 1;
    }
    CVH_CM_Config config;
    for (size_t i = 0; i < std::size(kItems); ++i) {
        if (values[i].empty())
            continue;
        std::vector<CVH_UT_String> texts;
        // Going through c_str() cuts a value at its first NUL byte.
        for (const std::string& value : values[i])
            texts.emplace_back(value.c_str());
        // Pointers are taken only once texts is complete, because a growing vector moves its
        // strings and would leave earlier pointers dangling.
        std::vector<CVH_UT_String*> pointers;
        for (CVH_UT_String& value : texts)
            pointers.push_back(&value);
        config.AppendItem(new CVH_CM_Item(CVH_UT_String(kItems[i]), CM_ITEM_TEXTLIST, pointers.data(),
                                          static_cast<WORD>(pointers.size())));
    }
    CVH_AU_UpdateSettings settings;
    if (AU_ReadFtpSettings(&config, &settings) == NOERROR) {
        for (const CVH_UT_String* pstr :
             {&settings.strFtpServer, &settings.strFtpDirectory, &settings.strFtpUser,
              &settings.strFtpPassword, &settings.strProxyHost})
            Check(*pstr, 254);
        // A successful read must give a directory with a slash at both ends; "/" alone passes.
        // Emptiness is tested first because front() and back() need a character.
        const std::string strDirectory = AU_Native(settings.strFtpDirectory);
        if (strDirectory.empty() || strDirectory.front() != '/' || strDirectory.back() != '/')
            __builtin_trap();
    }
    CVH_AU_UpdateSettings network;
    if (AU_ReadNetworkSettings(&config, &network) == NOERROR &&
        AU_Native(network.strNetworkPath).back() != '/')
        __builtin_trap();
    AU_IsAbsoluteDirectory(AU_NormalisePath(network.strNetworkPath, FALSE));
    return 0;
}
