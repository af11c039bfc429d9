// Shift_JIS and EUC-JP of JIS X 0208 text, pair by pair with the standard arithmetic mapping, and the
// Japanese-mode reading of one character of a header.
#include "CVH_UT_Mime.h"

namespace {

// Maps between the two encodings by arithmetic on byte pairs, with single bytes handled by the
// callers of the pair functions. ShiftJISToEUC and EUCToShiftJIS walk NUL-terminated text and pass
// pairs to SJISPairToEUC and EUCPairToSJIS, while ConvertJapaneseChar works on counted text, one
// character a call. The kana and lead ranges do not overlap, so a byte is at most one of them.
bool IsSjisKana(BYTE c) {
    return c >= 0xA1 && c <= 0xDF;
}

bool IsSjisLead(BYTE c) {
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

} // namespace

void SJISPairToEUC(BYTE c1, BYTE c2, BYTE* pOut1, BYTE* pOut2) {
    // The two offsets close the gap between 0x9F and 0xE0. 82 A0 gives hi 0x23 and lo 0x9F, then
    // 0x24 and 0x22, so A4 A2.
    int hi = c1 - (c1 <= 0x9F ? 0x71 : 0xB1);
    hi = hi * 2 + 1;
    int lo = c2;
    if (lo > 0x7F)
        --lo;
    // Each lead byte covers two rows; trail bytes from 0x9F up belong to the second.
    if (lo >= 0x9E) {
        lo -= 0x7D;
        ++hi;
    } else {
        lo -= 0x1F;
    }
    *pOut1 = static_cast<BYTE>(hi | 0x80);
    *pOut2 = static_cast<BYTE>(lo | 0x80);
}

void EUCPairToSJIS(BYTE c1, BYTE c2, BYTE* pOut1, BYTE* pOut2) {
    int j1 = c1 & 0x7F;
    int j2 = c2 & 0x7F;
    *pOut1 = static_cast<BYTE>(((j1 + 1) >> 1) + (j1 <= 0x5E ? 0x70 : 0xB0));
    // Odd rows take the lower trail bytes, and the extra step from 0x60 skips 0x7F. A3 B0 gives 82
    // 4F.
    if (j1 & 1)
        *pOut2 = static_cast<BYTE>(j2 + (j2 >= 0x60 ? 0x20 : 0x1F));
    else
        *pOut2 = static_cast<BYTE>(j2 + 0x7E);
}

// A half-width katakana grows to two bytes, so pOut needs up to twice the input length plus the
// NUL, which the returned count leaves out.
int ShiftJISToEUC(const BYTE* pIn, BYTE* pOut) {
    int n = 0;
    for (size_t i = 0; pIn[i] != 0; ++i) {
        BYTE c = pIn[i];
        if (c < 0x80) {
            pOut[n++] = c;
        } else if (IsSjisKana(c)) {
            pOut[n++] = 0x8E;
            pOut[n++] = c;
        } else if (IsSjisLead(c) && pIn[i + 1] != 0) {
            SJISPairToEUC(c, pIn[i + 1], &pOut[n], &pOut[n + 1]);
            n += 2;
            ++i;
        } else {
            pOut[n++] = c;
        }
    }
    pOut[n] = 0;
    return n;
}

int EUCToShiftJIS(const BYTE* pIn, BYTE* pOut) {
    int n = 0;
    for (size_t i = 0; pIn[i] != 0; ++i) {
        BYTE c = pIn[i];
        // A last byte with no partner is copied alone, so the pair branches never step over the
        // NUL.
        if (c < 0x80 || pIn[i + 1] == 0) {
            pOut[n++] = c;
        } else if (c == 0x8E) {
            pOut[n++] = pIn[++i];
        } else {
            EUCPairToSJIS(c, pIn[i + 1], &pOut[n], &pOut[n + 1]);
            n += 2;
            ++i;
        }
    }
    pOut[n] = 0;
    return n;
}

// Leaves *pdwPos on the last byte consumed, not after it, because the loop in MimeToText adds one
// itself.
void CVH_UT_Mime::ConvertJapaneseChar(const char* pText, DWORD dwLength, DWORD* pdwPos, std::string* pOut) {
    if (pText == nullptr || pdwPos == nullptr || pOut == nullptr || *pdwPos >= dwLength)
        return;
    DWORD dwPos = *pdwPos;
    BYTE c = static_cast<BYTE>(pText[dwPos]);
    if (dwPos + 1 >= dwLength || IsSjisKana(c)) {
        pOut->push_back(static_cast<char>(c));
        return;
    }
    BYTE next = static_cast<BYTE>(pText[dwPos + 1]);
    // 0x8E, the EUC-JP prefix of a half-width katakana, is a Shift_JIS lead byte as well, and that
    // reading wins: the pair is kept as it is.
    if (IsSjisLead(c)) {
        pOut->push_back(static_cast<char>(c));
        pOut->push_back(static_cast<char>(next));
    } else {
        BYTE s1 = 0;
        BYTE s2 = 0;
        EUCPairToSJIS(c, next, &s1, &s2);
        pOut->push_back(static_cast<char>(s1));
        pOut->push_back(static_cast<char>(s2));
    }
    *pdwPos = dwPos + 1;
}
