// Helpers of the installation-keyed marks on notes (the scan stamp, the anti-spam proof): the data a
// MAC covers, its text form, constant-time comparison and the note's identity.
#pragma once
#include <string>
#include "notesrt/nsfdata.h"

// Appends one length-prefixed field, so that fields cannot run into each other.
void VhAppendKeyedField(std::string* pstrOut, const void* pData, DWORD dwLength);
// Lower-case hexadecimal digits of the bytes.
std::string VhHexText(const BYTE* pBytes, size_t nBytes);
// Equal texts in time that does not depend on where they first differ.
bool VhSameKeyedText(const char* pA, size_t nA, const std::string& strB);
UNID VhNoteUNID(NOTEHANDLE hNote);
bool VhIsZeroUNID(const UNID& unid);
// Gives a never-saved note its originator id, so that a MAC over its UNID stays valid after the save.
STATUS VhEnsureNoteUNID(NOTEHANDLE hNote);
