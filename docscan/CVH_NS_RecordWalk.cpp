// Walking records by their headers, and the code behind an action record's fixed part.
#include "CVH_NS_RecordWalk.h"
#include <algorithm>
#include <cstring>
#include "notesrt/ods.h"

namespace {

constexpr STATUS kEndOfWalk = 0x604;

// Copying through memcpy lets the bytes sit at an address that is not aligned for a WORD; the
// value comes out in the machine's own byte order.
WORD Word(const char* p) {
    WORD w = 0;
    std::memcpy(&w, p, sizeof w);
    return w;
}

DWORD Dword(const char* p) {
    DWORD dw = 0;
    std::memcpy(&dw, p, sizeof dw);
    return dw;
}

} // namespace

// On a little-endian machine the bytes 85 06 read as 0x0685: the high byte 6 is the length and
// 0x85 the signature. With a high byte of 0 or 0xFF the length follows in its own field, and the
// signature stays whole.
STATUS WalkRecords(char* pBuffer, DWORD dwLength, CVH_NS_RecordCallback pfnCallback, void* pContext) {
    DWORD dwPosition = 0;
    while (pBuffer != nullptr && dwPosition < dwLength) {
        DWORD dwLeft = dwLength - dwPosition;
        char* pRecord = pBuffer + dwPosition;
        if (dwLeft < sizeof(WORD))
            return NOERROR;
        WORD wSignature = Word(pRecord);
        BYTE bHigh = static_cast<BYTE>(wSignature >> 8);
        DWORD dwHeader = sizeof(WORD);
        DWORD dwRecord = bHigh;
        if (bHigh == 0 || bHigh == 0xFF) {
            dwHeader = bHigh == 0 ? sizeof(WORD) + sizeof(DWORD) : 2 * sizeof(WORD);
            if (dwLeft < dwHeader)
                return NOERROR;
            dwRecord = bHigh == 0 ? Dword(pRecord + sizeof(WORD)) : Word(pRecord + sizeof(WORD));
        } else {
            wSignature = static_cast<WORD>(wSignature & 0xFF);
        }
        // Without this a stated length of 0 would leave the position where it is and the loop
        // would not end.
        if (dwRecord == 0)
            dwRecord = dwHeader;
        if (dwRecord < dwHeader || dwRecord > dwLeft)
            return NOERROR; // a record that does not fit ends the walk as the value's end would
        if (STATUS status = pfnCallback(pRecord, wSignature, dwRecord, pContext); status != NOERROR)
            return status == kEndOfWalk ? NOERROR : status;
        dwPosition += dwRecord;
        // A 7-byte record at offset 0 puts the next one at 8, not 7. The step may pass the end by
        // one byte, which the loop condition catches.
        dwPosition += dwPosition & 1;
    }
    return NOERROR;
}

BOOL ActionCode(char* pRecord, WORD wSignature, DWORD dwLength, char** ppCode, DWORD* pdwCode) {
    DWORD dwFixed = 0;
    DWORD dwStated = 0;
    void* pRead = pRecord;
    if (wSignature == VH_SIG_ACTION_FORMULA || wSignature == VH_SIG_ACTION_FORMULA_ONLY) {
        dwFixed = ODSLength(_CDACTIONFORMULA);
        // Checked before the read and before the subtraction below, which would wrap for a shorter
        // record.
        if (dwLength < dwFixed)
            return FALSE;
        CDACTIONFORMULA formula{};
        // ODSReadMemory moves the pointer it is given, so it gets pRead; pRecord must still mark
        // the record's start when the code's address is computed.
        ODSReadMemory(&pRead, _CDACTIONFORMULA, &formula, 1);
        dwStated = formula.FormulaLength;
    } else if (wSignature == VH_SIG_ACTION_LOTUSSCRIPT) {
        dwFixed = ODSLength(_CDACTIONLOTUSSCRIPT);
        if (dwLength < dwFixed)
            return FALSE;
        CDACTIONLOTUSSCRIPT script{};
        ODSReadMemory(&pRead, _CDACTIONLOTUSSCRIPT, &script, 1);
        dwStated = script.ScriptLength;
    } else {
        return FALSE;
    }
    *ppCode = pRecord + dwFixed;
    *pdwCode = std::min(dwStated, dwLength - dwFixed);
    return TRUE;
}
