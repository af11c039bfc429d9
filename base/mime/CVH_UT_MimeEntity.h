// The structure of a MIME entity as RFC 2045, 2046 and 2231 give it: header fields, the media type and
// its parameters, the transfer encoding and the body parts of a multipart body.  Field names, tokens
// and parameter names are compared without regard to case; every read stays inside the text given.
#pragma once
#include <string>
#include <string_view>
#include <vector>
#include "notesrt/global.h"

// Content-Transfer-Encoding of an entity.
enum VH_MIME_TRANSFER : int {
    VH_MIME_IDENTITY = 0, // 7bit, 8bit, binary, or none named: the body is its own bytes
    VH_MIME_BASE64 = 1,
    VH_MIME_QUOTED_PRINTABLE = 2,
    VH_MIME_UNKNOWN = 3,
};

// An entity's header fields (with the blank line that ends them) and its body, inside some text.
struct VH_MIME_ENTITY {
    std::string_view headers;
    std::string_view body;
};

// The unfolded value of the first field of that (lower-case) name, without comments and surrounding
// blanks.  FALSE when the headers hold no such field.
BOOL MimeHeaderField(std::string_view headers, std::string_view name, std::string* pValue);
// "type/subtype" of the Content-Type field in lower case; "text/plain" when there is none or it cannot
// be read, as RFC 2045 has it.
std::string MimeMediaType(std::string_view headers);
// A parameter (lower-case name) of a field value: a quoted string unquoted, RFC 2231 continuations
// joined and their percent escapes decoded (the charset is not converted).  FALSE when absent.
BOOL MimeParameter(std::string_view field, std::string_view name, std::string* pValue);
VH_MIME_TRANSFER MimeTransferEncodingOf(std::string_view headers);
// Splits an entity: its header fields run up to the blank line that ends them, or to the first line
// that is no header field (which starts the body).
VH_MIME_ENTITY MimeSplitEntity(std::string_view text);
// The body parts of a multipart body, between its delimiter lines; the preamble and epilogue are not
// parts.  A body whose closing delimiter is missing ends its last part at its end.  FALSE (no parts)
// when the boundary is empty or no delimiter line is found.
BOOL MimeSplitMultipart(std::string_view body, std::string_view boundary,
                        std::vector<VH_MIME_ENTITY>* pParts);
