/*
 * Picks one header's value, without its parameters, out of a block of MIME headers and uses it to
 * recognise PKCS #7 entities.
 */
#include "CVH_EM_MimeHeaders.h"

std::string EMMimeHeaderValue(const std::string& strHeaders, const std::string& strName) {
    const std::string strKey = strName + ":";
    size_t at = 0;
    while ((at = strHeaders.find(strKey, at)) != std::string::npos) {
        // Only a match at the start of a line counts, so "x-content-type:" is not taken for
        // "content-type:".
        if (at == 0 || strHeaders[at - 1] == '\n' || strHeaders[at - 1] == '\r')
            break;
        ++at;
    }
    if (at == std::string::npos)
        return {};
    const size_t start = at + strKey.size();
    const size_t end = strHeaders.find_first_of(";\r\n", start);
    // Stops before parameters: "application/pkcs7-mime; name=a" yields "application/pkcs7-mime".
    std::string value = strHeaders.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const size_t first = value.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    value.erase(0, first);
    value.erase(value.find_last_not_of(" \t") + 1);
    return value;
}

bool EMIsPkcs7Entity(const std::string& strHeaders) {
    const std::string strType = EMMimeHeaderValue(strHeaders, "content-type");
    return strType == "application/pkcs7-mime" || strType == "application/x-pkcs7-mime";
}
