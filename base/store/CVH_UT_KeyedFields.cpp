// Helpers of the installation-keyed marks on notes.
#include "CVH_UT_KeyedFields.h"
#include <cstring>
#include "notesrt/nsfdb.h"
#include "notesrt/nsfnote.h"

// The length goes in as four bytes in the machine's order. The fields "ab", "c" and "a", "bc" both
// make 11 bytes but differ in the first length, 2 against 1.
void VhAppendKeyedField(std::string* pstrOut, const void* pData, DWORD dwLength) {
    pstrOut->append(reinterpret_cast<const char*>(&dwLength), sizeof dwLength);
    pstrOut->append(static_cast<const char*>(pData), dwLength);
}

std::string VhHexText(const BYTE* pBytes, size_t nBytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string strOut;
    for (size_t i = 0; i < nBytes; ++i) {
        // The high half comes first, so 0x3F becomes "3f" and n bytes give 2n characters.
        strOut += kDigits[pBytes[i] >> 4];
        strOut += kDigits[pBytes[i] & 0x0F];
    }
    return strOut;
}

bool VhSameKeyedText(const char* pA, size_t nA, const std::string& strB) {
    if (nA != strB.size())
        return false;
    unsigned char cDiff = 0;
    // Differences are gathered over the full length with no early exit; only unequal lengths
    // return at once. One differing bit anywhere leaves cDiff nonzero.
    for (size_t i = 0; i < nA; ++i)
        cDiff |= static_cast<unsigned char>(pA[i] ^ strB[i]);
    return cDiff == 0;
}

UNID VhNoteUNID(NOTEHANDLE hNote) {
    ORIGINATORID oid{};
    NSFNoteGetInfo(hNote, _NOTE_OID, &oid);
    // The sequence number and time of the originator id are left out, as they change when the note
    // is saved again.
    return UNID{oid.File, oid.Note};
}

bool VhIsZeroUNID(const UNID& unid) {
    static const UNID kZero{};
    return std::memcmp(&unid, &kZero, sizeof unid) == 0;
}

STATUS VhEnsureNoteUNID(NOTEHANDLE hNote) {
    if (!VhIsZeroUNID(VhNoteUNID(hNote)))
        return NOERROR;
    DBHANDLE hDb = NULLHANDLE;
    NSFNoteGetInfo(hNote, _NOTE_DB, &hDb);
    ORIGINATORID oid{};
    if (STATUS status = NSFDbGenerateOID(hDb, &oid); status != NOERROR)
        return status;
    // This sets the id on the open note only; saving the note is left to the caller.
    NSFNoteSetInfo(hNote, _NOTE_OID, &oid);
    return NOERROR;
}
