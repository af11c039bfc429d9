/*
 * Packs one scan request into a fixed-size block, with the checks that can refuse it placed before
 * the first write.
 */
#include "OnAccessRequest.h"
#include <cstring>

BOOL OAFillRequest(OnAccessWorkEntry* pBlock, WORD wGeneration, DWORD hTicketBlock, WORD wTicketOffset,
                   const CVH_UT_String& strPath, DWORD dwNoteID) {
    const DWORD dwLength = strPath.GetLength();
    if (pBlock == nullptr || dwLength > OA_PATH_MAX)
        return FALSE;
    std::memset(pBlock, 0, sizeof *pBlock);
    pBlock->wGeneration = wGeneration;
    pBlock->hTicketBlock = hTicketBlock;
    pBlock->wTicketOffset = wTicketOffset;
    // A 10-character path gives 11 here; the loop copies 10, and the terminator is a zero left by
    // memset.
    pBlock->dwPathLength = dwLength + 1;
    const WCHAR* pwsz = strPath.GetWide();
    for (DWORD i = 0; i < dwLength; ++i)
        pBlock->wszPath[i] = pwsz[i] == WCHAR('\\') ? WCHAR('/') : pwsz[i];
    pBlock->dwNoteID = dwNoteID;
    return TRUE;
}
