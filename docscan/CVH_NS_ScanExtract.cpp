// Getting an attachment's bytes for the engine: into a runtime memory block when it is small enough,
// else into a temporary file of the scan directory whose name no other worker or task can get; the
// temporary names, the debug dump of memory objects, and removing an attachment.
#include <cstring>
#include <string>
#include "CVH_NS_FileNames.h"
#include "CVH_NS_HuffDecoder.h"
#include "CVH_NS_Internal.h"
#include "CVH_NS_ScanSession.h"
#include "base/store/CVH_UT_Item.h"
#include "base/diag/CVH_UT_MsgString.h"
#include "base/diag/CVH_UT_Mutex.h"
#include "base/store/CVH_UT_Note.h"
#include "base/text/CVH_UT_NotesMemory.h"
#include "base/diag/CVH_UT_Session.h"
#include "base/diag/CVH_UT_TraceScope.h"
#include "notesrt/nsfdb.h"
#include "notesrt/nsferr.h"
#include "notesrt/nsfnote.h"
#include "notesrt/ods.h"
#include "notesrt/osmem.h"
#include "notesrt/ostime.h"
#include "base/diag/vhDebug.h"
#include "winrt/fileapi.h"
#include "winrt/io.h"
#include "winrt/kernel.h"
#include "codes/VH_Codes.h"

namespace {

constexpr int kTempNameTries = 0xFFFF; // every number once at most
// The one key status, compared after masking with 0x3FFF, that lets an extraction go on without a
// key; other failures make the object unscannable.
constexpr WORD kNoKey = 610;

// The file object of a "$FILE" value (after its type word); FALSE when the value is too short.
BOOL ReadFileObject(const CVH_UT_Item* pAttachment, FILEOBJECT* pFile) {
    // The value must hold the type word and a whole FILEOBJECT before anything is read. A null
    // item fails the same way, so MemoryOrDiskForFile needs no null check of its own.
    if (pAttachment == nullptr || pAttachment->m_dwValueLength < sizeof(WORD) + sizeof(FILEOBJECT))
        return FALSE;
    BYTE* pValue = OSLockBlock(BYTE, pAttachment->m_bidValue);
    if (pValue == nullptr)
        return FALSE;
    void* pCursor = pValue + sizeof(WORD);
    // The stored structure is in the on-disk format, so it is converted into pFile rather than
    // copied. The call moves pCursor on, which is why pValue is not passed itself.
    ODSReadMemory(&pCursor, _FILEOBJECT, pFile, 1);
    OSUnlockBlock(pAttachment->m_bidValue);
    return TRUE;
}

// The system's temporary directory without its trailing separator; empty when it cannot be had.
CVH_UT_String TemporaryDirectory() {
    WCHAR wszTemp[MAX_PATH] = {};
    DWORD dwLength = GetTempPathW(MAX_PATH, wszTemp);
    // A buffer that is too small gives the size needed instead of the length written, so a result
    // of MAX_PATH or more means that wszTemp holds no usable path.
    if (dwLength == 0 || dwLength >= MAX_PATH)
        return CVH_UT_String();
    CVH_UT_String strTemp(wszTemp);
    strTemp.ToForwardSlashes();
    // After the conversion one comparison covers both separators: "C:\Temp\" becomes "C:/Temp/",
    // then "C:/Temp", and at the end "C:\Temp". The length test leaves a lone "/" as it is.
    if (strTemp.GetLength() > 1 && strTemp.GetAt(strTemp.GetLength() - 1) == u'/')
        strTemp = strTemp.Left(strTemp.GetLength() - 1);
    strTemp.ToBackslashes();
    return strTemp;
}

} // namespace

CVH_UT_String ScanFilesDirectory(const CVH_UT_String& strScanDirectory) {
    // An empty scan directory names no place to write: without the temporary directory every
    // attachment too large to be scanned in memory would pass unscanned.
    return strScanDirectory.IsEmpty() ? TemporaryDirectory() : strScanDirectory;
}

// One count for the whole process, handed out by reference. DecideMemOrDiskAndExtract raises it
// and has it logged while holding pDecompressionLock.
DWORD& DecompressionErrorCount() {
    static DWORD s_dwCount = 0;
    return s_dwCount;
}

// Returns the path of an empty file that already exists, which is what reserves the name; the
// caller has to delete it. An empty string means that no file could be made. With prefix "vhx" and
// extension "doc" it may reserve vhx1A2B.tmp, create vhx1A2B.doc and then remove the .tmp.
CVH_UT_String MakeTempFileName(CVH_UT_String strDirectory, CVH_UT_String strPrefix,
                               CVH_UT_String strExtension) {
    strDirectory = ScanFilesDirectory(strDirectory);
    CVH_UT_String strClean = CleanTempExtension(strExtension);
    for (int iTry = 0; iTry < kTempNameTries; ++iTry) {
        WCHAR wszName[MAX_PATH] = {};
        // With 0 as the number Windows picks one and creates the file at once, so two callers
        // cannot be given the same name.
        UINT uUnique = GetTempFileNameW(strDirectory.GetWide(), strPrefix.GetWide(), 0, wszName);
        CVH_UT_String strName(wszName);
        strName.ToBackslashes();
        if (uUnique == 0) {
            vhTrace(CVH_NS_SCANSESSION, DBG_ERROR, "Failed to create Temporary file in folder: %s",
                    strDirectory.GetNative());
            return CVH_UT_String();
        }
        if (strClean.Equals(CVH_UT_String("tmp"), FALSE))
            return strName; // the reserved file itself
        int iDot = strName.ReverseFind(CVH_UT_String("."));
        CVH_UT_String strPath = strName.Left(static_cast<UINT>(iDot) + 1);
        strPath += strClean;
        // The reserved ".tmp" keeps the number; the file with the object's extension is what must be
        // ours alone, so it is created exclusively too.
        HANDLE hFile = CreateFileW(strPath.GetWide(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
        // Read at once, because CloseHandle, DeleteFileW and the trace can overwrite the last
        // error, and the decision to retry depends on it.
        DWORD dwError = hFile == INVALID_HANDLE_VALUE ? GetLastError() : 0;
        if (hFile != INVALID_HANDLE_VALUE)
            CloseHandle(hFile);
        if (!DeleteFileW(strName.GetWide()))
            vhTrace(CVH_NS_SCANSESSION, DBG_ERROR, "Could not remove zero byte temporary file : %s",
                    strName.GetNative());
        if (hFile != INVALID_HANDLE_VALUE)
            return strPath;
        // Only a name already in use is worth another number. Other errors, such as a missing
        // directory, would just repeat through the remaining tries.
        if (dwError != ERROR_FILE_EXISTS && dwError != ERROR_ALREADY_EXISTS) {
            vhTrace(CVH_NS_SCANSESSION, DBG_ERROR, "Failed to create Temporary file in folder: %s",
                    strDirectory.GetNative());
            return CVH_UT_String();
        }
    }
    vhTrace(CVH_NS_SCANSESSION, DBG_ERROR, "Failed to create Temporary file in folder: %s",
            strDirectory.GetNative());
    return CVH_UT_String();
}

// A null or empty directory switches the dump off. Nothing is returned, so a dump that fails does
// not change the course of the scan.
void WriteMemoryDump(const CVH_UT_String* pDirectory, const CVH_UT_String& strName, const BYTE* pData,
                     DWORD dwLength) {
    if (pDirectory == nullptr || pDirectory->IsEmpty() || pData == nullptr)
        return;
    CVH_UT_String strDirectory(*pDirectory);
    strDirectory.ToForwardSlashes();
    if (strDirectory.GetAt(strDirectory.GetLength() - 1) != u'/')
        strDirectory += "/";
    CVH_UT_String strTarget(strDirectory);
    strTarget += MakeDumpFileName(strName);
    strTarget.ToBackslashes();
    // Written to a fresh file of our own, then renamed over the target: a link there is replaced,
    // never written through.
    CVH_UT_String strTemp = MakeTempFileName(strDirectory, CVH_UT_String("vhd"), CVH_UT_String("tmp"));
    if (strTemp.IsEmpty())
        return;
    FILE* pFile = WinRtFopen(strTemp.GetNative(), "wb");
    BOOL bWritten = pFile != nullptr && std::fwrite(pData, 1, dwLength, pFile) == dwLength;
    // fclose stands first in the expression so that the file is closed even after a failed write.
    // Its result counts, since buffered bytes may reach the disk only then.
    if (pFile != nullptr)
        bWritten = std::fclose(pFile) == 0 && bWritten;
    // After a failed write the move is not tried, so an earlier dump of that name stays; the
    // temporary file is removed then and also when the move fails.
    if (!bWritten || !MoveFileExW(strTemp.GetWide(), strTarget.GetWide(), MOVEFILE_REPLACE_EXISTING))
        DeleteFileW(strTemp.GetWide());
}

void CVH_NS_ScanSession::DumpMemoryObject(const CVH_UT_String& strName, const BYTE* pData, DWORD dwLength) {
    WriteMemoryDump(m_Paths.pstrDumpDirectory, strName, pData, dwLength);
}

// Takes the file piece by piece, with dwWritten as the offset of the next piece. A status other
// than NOERROR makes MemoryOrDiskForFile give up the memory road.
STATUS ExtractToMemoryCallback(const BYTE* pData, DWORD dwLength, void* pContext) {
    auto* pExtract = static_cast<CVH_NS_MemoryExtract*>(pContext);
    if (pExtract == nullptr)
        return 0x3315;
    // The first test keeps the subtraction from wrapping below zero. With 100 bytes expected and
    // 80 written, a piece of 30 is refused because 80 is more than 70; a piece of 20 just fits.
    if (dwLength > pExtract->dwExpected || pExtract->dwWritten > pExtract->dwExpected - dwLength)
        return VHERR_NOT_READY;
    CVH_UT_MemLock<BYTE> block(pExtract->hMemory);
    if (block.Get() == nullptr)
        return 0x3303;
    std::memcpy(block.Get() + pExtract->dwWritten, pData, dwLength);
    pExtract->dwWritten += dwLength;
    return NOERROR;
}

// For a note that is not sealed pKey is left untouched and the status says so; the caller must
// look at the status before using the key.
STATUS CVH_NS_ScanSession::GetEncryptionKey(NOTEHANDLE hNote, ENCRYPTION_KEY* pKey) {
    BOOL bSealed = FALSE;
    NSFNoteIsSignedOrSealed(hNote, nullptr, &bSealed);
    if (!bSealed)
        return ERR_NOTE_NOT_SEALED;
    return NSFNoteDecrypt(hNote, 0, pKey);
}

// Returns 1 once the bytes are attached to the engine's IO as a memory block. 0 means only that
// the memory road is not open, with nothing attached, and the caller goes on to extract to disk.
int CVH_NS_ScanSession::MemoryOrDiskForFile(CVH_NS_ScanData& rObject, CVH_UT_Item* pAttachment) {
    FILEOBJECT file{};
    if (!ReadFileObject(pAttachment, &file))
        return 0;
    // Sealed bytes are opened only by the extraction with the note's key, never read as stored.
    if ((file.Flags & FILEFLAG_SEALED) != 0)
        return 0;
    DWORD dwObjectId = file.Header.RRV;
    // The stored size matters only when the object is read straight from the database; the task's
    // extraction delivers exactly the file's bytes or fails, so the extra query is saved there.
    DWORD dwStored = 0;
    if (m_Task.pfnExtract == nullptr &&
        NSFDbGetObjectSize(m_hDb, dwObjectId, file.Header.ObjectType, &dwStored, nullptr, nullptr) != NOERROR)
        return 0;
    DWORD dwFileSize = file.FileSize;
    // Done in 64 bits because the limit in KB times 1024 can exceed a DWORD. With a limit of 64, a
    // file of 65536 bytes still goes to memory and one of 65537 goes to disk.
    if (static_cast<uint64_t>(dwFileSize) > static_cast<uint64_t>(m_Extract.dwInMemoryLimitKB) * 1024)
        return 0;
    WORD wCompression = file.CompressionType & COMPRESS_MASK;
    if (wCompression > COMPRESS_HUFF_LZ1)
        return 0;
    CVH_UT_NotesMemory block;
    if (m_Task.pfnExtract != nullptr) {
        // An empty file still gets a block of one byte, so that there is a handle to lock and to
        // hand over.
        if (block.Alloc(dwFileSize > 0 ? dwFileSize : 1) != NOERROR || block.Get() == NULLHANDLE)
            return 0;
        CVH_NS_MemoryExtract extract{dwFileSize, 0, block.Get()};
        STATUS status = m_Task.pfnExtract(pAttachment->m_hNote, pAttachment->m_bidItem, nullptr, 0,
                                          ExtractToMemoryCallback, &extract);
        // A short delivery would leave the end of the block unwritten, so the count must match
        // exactly even when the status is good.
        if (status != NOERROR || extract.dwWritten != dwFileSize)
            return 0;
        CVH_UT_MemLock<const BYTE> bytes(block.Get());
        DumpMemoryObject(rObject.m_strObjectName, bytes.Get(), dwFileSize);
    } else {
        // LZ1 is undone by the runtime's extraction on the disk road; an uncompressed object stored
        // shorter than its file size would be read past its end.
        if (wCompression == COMPRESS_LZ1 || wCompression == COMPRESS_HUFF_LZ1 ||
            (wCompression == COMPRESS_NONE && dwStored < dwFileSize))
            return 0;
        // Reads the object as stored, from offset 0 to its end; for a Huffman object these are the
        // packed bytes, which the decoder then expands to dwFileSize.
        if (NSFDbReadObject(m_hDb, dwObjectId, 0, MAXDWORD, block.Out()) != NOERROR ||
            block.Get() == NULLHANDLE)
            return 0;
        CVH_NS_HuffDecoder decoder(m_Paths.pstrDumpDirectory);
        if (wCompression == COMPRESS_HUFF) {
            CVH_UT_NotesMemory decoded(decoder.Decode(block.Get(), dwFileSize, rObject.m_strObjectName));
            if (decoded.Get() == NULLHANDLE)
                return 0;
            *block.Out() = decoded.Release();
        } else {
            CVH_UT_MemLock<BYTE> bytes(block.Get());
            // Nothing is decoded here: the decoder is only pointed at the plain bytes so that it
            // can write the debug dump.
            decoder.SetOutput(bytes.Get(), dwFileSize);
            decoder.DumpToDebugFile(rObject.m_strObjectName);
        }
    }
    // A memory object has no file of its own, so it gets a fixed name in the scan directory; no
    // file is created under it here.
    CVH_UT_String strPath(*m_Paths.pstrScanDirectory);
    strPath += "/dummy.com";
    strPath.ToBackslashes();
    rObject.m_strScanPath = strPath;
    // Release gives the block up, so the local owner does not free it when the method returns.
    m_Engine.pEngineIO->AttachMemory(rObject, dwFileSize, block.Release());
    return 1;
}

// Returns 1 with the object attached to the engine's IO, in memory or on disk, ready for
// ScanOneFile. Returns 0 when it has already been dealt with as unscannable, with the reason in
// pwStatus. pAttachment may be null only for an OLE object, which is then taken from the session's
// note.
int CVH_NS_ScanSession::DecideMemOrDiskAndExtract(CVH_NS_ScanData& rObject, CVH_UT_Item* pAttachment,
                                                  CVH_UT_String strExtension, WORD* pwStatus) {
    CVH_UT_TraceScope trace(CVH_NS_SCANSESSION, "CVH_NS_ScanSession::DecideMemOrDiskAndExtract");
    *pwStatus = 0;
    rObject.Reset();
    rObject.m_bRepairRequested = m_Course.bClean;
    OSCurrentTIMEDATE(&rObject.m_tdScanTime);
    // OLE objects have their own extraction call, and keeping temporary files needs a file on
    // disk, so both skip the memory road.
    if (rObject.m_wKind != VH_OBJ_OLE && !m_Extract.bKeepTempFiles) {
        if (MemoryOrDiskForFile(rObject, pAttachment))
            return 1;
        // Counts each object the memory road turned down for whatever reason, one above the size
        // limit included. The lock keeps the number and its log line together; a DWORD thrown here
        // is only traced and the disk road goes on.
        if (m_Extract.bLogDecompressionErrors && m_Extract.pDecompressionLock != nullptr) {
            try {
                m_Extract.pDecompressionLock->Lock();
                DecompressionErrorCount() += 1;
                LogDecompressionErrors(rObject.m_strObjectName);
                m_Extract.pDecompressionLock->Unlock();
            } catch (DWORD dwStatus) {
                vhTraceStatus(CVH_NS_SCANSESSION, static_cast<STATUS>(dwStatus));
            }
        }
    }
    rObject.m_strScanPath = MakeTempFileName(*m_Paths.pstrScanDirectory, CVH_UT_String("vhx"), strExtension);

    NOTEHANDLE hNote = pAttachment != nullptr ? pAttachment->m_hNote
                       : m_pNote != nullptr   ? m_pNote->GetNoteHandle()
                                              : NULLHANDLE;
    ENCRYPTION_KEY key{};
    ENCRYPTION_KEY* pKey = &key;
    STATUS wKey = GetEncryptionKey(hNote, &key);
    // Tested before the general failure, since this status is not NOERROR either. The extraction
    // then runs with a null key.
    if ((wKey & 0x3FFF) == kNoKey) {
        pKey = nullptr;
    } else if (wKey != NOERROR) {
        vhTrace(CVH_NS_SCANSESSION, DBG_INFO,
                "Note could not be decrypted for getting the OLE attachments\n");
        rObject.m_dwNotScannedReason = VH_NOTSCANNED_UNSCANNABLE;
        ProcessUnScannableFile(rObject, wKey, m_Course.bReportUnscannable, 0);
        *pwStatus = wKey;
        return 0;
    }
    STATUS wExtract = NOERROR;
    // Having no temporary name is turned into an extraction error, so the object is logged as not
    // scanned instead of being skipped silently.
    if (rObject.m_strScanPath.IsEmpty())
        wExtract = ERR_EXTRACT_TARGET;
    else if (rObject.m_wKind == VH_OBJ_OLE)
        wExtract = NSFNoteExtractOLE2Object(hNote, rObject.m_strOLEObjectName.GetNative(),
                                            rObject.m_strScanPath.GetNative(), pKey, 1, 0);
    else
        wExtract = NSFNoteExtractFile(hNote, pAttachment->m_bidItem, rObject.m_strScanPath.GetNative(), pKey);
    if (wExtract != NOERROR) {
        // A failed extraction can leave an empty or partial file under the reserved name.
        if (!rObject.m_strScanPath.IsEmpty() && !m_Extract.bKeepTempFiles)
            DeleteFileW(rObject.m_strScanPath.GetWide());
        rObject.m_dwNotScannedReason = VH_NOTSCANNED_UNSCANNABLE;
        ProcessUnScannableFile(rObject, wExtract, m_Course.bReportUnscannable, 0);
        *pwStatus = wExtract;
        return 0;
    }
    m_Engine.pEngineIO->AttachDisk(rObject);
    return 1;
}

// In a published note the attachment stays and only its content is replaced by a blank file;
// otherwise it is detached, and the MIME part that names it is deleted too.
void CVH_NS_ScanSession::DetachFileAndRemoveReference(CVH_NS_ScanData& rObject, CVH_UT_Item* pAttachment) {
    if (pAttachment == nullptr)
        return;
    if (m_NoteState.bPublished) {
        CVH_UT_String strBlank =
            MakeTempFileName(*m_Paths.pstrScanDirectory, CVH_UT_String("vhx"), CVH_UT_String("tmp"));
        if (strBlank.IsEmpty())
            return;
        FILE* pFile = WinRtFopen(strBlank.GetNative(), "wb");
        if (pFile == nullptr) {
            DeleteFileW(strBlank.GetWide());
            return;
        }
        // Two bytes are below kMinimumSize, so a later walk that sees this size marks the
        // attachment without extracting it.
        std::fputs("  ", pFile);
        std::fclose(pFile);
        // The object's scan path is lent to ReAttachFile for the blank file and then put back, so
        // the caller still finds its own temporary file.
        CVH_UT_String strKept(rObject.m_strScanPath);
        rObject.m_strScanPath = strBlank;
        ReAttachFile(rObject, pAttachment);
        DeleteFileW(strBlank.GetWide());
        rObject.m_strScanPath = strKept;
        return;
    }
    if (NSFNoteDetachFile(pAttachment->m_hNote, pAttachment->m_bidItem) != NOERROR)
        return;
    pAttachment->m_dwUserData2 = 1; // removed
    if (m_Task.pfnOpenNote == nullptr || m_pNote == nullptr || m_pNote->m_numMimeFields == 0)
        return;
    CVH_UT_String strName(rObject.m_strObjectName);
    strName.MakeLower();
    for (WORD i = 0; i < m_pNote->m_numMimeFields; ++i) {
        CVH_UT_Item* pPart = m_pNote->m_pMimeFields[i];
        // The same bit as kBodyInObject in ScanFileItems: the text of such a part names the
        // attachment that holds its body.
        if (pPart == nullptr || (pPart->m_dwMimePartFlags & 0x4) == 0)
            continue;
        CVH_UT_String strText = pPart->GetText(VH_ITEM_ALL_ENTRIES);
        strText.MakeLower();
        // Both sides are in lower case, so case does not matter. The method returns after the
        // first deletion and does not use the index on a changed array.
        if (strText.Find(strName) >= 0) {
            m_pNote->DeleteMimePart(i);
            return;
        }
    }
}
