// The phrase matcher of the content rules and the copy of a matched name into the caller's buffer.
#include <cstring>
#include "CRule.h"

namespace {

unsigned char Lower(char c) {
    auto u = static_cast<unsigned char>(c);
    return u >= 'A' && u <= 'Z' ? static_cast<unsigned char>(u - 'A' + 'a') : u;
}

bool IsAlnum(char c) {
    auto u = static_cast<unsigned char>(c);
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9');
}

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// White space of the phrase also stands for "=" and ">" of the text (quoted-printable soft breaks,
// quoting marks of replies), unless the phrase itself goes on with that character.
bool IsGap(char c) {
    return IsSpace(c) || c == '=' || c == '>';
}

// The end of the phrase's match at the candidate, or 0 when it does not match there.
const char* MatchAt(int iMode, const char* pText, const char* pszPhrase) {
    const char* p = pszPhrase + 1;
    const char* t = pText + 1;
    while (*p != '\0') {
        if (IsSpace(*p) && IsGap(*t)) {
            while (IsSpace(*p))
                ++p;
            while (*t != '\0' && IsGap(*t) && (IsSpace(*t) || *t != *p))
                ++t;
            if (*p == '\0')
                break;
        }
        if (Lower(*t) != Lower(*p))
            return nullptr;
        ++p;
        ++t;
    }
    if (iMode == 0 && IsAlnum(*t))
        return nullptr;
    return t;
}

} // namespace

int CRuleFindPhrase(int iMode, const char* pszText, const char* pszPhrase, size_t* pStart, size_t* pEnd) {
    if (pszText == nullptr || pszPhrase == nullptr || pszPhrase[0] == '\0')
        return 0;
    size_t uText = std::strlen(pszText);
    if (uText < std::strlen(pszPhrase))
        return 0;
    for (size_t i = 0; i < uText; ++i) {
        if (Lower(pszText[i]) != Lower(pszPhrase[0]))
            continue;
        if (iMode == 0 && i > 0 && IsAlnum(pszText[i - 1]))
            continue;
        if (const char* pEndAt = MatchAt(iMode, pszText + i, pszPhrase); pEndAt != nullptr) {
            if (pStart != nullptr)
                *pStart = i;
            if (pEnd != nullptr)
                *pEnd = static_cast<size_t>(pEndAt - pszText);
            return 1;
        }
    }
    return 0;
}

void CRuleCopyName(char* pszBuffer, const char* pszName) {
    if (pszBuffer == nullptr)
        return;
    size_t uLength = pszName != nullptr ? std::strlen(pszName) : 0;
    if (uLength > CRULE_NAME_MAX) {
        uLength = CRULE_NAME_MAX;
        // A UTF-8 continuation byte at the cut would leave half a character behind.
        while (uLength > 0 && (static_cast<unsigned char>(pszName[uLength]) & 0xC0) == 0x80)
            --uLength;
    }
    if (uLength > 0)
        std::memcpy(pszBuffer, pszName, uLength);
    pszBuffer[uLength] = '\0';
}
