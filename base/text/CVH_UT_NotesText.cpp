// Strings made from the LMBCS bytes of item values, names and paths.
#include "CVH_UT_NotesText.h"

#include <cstring>

CVH_UT_String vhStringFromLMBCS(const char* pText, DWORD dwLength) {
    CVH_UT_String str;
    if (pText == nullptr || dwLength == 0)
        return str;
    char* pBuffer = str.GetLMBCSBuffer(dwLength);
    if (pBuffer == nullptr)
        return str;
    // The buffer holds (capacity + 1) * 3 bytes, capacity at least dwLength.
    std::memcpy(pBuffer, pText, dwLength);
    pBuffer[dwLength] = 0;
    str.ReleaseLMBCSBuffer();
    return str;
}
