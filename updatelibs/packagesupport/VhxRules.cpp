/*
 * Decides from texts alone, without registry, Notes or process access. Version questions go
 * through CompareVersions, which splits both texts with Parts and pads the shorter one.
 * IsAdministrator brings the server's name and each entry to one form with Abbreviated and
 * compares them whole. An empty version is read in two ways: UpdateTaskCommands takes it as
 * current, while ServiceProcessDecides lets it compare as 0, older than its limit.
 */
#include "VhxRules.h"

#include <cctype>
#include <cstdlib>
#include <vector>

namespace vhx {

namespace {

// Gives at least one part: "" yields {0} and "5." yields {5, 0}. Reading a part stops at its first
// non-digit, so "900b1" counts as 900.
std::vector<unsigned long> Parts(const std::string& strVersion) {
    std::vector<unsigned long> parts;
    size_t nStart = 0;
    for (;;) {
        const size_t nDot = strVersion.find('.', nStart);
        const std::string strPart =
            strVersion.substr(nStart, nDot == std::string::npos ? std::string::npos : nDot - nStart);
        unsigned long ulValue = 0;
        for (char ch : strPart) {
            if (!std::isdigit(static_cast<unsigned char>(ch)))
                break;
            ulValue = ulValue * 10 + static_cast<unsigned long>(ch - '0');
            // Held at the limit after each digit, so with a 64-bit unsigned long a long run of
            // digits cannot wrap round to a small number. Numbers beyond the limit compare as
            // equal.
            if (ulValue > 0xFFFFFFFFul)
                ulValue = 0xFFFFFFFFul;
        }
        parts.push_back(ulValue);
        if (nDot == std::string::npos)
            break;
        nStart = nDot + 1;
    }
    return parts;
}

std::string Trim(const std::string& strText) {
    size_t nBegin = 0, nEnd = strText.size();
    while (nBegin < nEnd && std::isspace(static_cast<unsigned char>(strText[nBegin])))
        ++nBegin;
    while (nEnd > nBegin && std::isspace(static_cast<unsigned char>(strText[nEnd - 1])))
        --nEnd;
    return strText.substr(nBegin, nEnd - nBegin);
}

// The abbreviated form in lower case: each component without its "CN=", "OU=", "O=" or "C=".
std::string Abbreviated(const std::string& strName) {
    // "CN=Srv1/OU=Mail/O=Org1" becomes "srv1/mail/org1". A prefix other than the four is kept as
    // part of the name.
    std::string strOut;
    size_t nStart = 0;
    for (;;) {
        const size_t nSlash = strName.find('/', nStart);
        std::string strPart =
            Trim(strName.substr(nStart, nSlash == std::string::npos ? std::string::npos : nSlash - nStart));
        const size_t nEquals = strPart.find('=');
        if (nEquals != std::string::npos) {
            std::string strKey = strPart.substr(0, nEquals);
            for (char& ch : strKey)
                ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            if (strKey == "CN" || strKey == "OU" || strKey == "O" || strKey == "C")
                strPart = Trim(strPart.substr(nEquals + 1));
        }
        // The test on nStart keeps the slash after an empty first component, so "/Org1" does not
        // turn into the same text as "Org1".
        if (!strOut.empty() || nStart > 0)
            strOut += '/';
        strOut += strPart;
        if (nSlash == std::string::npos)
            break;
        nStart = nSlash + 1;
    }
    for (char& ch : strOut)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return strOut;
}

} // namespace

int CompareVersions(const std::string& strLeft, const std::string& strRight) {
    std::vector<unsigned long> left = Parts(strLeft), right = Parts(strRight);
    const size_t nParts = std::max(left.size(), right.size());
    left.resize(nParts, 0);
    right.resize(nParts, 0);
    for (size_t i = 0; i < nParts; ++i)
        if (left[i] != right[i])
            return left[i] < right[i] ? -1 : 1;
    return 0;
}

TaskCommands UpdateTaskCommands(const std::string& strProductVersion) {
    // An empty version would compare as 0 and select the old task name, so it is ruled out first.
    if (!strProductVersion.empty() && CompareVersions(strProductVersion, "5.3") < 0)
        return {"TELL VHXUPDATE QUIT", "LOAD VHXUPDATE"};
    return {"TELL TALVEXUPDATE QUIT", "LOAD TALVEXUPDATE"};
}

bool ServiceProcessDecides(const std::string& strProductVersion) {
    return CompareVersions(strProductVersion, "5.2.900.0") < 0;
}

bool IsAdministrator(const std::string& strServerName, const std::string& strAdministrators) {
    const std::string strWanted = Abbreviated(Trim(strServerName));
    // A server without a name matches no entry.
    if (strWanted.empty())
        return false;
    size_t nStart = 0;
    for (;;) {
        const size_t nEnd = strAdministrators.find_first_of(",;\r\n", nStart);
        const std::string strEntry = Trim(
            strAdministrators.substr(nStart, nEnd == std::string::npos ? std::string::npos : nEnd - nStart));
        // Empty entries arise between "\r" and "\n" or after a closing ";" and are skipped.
        if (!strEntry.empty() && Abbreviated(strEntry) == strWanted)
            return true;
        if (nEnd == std::string::npos)
            return false;
        nStart = nEnd + 1;
    }
}

} // namespace vhx
