// The uuencode header and hotspot readers of the content scan.  Both read text a sender wrote, so every
// step stays inside the lengths given.
#include "CVH_NS_ContentNames.h"
#include <cstring>
#include <string_view>
#include "base/mime/CVH_UT_Mime.h"

namespace {

// Reads file names out of two kinds of input, the header line of a uuencoded body and the begin
// record of a file hotspot. Each reader checks its position against the given length before it
// looks at a byte, and writes its results only once the whole form has matched.
bool IsLineEnd(char c) {
    return c == '\n' || c == '\r';
}

} // namespace

BOOL VHParseUuencodeName(const char* pBody, DWORD dwLength, std::string* pName) {
    if (pBody == nullptr || dwLength == 0)
        return FALSE;
    std::string_view body(pBody, dwLength);
    size_t at = body.find("begin");
    if (at == std::string_view::npos)
        return FALSE;
    // Moves past "begin". In "begin 644 a.txt" plus a line feed, the mode spans 6 to 9 and the
    // name 10 to 15.
    at += 5;
    if (at >= body.size() || body[at] != ' ')
        return FALSE;
    while (at < body.size() && body[at] == ' ')
        ++at;
    if (at >= body.size() || IsLineEnd(body[at]))
        return FALSE;
    size_t modeStart = at;
    while (at < body.size() && body[at] != ' ' && !IsLineEnd(body[at]))
        ++at;
    if (at >= body.size() || body[at] != ' ' || at - modeStart != 3)
        return FALSE;
    for (size_t i = modeStart; i < at; ++i)
        if (body[i] < '0' || body[i] > '9')
            return FALSE;
    while (at < body.size() && body[at] == ' ')
        ++at;
    if (at >= body.size() || IsLineEnd(body[at]))
        return FALSE;
    size_t nameStart = at;
    // Only a line end stops the name, so blanks inside it are kept.
    while (at < body.size() && !IsLineEnd(body[at]))
        ++at;
    if (at >= body.size())
        return FALSE; // a header line must end before the body does
    *pName = VHDecodeHeaderText(pBody + nameStart, static_cast<DWORD>(at - nameStart));
    return TRUE;
}

std::string VHDecodeHeaderText(const char* pText, DWORD dwLength) {
    std::string strText;
    for (DWORD dwPos = 0; dwPos < dwLength; ++dwPos) {
        if (pText[dwPos] == '=' && dwPos + 1 < dwLength && pText[dwPos + 1] == '?')
            MimeDecodeHeaderWord(pText, dwLength, &dwPos, &strText);
        else
            strText += pText[dwPos];
    }
    return strText;
}

BOOL VHHotspotFileName(const char* pRecord, DWORD dwLength, std::string* pLMBCSName,
                       std::string* pLMBCSInternalName) {
    if (pRecord == nullptr || dwLength < sizeof(VH_HOTSPOTBEGIN))
        return FALSE;
    VH_HOTSPOTBEGIN begin{};
    // Copied out because the record may not be aligned for direct access.
    std::memcpy(&begin, pRecord, sizeof begin);
    if (begin.wType != VH_HOTSPOT_FILE)
        return FALSE;
    const char* pData = pRecord + sizeof begin;
    size_t uData = dwLength - sizeof begin;
    const void* pFirstEnd = std::memchr(pData, '\0', uData);
    if (pFirstEnd == nullptr)
        return FALSE;
    // For data "A1", NUL, "b.txt", NUL, uAt is 3, the second NUL is at 8, and the name is 5 bytes
    // long. If nothing follows the first NUL, the second search covers zero bytes and the record
    // is refused.
    size_t uAt = static_cast<size_t>(static_cast<const char*>(pFirstEnd) - pData) + 1;
    const void* pSecondEnd = std::memchr(pData + uAt, '\0', uData - uAt);
    if (pSecondEnd == nullptr)
        return FALSE;
    pLMBCSName->assign(pData + uAt, static_cast<const char*>(pSecondEnd) - (pData + uAt));
    if (pLMBCSInternalName != nullptr)
        pLMBCSInternalName->assign(pData, uAt - 1);
    return TRUE;
}
