// Names that the content scan reads out of mail text and rich-text records: the file name of a
// uuencode header line, and the names and texts of hotspot records.
#pragma once
#include <string>
#include "notesrt/global.h"

// The fixed part of a hotspot's begin record; its data follows.
#pragma pack(push, 1)
struct VH_HOTSPOTBEGIN {
    WORD wSignature;
    WORD wLength;
    WORD wType;
    DWORD dwFlags;
    WORD wDataLength;
};
#pragma pack(pop)
static_assert(sizeof(VH_HOTSPOTBEGIN) == 12);

inline constexpr WORD VH_HOTSPOT_FILE = 4;      // a file attachment: internal name, then the attached name
inline constexpr WORD VH_HOTSPOT_TEXT = 22;     // a hotspot whose data is text the reader sees
inline constexpr WORD VH_SIG_CD_TEXT2 = 0xFFAB; // the other record that carries readable text

// The header text with its RFC 2047 encoded words decoded; every other byte copied as it is.
std::string VHDecodeHeaderText(const char* pText, DWORD dwLength);

// TRUE with the file name (native text, encoded words decoded) when the body's first "begin" starts a
// uuencode header: "begin", one blank, blanks, three digits, blanks, a name ended by a line end.
BOOL VHParseUuencodeName(const char* pBody, DWORD dwLength, std::string* pName);

// The attached file name of a file hotspot's begin record (the record whole, header first), as LMBCS
// bytes, and, when asked for, the internal name of the attachment it shows; FALSE for another record
// or one whose texts do not fit it.
BOOL VHHotspotFileName(const char* pRecord, DWORD dwLength, std::string* pLMBCSName,
                       std::string* pLMBCSInternalName = nullptr);
