// The engine's I/O requests (event 1050) served from the object's storage; failures go back to the
// engine as 0 in the request's value, never as an exception.
#include <algorithm>
#include <cstring>
#include "CVH_NS_Internal.h"
#include "CVH_NS_ScanSession.h"

namespace {

// Copies a text into the engine's name buffer, cut at a character boundary to fit with its terminator.
void CopyName(uintptr_t buffer, const char* pszText) {
    // The request's value holds the buffer's address as an integer. With zero there is nowhere to
    // write, so nothing is copied, though the callers still answer 1.
    if (buffer == 0)
        return;
    // One byte is held back for the terminator, so the engine's buffer must have room for
    // AVIO_NAME_SIZE bytes.
    size_t uLength = CutAtCharacter(pszText != nullptr ? pszText : "", AVIO_NAME_SIZE - 1);
    char* pOut = reinterpret_cast<char*>(buffer);
    std::memcpy(pOut, pszText, uLength);
    pOut[uLength] = '\0';
}

} // namespace

// Answers one request in place: value brings the argument in (a buffer address, a count or an
// offset) and takes the result out, which is why it is first copied to a local. Neither pointer is
// checked, so both must be valid.
void CVH_NS_ScanSession::IOForEngine(AV_IOREQUEST* pRequest, CVH_NS_ScanData* pObject) {
    CVH_NS_EngineIO& io = *m_Engine.pEngineIO;
    CVH_NS_ScanData& object = *pObject;
    uintptr_t value = pRequest->value;
    switch (pRequest->wCode) {
    case AVIO_NEGATE:
        pRequest->value = value == 0 ? 1 : 0;
        break;
    case AVIO_FILE_NAME:
        CopyName(value, object.m_strEngineFileName.GetNative());
        pRequest->value = 1;
        break;
    case AVIO_FULL_NAME:
        CopyName(value, object.m_strEngineFullName.GetNative());
        pRequest->value = 1;
        break;
    case AVIO_SIZE:
        pRequest->value = object.m_dwSize;
        break;
    // These codes touch no storage and get the answer that stands for failure.
    case 5:
    case 6:
    case 9:
    case 20:
    case 21:
    case 22:
        pRequest->value = 0;
        break;
    case AVIO_OPEN:
        pRequest->value = static_cast<uintptr_t>(io.Open(object));
        break;
    case AVIO_OPEN_RW:
        pRequest->value = static_cast<uintptr_t>(io.OpenReadWrite(object));
        break;
    // Leaves value as the engine sent it, so a close reports no result.
    case AVIO_CLOSE:
        io.Close(object);
        break;
    case AVIO_READ:
        // The count is capped before the cast, which would otherwise keep just the low 32 bits and
        // turn a request for 0x100000000 bytes into one for 0.
        pRequest->value =
            io.Read(object, pRequest->pBuffer, static_cast<DWORD>(std::min<uintptr_t>(value, 0xFFFFFFFF)));
        break;
    case AVIO_WRITE:
        pRequest->value =
            io.Write(object, pRequest->pBuffer, static_cast<DWORD>(std::min<uintptr_t>(value, 0xFFFFFFFF)));
        break;
    case AVIO_SET_SIZE:
        pRequest->value = static_cast<uintptr_t>(io.SetSize(object, static_cast<DWORD>(value)));
        break;
    case AVIO_EMPTY:
    case 15:
        pRequest->value = static_cast<uintptr_t>(io.Empty(object));
        break;
    case AVIO_SEEK_SET:
        pRequest->value = static_cast<uintptr_t>(io.SeekSet(object, static_cast<DWORD>(value)));
        break;
    case AVIO_SEEK_CUR:
        // The offset is signed. Going through uint32_t drops the upper half, so a 32-bit LONG
        // receives 0xFFFFFFFC as -4, a step back.
        pRequest->value =
            static_cast<uintptr_t>(io.SeekCurrent(object, static_cast<LONG>(static_cast<uint32_t>(value))));
        break;
    case AVIO_SEEK_END:
        pRequest->value = static_cast<uintptr_t>(io.SeekEnd(object, static_cast<DWORD>(value)));
        break;
    case AVIO_POSITION:
        pRequest->value = object.m_dwPosition;
        break;
    case AVIO_AT_END:
        // A position equal to the size already counts as the end, so an empty object is at its end
        // from position 0.
        pRequest->value = object.m_dwPosition >= object.m_dwSize ? 1 : 0;
        break;
    case AVIO_EXTENSION: {
        // Takes what follows the last dot: "a.tar.gz" gives "gz". A name without a dot, or with
        // the dot as its last character, gives an empty text and is still answered with 1.
        CVH_UT_String strName(object.m_strEngineFileName);
        int iDot = strName.ReverseFind(CVH_UT_String("."));
        CVH_UT_String strExtension;
        if (iDot >= 0 && static_cast<UINT>(iDot) + 1 < strName.GetLength())
            strExtension = strName.Mid(static_cast<UINT>(iDot) + 1);
        CopyName(value, strExtension.GetNative());
        pRequest->value = 1;
        break;
    }
    // An unknown code leaves the request unchanged.
    default:
        break;
    }
}
