// What the MIME walk hands the engine for one part: every leaf of it as a small mail message (an
// almost empty header block, the leaf's own headers, its body still encoded, a NUL) that the engine
// reads as mail and decodes, whatever the transfer encoding.  A part whose body is a multipart entity
// is opened as the mail around it is; an attached message goes whole, for the engine to take apart.
#pragma once
#include <string>
#include <string_view>
#include <vector>
#include "notesrt/global.h"

struct VH_MIME_OBJECT {
    std::string strBytes;
    // Its transfer encoding is none we know, or it is a multipart body that could not be opened: a
    // scan that finds nothing in it has not read it.
    BOOL bUnread = FALSE;
    // The leaf's file name as its headers give it (its disposition's filename, else its type's name),
    // encoded words decoded into native text; empty when it has none.  What the user knows it by.
    std::string strFileName;
};

// The start of an object: the header block the engine knows mail by, then the part's header fields
// (without the delimiter line a stored part's headers begin with) ending in a blank line.  Headers
// without any field are those of plain text, as RFC 2045 has it.
std::string VHMimeObjectHead(std::string_view headers);
// The file name the part's headers give it, as VH_MIME_OBJECT keeps it.
std::string VHMimePartFileName(std::string_view headers);
// The objects of a MIME part from its header and body texts as stored (an RFC 822 text: no headers).
// Nothing for an empty body.
std::vector<VH_MIME_OBJECT> VHMimePartObjects(std::string_view headers, std::string_view body);
