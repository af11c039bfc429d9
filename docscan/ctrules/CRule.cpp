// One content-filter rule: its fields, and whether a message breaks it.
#include "CRule.h"
#include <cstdio>
#include <cstring>
#include <new>

namespace {

// Decides whether one message matches one rule made of up to two phrases. CheckMessage tries the
// enabled places in turn, from the subject over attachment names to bodies and attachment streams,
// and stops at the first hit. Subject and bodies go through CheckText, names through a star
// pattern, and streams are read in overlapping chunks. Each search passes m_iMatchMode to
// CRuleFindPhrase, so Initialise must set the mode before checking if the default of 0 is not
// wanted.
constexpr uint32_t kChunk = 1024;

// The target must hold CRULE_TEXT_BUFFER bytes, which also binds the buffers that callers give to
// GetRule. Longer text is cut to fit and always terminated; a null source gives an empty string.
void CopyText(char* pszTarget, const char* pszSource) {
    if (pszSource == nullptr) {
        pszTarget[0] = '\0';
        return;
    }
    std::snprintf(pszTarget, CRULE_TEXT_BUFFER, "%s", pszSource);
}

// Phrase 1 with its stars taken off for the name search, and what they asked for.
struct NamePattern {
    char szText[CRULE_TEXT_BUFFER] = {};
    bool bSuffix = false; // "*x": the match ends at the name's end
    bool bPrefix = false; // "x*": the match begins at the name's start
};

// Turns "*.exe" into ".exe" with bSuffix set, and "invoice*" into "invoice" with bPrefix set. Only
// one star at each end is removed; a star elsewhere stays part of the text. The phrase must fit
// CRULE_TEXT_BUFFER with its terminator, as the copy does not check.
NamePattern MakeNamePattern(const char* pszPhrase) {
    NamePattern pattern;
    const char* pszStart = pszPhrase;
    if (*pszStart == '*') {
        pattern.bSuffix = true;
        ++pszStart;
    }
    size_t uLength = std::strlen(pszStart);
    if (uLength > 0 && pszStart[uLength - 1] == '*') {
        pattern.bPrefix = true;
        --uLength;
    }
    std::memcpy(pattern.szText, pszStart, uLength);
    pattern.szText[uLength] = '\0';
    return pattern;
}

// Subtracts the smaller from the larger because an unsigned difference below zero would wrap to a
// huge value.
uint32_t Distance(uint32_t a, uint32_t b) {
    return a > b ? a - b : b - a;
}

} // namespace

CRule* CRule::NewRule() {
    // Gives null when memory runs out, so the caller must test the result.
    return new (std::nothrow) CRule();
}

void CRule::DeleteRule(CRule* pRule) {
    delete pRule;
}

// A new rule is active, searches only the subject, and both blocks and notifies until SetRule
// changes that.
CRule::CRule()
    : m_iActive(1), m_szDescription{}, m_szPhrase1{}, m_szPhrase2{}, m_iProximity(0), m_iBothPhrases(0),
      m_iSearchSubject(1), m_iSearchBodies(0), m_iSearchNames(0), m_iBlock(1), m_iNotify(1), m_iMatchMode(0) {
}

CRule::CRule(const CRule& rOther) : CRule() {
    *this = rOther;
}

CRule& CRule::operator=(const CRule& rOther) {
    // Needed for correctness: CopyText uses snprintf, whose behaviour is undefined when source and
    // target overlap.
    if (this == &rOther)
        return *this;
    m_iActive = rOther.m_iActive;
    CopyText(m_szDescription, rOther.m_szDescription);
    CopyText(m_szPhrase1, rOther.m_szPhrase1);
    CopyText(m_szPhrase2, rOther.m_szPhrase2);
    m_iProximity = rOther.m_iProximity;
    m_iBothPhrases = rOther.m_iBothPhrases;
    m_iSearchSubject = rOther.m_iSearchSubject;
    m_iSearchBodies = rOther.m_iSearchBodies;
    m_iSearchNames = rOther.m_iSearchNames;
    m_iBlock = rOther.m_iBlock;
    m_iNotify = rOther.m_iNotify;
    m_iMatchMode = rOther.m_iMatchMode;
    return *this;
}

CRule::~CRule() = default;

int CRule::LoadRule() {
    return 0;
}

int CRule::SaveRule() {
    return 0;
}

void CRule::Initialise(int iMode) {
    m_iMatchMode = iMode;
}

// Replaces the phrases, places and actions but leaves the description, the active state and the
// match mode alone. The flag tests store plain 0 or 1, from which GetRule builds the flags again.
void CRule::SetRule(const char* pszPhrase1, const char* pszPhrase2, int iProximity, int iBothPhrases,
                    unsigned short wFlags, int iBlock, int iNotify) {
    CopyText(m_szPhrase1, pszPhrase1);
    CopyText(m_szPhrase2, pszPhrase2);
    m_iProximity = iProximity;
    m_iBothPhrases = iBothPhrases;
    m_iSearchSubject = (wFlags & CRULE_SEARCH_SUBJECT) != 0;
    m_iSearchBodies = (wFlags & CRULE_SEARCH_BODIES) != 0;
    m_iSearchNames = (wFlags & CRULE_SEARCH_NAMES) != 0;
    m_iBlock = iBlock;
    m_iNotify = iNotify;
}

// Either phrase pointer may be null when the caller does not want that text.
void CRule::GetRule(char* pszPhrase1, char* pszPhrase2, int& rProximity, int& rBothPhrases,
                    unsigned short& rFlags, int& rBlock, int& rNotify) const {
    if (pszPhrase1 != nullptr)
        CopyText(pszPhrase1, m_szPhrase1);
    if (pszPhrase2 != nullptr)
        CopyText(pszPhrase2, m_szPhrase2);
    rProximity = m_iProximity;
    rBothPhrases = m_iBothPhrases;
    rFlags = static_cast<unsigned short>((m_iSearchSubject ? CRULE_SEARCH_SUBJECT : 0) |
                                         (m_iSearchBodies ? CRULE_SEARCH_BODIES : 0) |
                                         (m_iSearchNames ? CRULE_SEARCH_NAMES : 0));
    rBlock = m_iBlock;
    rNotify = m_iNotify;
}

void CRule::SetDescription(const char* pszDescription) {
    CopyText(m_szDescription, pszDescription);
}

char* CRule::GetDescription() {
    return m_szDescription;
}

// Null text never matches, so a missing subject or body needs no test in CheckMessage. When both
// phrases are required, the second may stand before or after the first.
int CRule::CheckText(const char* pszText) const {
    size_t uFirst = 0, uSecond = 0;
    if (pszText == nullptr || !CRuleFindPhrase(m_iMatchMode, pszText, m_szPhrase1, &uFirst, nullptr))
        return 0;
    if (!m_iBothPhrases)
        return 1;
    if (!CRuleFindPhrase(m_iMatchMode, pszText, m_szPhrase2, &uSecond, nullptr))
        return 0;
    size_t uDistance = uFirst > uSecond ? uFirst - uSecond : uSecond - uFirst;
    // The distance runs between the starts of the two matches and must be below the limit. With a
    // proximity of 10, starts at 5 and 14 (distance 9) match, while 5 and 15 do not. Zero or less
    // means any distance will do.
    return m_iProximity <= 0 || uDistance < static_cast<size_t>(m_iProximity) ? 1 : 0;
}

// Uses phrase 1 alone; the second phrase and the proximity play no part for names. pszName is
// written only on a hit.
int CRule::CheckNames(CMessage* pMessage, char* pszName) const {
    NamePattern pattern = MakeNamePattern(m_szPhrase1);
    int iCount = pMessage->GetAttachmentCount();
    for (int i = 0; i < iCount; ++i) {
        const char* pszCandidate = pMessage->GetAttachmentName(i);
        size_t uStart = 0, uEnd = 0;
        if (pszCandidate == nullptr ||
            !CRuleFindPhrase(m_iMatchMode, pszCandidate, pattern.szText, &uStart, &uEnd))
            continue;
        // uEnd is the position just behind the match. For "*.exe", "setup.exe" matches from 5 to
        // 9, where the name ends, so it hits; in "setup.exe.txt" position 9 holds a dot, so it
        // does not.
        bool bEndsName = pszCandidate[uEnd] == '\0';
        bool bStartsName = uStart == 0;
        bool bHit = (!pattern.bSuffix && !pattern.bPrefix) || (pattern.bSuffix && bEndsName) ||
                    (pattern.bPrefix && bStartsName);
        if (bHit) {
            CRuleCopyName(pszName, pszCandidate);
            return 1;
        }
    }
    return 0;
}

int CRule::CheckStreams(CMessage* pMessage) {
    int iCount = pMessage->GetAttachmentCount();
    for (int i = 0; i < iCount; ++i) {
        CMessageStream* pStream = pMessage->GetAttachmentStream(i);
        if (pStream == nullptr)
            continue;
        int iHit = 0;
        // FindStringInFile returns the position plus 1, leaving 0 free for "not found". Both
        // positions carry the same 1, so it cancels out in the distance.
        if (uint32_t dwFirst = FindStringInFile(m_szPhrase1, pStream); dwFirst != 0) {
            if (!m_iBothPhrases) {
                iHit = 1;
            } else if (uint32_t dwSecond = FindStringInFile(m_szPhrase2, pStream); dwSecond != 0) {
                iHit = m_iProximity <= 0 || Distance(dwFirst, dwSecond) < static_cast<uint32_t>(m_iProximity);
            }
        }
        // Must come before the return below, or a hit would leave the stream unreleased.
        pMessage->ReleaseStream(pStream);
        if (iHit)
            return 1;
    }
    return 0;
}

int CRule::CheckMessage(CMessage* pMessage, char* pszName) {
    if (pMessage == nullptr)
        return 0;
    if (m_iSearchSubject && CheckText(pMessage->GetSubject()))
        return 1;
    if (m_iSearchNames && CheckNames(pMessage, pszName))
        return 1;
    if (m_iSearchBodies) {
        int iCount = pMessage->GetBodyCount();
        for (int i = 0; i < iCount; ++i)
            if (CheckText(pMessage->GetBody(i)))
                return 1;
        if (CheckStreams(pMessage))
            return 1;
    }
    return 0;
}

// Starts from the stream's beginning on each call, so CheckStreams can search the same stream
// twice. An empty phrase is never found, so requiring an empty second phrase gives no hit in a
// stream.
uint32_t CRule::FindStringInFile(const char* pszPhrase, CMessageStream* pStream) {
    size_t uPhrase = std::strlen(pszPhrase);
    if (uPhrase == 0)
        return 0;
    pStream->Seek(0);
    if (pStream->Eof())
        return 0;
    uint32_t dwPosition = 0;
    // One byte more than is read, for the terminator that the phrase search needs.
    char szChunk[kChunk + 1];
    for (;;) {
        pStream->Seek(dwPosition);
        uint32_t dwRead = pStream->Read(szChunk, 1, kChunk);
        if (dwRead > kChunk)
            dwRead = kChunk;
        szChunk[dwRead] = '\0';
        size_t uAt = 0;
        if (CRuleFindPhrase(m_iMatchMode, szChunk, pszPhrase, &uAt, nullptr))
            return dwPosition + static_cast<uint32_t>(uAt) + 1;
        // The next chunk starts early enough to hold a phrase that crosses this chunk's end.
        if (pStream->Eof() || dwRead <= uPhrase)
            return 0;
        // Steps back by the phrase length. With 1024 bytes read and a phrase of 10, the next chunk
        // starts at 1014, while a phrase cut off by the end starts at 1015 or later. The dwRead <=
        // uPhrase test above keeps this step greater than zero, so the loop always moves on.
        dwPosition += dwRead - static_cast<uint32_t>(uPhrase);
    }
}
