/*
 * Packs a job into a memory block of little-endian fields at fixed offsets, posts it to the worker
 * group and unpacks it on the receiving side. AU_QueueJob joins building and posting;
 * AU_ReadJobRequest must use the same offsets as AU_BuildJobRequest. The block changes owner with
 * the post: once accepted it is the receiver's to free, and when posting gives up it has been
 * freed here. The two store-package kinds carry platform, version and path, while other kinds
 * carry a note id.
 */
#include "autoupdate/Include/CVH_AU_JobRequest.h"

#include <chrono>
#include <cstring>
#include <thread>
#include "autoupdate/Include/CVH_AU_Defs.h"
#include "base/text/CVH_UT_NotesMemory.h"
#include "taskservices/CVH_UT_ThreadMgr.h"
#include "notesrt/osmem.h"
#include "codes/VH_Codes.h"

namespace {

// Written byte by byte, so the layout depends on neither the processor's byte order nor the
// offset's alignment: 0x1234 is stored as 34 12.
void PutWord(BYTE* pBlock, WORD wOffset, WORD wValue) {
    pBlock[wOffset] = static_cast<BYTE>(wValue & 0xFF);
    pBlock[wOffset + 1] = static_cast<BYTE>(wValue >> 8);
}

void PutDword(BYTE* pBlock, WORD wOffset, DWORD dwValue) {
    for (int i = 0; i < 4; ++i)
        pBlock[wOffset + i] = static_cast<BYTE>((dwValue >> (8 * i)) & 0xFF);
}

WORD GetWord(const BYTE* pBlock, WORD wOffset) {
    return static_cast<WORD>(pBlock[wOffset] | (pBlock[wOffset + 1] << 8));
}

DWORD GetDword(const BYTE* pBlock, WORD wOffset) {
    DWORD dwValue = 0;
    for (int i = 3; i >= 0; --i)
        dwValue = (dwValue << 8) | pBlock[wOffset + i];
    return dwValue;
}

// UTF-16 characters with their terminating 0, little-endian.
void PutText(BYTE* pBlock, WORD wOffset, const CVH_UT_String& strText, UINT uChars) {
    const WCHAR* pwsz = strText.GetWide();
    // A shorter text is filled up with zeros and a longer one is cut. "ab" with uChars 4 becomes
    // a, b, 0, 0 and the closing 0, so the field takes 2 * (uChars + 1) bytes.
    for (UINT i = 0; i < uChars; ++i)
        PutWord(pBlock, static_cast<WORD>(wOffset + 2 * i), i < strText.GetLength() ? pwsz[i] : 0);
    PutWord(pBlock, static_cast<WORD>(wOffset + 2 * uChars), 0);
}

// Stops at the first 0 or after uMaxChars, so a field without a terminator does not run on into
// the next one.
CVH_UT_String GetText(const BYTE* pBlock, WORD wOffset, UINT uMaxChars) {
    std::u16string text;
    for (UINT i = 0; i < uMaxChars; ++i) {
        const WCHAR c = GetWord(pBlock, static_cast<WORD>(wOffset + 2 * i));
        if (c == 0)
            break;
        text.push_back(c);
    }
    return CVH_UT_String(text.c_str());
}

} // namespace

// Failures are thrown as a bare DWORD; a returned handle belongs to the caller.
MEMHANDLE AU_BuildJobRequest(const AU_JOB& rJob) {
    const bool bFile =
        rJob.wKind == AU_JOB_STORE_SIGNATURE_PACKAGE || rJob.wKind == AU_JOB_STORE_ENGINE_PACKAGE;
    // Checked before anything is allocated, because the path is later written at its full length
    // and a longer one would run past its field.
    if (bFile && rJob.strFile.GetLength() > AU_JOB_PATH_MAX_CHARS)
        throw static_cast<DWORD>(VHERR_AU_BAD_COMMAND);
    CVH_UT_NotesMemory block;
    if (block.Alloc(AU_JOB_REQUEST_SIZE) != NOERROR || block.Get() == NULLHANDLE)
        throw static_cast<DWORD>(VHERR_AU_NO_REQUEST_MEMORY);
    {
        // The inner scope ends the lock before Release hands the block over.
        CVH_UT_MemLock<BYTE> lock(block.Get());
        BYTE* pBlock = lock.Get();
        if (pBlock == nullptr)
            throw static_cast<DWORD>(VHERR_AU_REQUEST_LOCK);
        // Fields that a job kind does not fill must read as 0 or as empty text.
        std::memset(pBlock, 0, AU_JOB_REQUEST_SIZE);
        PutWord(pBlock, AU_JOB_OFFSET_KIND, rJob.wKind);
        PutWord(pBlock, AU_JOB_OFFSET_PLATFORM, bFile ? rJob.wPlatform : 0);
        PutDword(pBlock, AU_JOB_OFFSET_NOTEID, bFile ? 0 : rJob.NoteID);
        if (bFile) {
            PutText(pBlock, AU_JOB_OFFSET_VERSION, rJob.strVersion, AU_JOB_VERSION_CHARS);
            // The stored length counts the terminating 0: a path of 8 characters is stored as 9.
            PutDword(pBlock, AU_JOB_OFFSET_PATH_LENGTH, rJob.strFile.GetLength() + 1);
            PutText(pBlock, AU_JOB_OFFSET_PATH, rJob.strFile, rJob.strFile.GetLength());
        }
    }
    return block.Release();
}

// On FALSE *pJob is left as it was. The block is not freed in either case; that stays with the
// caller.
BOOL AU_ReadJobRequest(MEMHANDLE hBlock, AU_JOB* pJob) {
    DWORD dwSize = 0;
    if (hBlock == NULLHANDLE || OSMemGetSize(hBlock, &dwSize) != NOERROR || dwSize < AU_JOB_REQUEST_SIZE)
        return FALSE;
    CVH_UT_MemLock<BYTE> lock(hBlock);
    const BYTE* pBlock = lock.Get();
    if (pBlock == nullptr)
        return FALSE;
    AU_JOB job;
    job.wKind = GetWord(pBlock, AU_JOB_OFFSET_KIND);
    job.wPlatform = GetWord(pBlock, AU_JOB_OFFSET_PLATFORM);
    job.NoteID = GetDword(pBlock, AU_JOB_OFFSET_NOTEID);
    if (job.wKind == AU_JOB_STORE_SIGNATURE_PACKAGE || job.wKind == AU_JOB_STORE_ENGINE_PACKAGE) {
        job.strVersion = GetText(pBlock, AU_JOB_OFFSET_VERSION, AU_JOB_VERSION_CHARS + 1);
        // The count never reaches past the block, whatever it says.
        const DWORD dwChars = GetDword(pBlock, AU_JOB_OFFSET_PATH_LENGTH);
        // With room for 256 characters, a stored count of 70000 is cut to 257, the path and its
        // terminator.
        job.strFile = GetText(pBlock, AU_JOB_OFFSET_PATH,
                              dwChars < AU_JOB_PATH_MAX_CHARS + 1 ? dwChars : AU_JOB_PATH_MAX_CHARS + 1);
    }
    *pJob = job;
    return TRUE;
}

// Tries again until the manager takes the request, it reports VHERR_TM_STOPPED or *pdwStop is set.
// With a null pdwStop only the manager's own stop ends the retries.
STATUS AU_PostJobRequest(CVH_UT_ThreadMgr* pManager, MEMHANDLE hBlock, DWORD dwRetryMs,
                         const std::atomic<DWORD>* pdwStop) {
    const THREADMGR_TICKET ticket{hBlock, 0};
    for (;;) {
        STATUS status = VHERR_TM_STOPPED;
        try {
            status = pManager->PostRequest(THREADMGR_GROUP_WORKER, &ticket);
        } catch (DWORD dwThrown) {
            // A thrown status counts like a returned one, so a passing failure is retried instead
            // of leaving the loop with the block still held.
            status = static_cast<STATUS>(dwThrown);
        }
        if (status == NOERROR)
            return NOERROR;
        // Sleeping before the test lets a stop that is set during the wait end the loop without
        // another post.
        std::this_thread::sleep_for(std::chrono::milliseconds(dwRetryMs));
        if (status == VHERR_TM_STOPPED || (pdwStop != nullptr && pdwStop->load() != 0)) {
            OSMemFree(hBlock);
            return VHERR_TM_STOPPED;
        }
    }
}

STATUS AU_QueueJob(CVH_UT_ThreadMgr* pManager, const AU_JOB& rJob, DWORD dwRetryMs,
                   const std::atomic<DWORD>* pdwStop) {
    return AU_PostJobRequest(pManager, AU_BuildJobRequest(rJob), dwRetryMs, pdwStop);
}
