// GDI values that cross into our windows: colours and the logical font record.
#pragma once
#include "winrt/wintypes.h"

#include <cstdint>

typedef DWORD COLORREF;
// Red sits in the lowest byte, so RGB(255, 128, 0) is 0x000080FF; each BYTE cast drops higher
// bits, making 256 count as 0.
#define RGB(r, g, b) ((COLORREF)(((BYTE)(r)) | ((WORD)((BYTE)(g)) << 8) | (((DWORD)(BYTE)(b)) << 16)))
#define GetRValue(c) ((BYTE)(c))
#define GetGValue(c) ((BYTE)((c) >> 8))
#define GetBValue(c) ((BYTE)((c) >> 16))

#define LF_FACESIZE 32
#define FW_NORMAL 400
#define FW_BOLD 700

struct LOGFONTW {
    LONG lfHeight;
    LONG lfWidth;
    LONG lfEscapement;
    LONG lfOrientation;
    LONG lfWeight;
    BYTE lfItalic;
    BYTE lfUnderline;
    BYTE lfStrikeOut;
    BYTE lfCharSet;
    BYTE lfOutPrecision;
    BYTE lfClipPrecision;
    BYTE lfQuality;
    BYTE lfPitchAndFamily;
    WCHAR lfFaceName[LF_FACESIZE];
};
// Five 4-byte LONGs, eight BYTEs and 32 two-byte WCHARs: 20 + 8 + 64 = 92, without padding.
static_assert(sizeof(LOGFONTW) == 92);
