/*
 * Keeps update packages as documents in a Notes database, each holding a platform, version and
 * kind plus two "$FILE" attachments: the package, then its signature or seal. Storing deletes
 * documents with the same three values, then builds and saves a new one. Extracting reads the
 * version from a document, derives a standard file name from it and writes both attachments to a
 * directory. Both sides rely on the attachment order, since extraction takes the first "$FILE"
 * item as the package and the next one as its proof.
 */
#include "autoupdate/Include/CVH_AU_Placeholder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include "base/text/CVH_UT_NotesText.h"
#include "notesrt/attach.h"
#include "notesrt/idtable.h"
#include "notesrt/nsfdb.h"
#include "notesrt/nsfitem.h"
#include "notesrt/nsfnote.h"
#include "notesrt/nsfsearch.h"
#include "notesrt/ods.h"
#include "notesrt/osmem.h"
#include "codes/VH_Codes.h"

namespace {

STATUS SetText(NOTEHANDLE hNote, const char* pszItem, const CVH_String& strValue) {
    CVH_UT_LMBCSText text(strValue);
    return NSFItemSetText(hNote, pszItem, text.c_str(), text.length());
}

// Builds a formula string literal: the value a"b becomes "a\"b". Without the added backslashes, a
// quote in a value would end the literal early and change the formula. A null wide pointer yields
// an empty literal.
std::u16string Quoted(const CVH_UT_String& strValue) {
    std::u16string quoted = u"\"";
    const WCHAR* pwsz = strValue.GetWide();
    for (UINT i = 0; pwsz != nullptr && i < strValue.GetLength(); ++i) {
        if (pwsz[i] == u'"' || pwsz[i] == u'\\')
            quoted += u'\\';
        quoted += pwsz[i];
    }
    return quoted + u"\"";
}

struct DeleteContext {
    DBHANDLE hDb;
};

// Called once for each id in the table. The result of the delete is dropped, so one document that
// cannot be deleted does not end the enumeration for the rest.
STATUS DeleteMatch(void* pParameter, DWORD dwId) {
    if (dwId != 0)
        NSFNoteDelete(static_cast<DeleteContext*>(pParameter)->hDb, dwId, 0);
    return NOERROR;
}

// Returns a std::string of its own, because the pointer belongs to the local copy and would dangle
// after the return. A null pointer becomes an empty string.
std::string Native(const CVH_UT_String& str) {
    CVH_UT_String copy(str);
    const char* psz = copy.GetNative();
    return psz != nullptr ? psz : "";
}

// ".mac" for an attachment of that name, else ".sig".
const char* ProofExtension(BLOCKID bidValue, DWORD dwLength) {
    const BYTE* pValue = OSLockBlock(const BYTE, bidValue);
    if (pValue == nullptr)
        return ".sig";
    std::string strName;
    // The item value starts with a type word, then the FILEOBJECT, then the file name, which has
    // no terminator.
    constexpr DWORD kHead = sizeof(WORD) + sizeof(FILEOBJECT);
    if (dwLength >= kHead) {
        FILEOBJECT file;
        // The structure begins two bytes into the block, so it is copied out instead of being read
        // through a pointer that may be misaligned.
        std::memcpy(&file, pValue + sizeof(WORD), sizeof file);
        // The stored name length is capped at the bytes left in the value, so a wrong length
        // cannot cause a read past its end.
        strName.assign(reinterpret_cast<const char*>(pValue + kHead),
                       std::min<DWORD>(file.FileNameLength, dwLength - kHead));
    }
    OSUnlockBlock(bidValue);
    // At least one character must precede the extension: "a.mac" counts as a seal, while a bare
    // ".mac" falls to ".sig".
    const bool bSeal = strName.size() > 4 && strName.compare(strName.size() - 4, 4, ".mac") == 0;
    return bSeal ? ".mac" : ".sig";
}

} // namespace

// Callback of NSFSearch; pTable points to the handle of the id table. Entries without SE_FMATCH
// are skipped. An error from IDInsert is returned and so ends the search, which keeps
// AU_DeletePlaceholders from deleting on a partial table.
STATUS AU_CollectMatch(void* pTable, SEARCH_MATCH* pMatch, ITEM_TABLE*) {
    if ((pMatch->SERetFlags & SE_FMATCH) == 0)
        return NOERROR;
    BOOL bInserted = FALSE;
    return IDInsert(*static_cast<DHANDLE*>(pTable), pMatch->ID.NoteID, &bInserted);
}

// Takes the four characters before the last dot, which must all be digits. For "dat-4321.zip" the
// dot is at 8, so Mid(4, 4) gives "4321". A dot before position 4, no dot, or a non-digit gives an
// empty string.
CVH_UT_String AU_VersionFromFileName(const CVH_UT_String& strName) {
    const int iDot = strName.ReverseFind(CVH_UT_String("."));
    if (iDot < 4)
        return CVH_UT_String();
    const CVH_UT_String strVersion = strName.Mid(static_cast<UINT>(iDot - 4), 4);
    const WCHAR* pwsz = strVersion.GetWide();
    for (UINT i = 0; i < 4; ++i)
        if (pwsz[i] < u'0' || pwsz[i] > u'9')
            return CVH_UT_String();
    return strVersion;
}

CVH_UT_String AU_PlaceholderFormula(const CVH_UT_String& strPlatform, const CVH_UT_String& strVersion,
                                    const CVH_UT_String& strKind) {
    const std::u16string formula = u"SELECT (Form = " + Quoted(CVH_UT_String(AU_PLACEHOLDER_FORM)) +
                                   u" & AU_Platform = " + Quoted(strPlatform) + u" & AU_Version = " +
                                   Quoted(strVersion) + u" & AU_DatOrEngine = " + Quoted(strKind) + u")";
    return CVH_UT_String(formula.c_str());
}

// Compiles the formula, collects the matching ids in a table and then deletes them. No match is a
// success. The status covers compiling, creating the table and searching, but not the single
// deletes.
STATUS AU_DeletePlaceholders(DBHANDLE hDb, const CVH_UT_String& strPlatform, const CVH_UT_String& strVersion,
                             const CVH_UT_String& strKind) {
    CVH_UT_String strFormula = AU_PlaceholderFormula(strPlatform, strVersion, strKind);
    CVH_UT_LMBCSText text(strFormula);
    FORMULAHANDLE hFormula = NULLHANDLE;
    WORD wLength = 0;
    STATUS wCompile = NOERROR;
    WORD wLine = 0, wColumn = 0, wOffset = 0, wErrLength = 0;
    STATUS status = NSFFormulaCompile(nullptr, 0, text.c_str(), text.length(), &hFormula, &wLength, &wCompile,
                                      &wLine, &wColumn, &wOffset, &wErrLength);
    if (status != NOERROR)
        return status;
    DHANDLE hTable = NULLHANDLE;
    status = IDCreateTable(sizeof(NOTEID), &hTable);
    if (status == NOERROR) {
        status = NSFSearch(hDb, hFormula, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, AU_CollectMatch, &hTable,
                           nullptr);
        // The documents are deleted only after the search has ended.
        if (status == NOERROR) {
            DeleteContext context{hDb};
            IDEnumerate(hTable, DeleteMatch, &context);
        }
        IDDestroyTable(hTable);
    }
    // From here every path frees the formula, whether or not the table could be created or the
    // search worked.
    OSMemFree(hFormula);
    return status;
}

STATUS AU_StorePlaceholder(DBHANDLE hDb, WORD wKind, WORD wPlatform, const CVH_UT_String& strDirectory,
                           const CVH_UT_String& strName, const CVH_UT_String& strVersion) {
    if (hDb == NULLHANDLE)
        return VHERR_AU_PLACEHOLDER_NOT_STORED;
    const CVH_UT_String strKind(wKind == 1 ? "D" : "E");
    const CVH_UT_String strPlatform(std::to_string(wPlatform).c_str());
    const CVH_UT_String strUsed = strVersion.IsEmpty() ? AU_VersionFromFileName(strName) : strVersion;
    // Must run before the new document is saved, because the formula would match that one too.
    AU_DeletePlaceholders(hDb, strPlatform, strUsed, strKind);
    const std::string strPath = Native(strDirectory) + Native(strName);
    // A package the task built itself carries its seal in place of a signature.
    std::error_code error;
    // With both proof files present the signature wins. With neither, the name falls to ".sig" and
    // attaching it below fails, so a package without proof is not saved.
    const char* pszProof =
        !std::filesystem::exists(strPath + ".sig", error) && std::filesystem::exists(strPath + ".mac", error)
            ? ".mac"
            : ".sig";
    const std::string strSigName = Native(strName) + pszProof;
    NOTEHANDLE hNote = NULLHANDLE;
    STATUS status = NSFNoteCreate(hDb, &hNote);
    if (status != NOERROR)
        return VHERR_AU_PLACEHOLDER_NOT_STORED;
    // MAXWORD as the length tells the Notes API that the text is zero-terminated.
    status = NSFItemSetText(hNote, "Form", AU_PLACEHOLDER_FORM, MAXWORD);
    if (status == NOERROR)
        status = SetText(hNote, "AU_Platform", strPlatform);
    if (status == NOERROR)
        status = SetText(hNote, "AU_Version", strUsed);
    if (status == NOERROR)
        status = SetText(hNote, "AU_DatOrEngine", strKind);
    // The package has to be attached before its proof, as AU_ExtractPlaceholder tells them apart
    // by order. Nothing reaches the database until NSFNoteUpdate.
    if (status == NOERROR)
        status =
            NSFNoteAttachFile(hNote, "$FILE", 5, strPath.c_str(), Native(strName).c_str(), COMPRESS_NONE);
    if (status == NOERROR)
        status = NSFNoteAttachFile(hNote, "$FILE", 5, (strPath + pszProof).c_str(), strSigName.c_str(),
                                   COMPRESS_NONE);
    if (status == NOERROR)
        status = NSFNoteUpdate(hNote, 0);
    NSFNoteClose(hNote);
    return status == NOERROR ? NOERROR : VHERR_AU_PLACEHOLDER_NOT_STORED;
}

// Kind 1, platform 1 and version "4321" give "dat-4321.zip"; kind 2 on platform 3 gives
// "eaix4321.tar". The version ends right before the dot, where AU_VersionFromFileName looks for
// it.
CVH_UT_String AU_StandardPackageName(WORD wKind, WORD wPlatform, const CVH_UT_String& strVersion) {
    const char* pszPrefix = wKind == 1 ? "dat-" : (wPlatform == 1 ? "eng-" : "eaix");
    const char* pszExtension = wPlatform == 1 ? ".zip" : ".tar";
    return CVH_UT_String(pszPrefix) + strVersion + pszExtension;
}

STATUS AU_ExtractPlaceholder(DBHANDLE hDb, NOTEID NoteID, WORD wKind, WORD wPlatform,
                             const CVH_UT_String& strDirectory, CVH_UT_String* pstrName) {
    // Emptied first and set only once both files are written, so a failed call leaves an empty
    // name. The pointer must not be null.
    pstrName->Empty();
    NOTEHANDLE hNote = NULLHANDLE;
    if (hDb == NULLHANDLE || NSFNoteOpen(hDb, NoteID, 0, &hNote) != NOERROR)
        return VHERR_AU_PLACEHOLDER_NOT_EXTRACTED;
    char szVersion[257] = {};
    // One byte less than the buffer is offered, so the text keeps a terminating zero.
    const WORD wLength = NSFItemGetText(hNote, "AU_Version", szVersion, sizeof szVersion - 1);
    const CVH_UT_String strVersion(szVersion);
    if (wLength == 0 || strVersion.IsEmpty()) {
        NSFNoteClose(hNote);
        return VHERR_AU_PLACEHOLDER_NOT_EXTRACTED;
    }
    std::string strDir = Native(strDirectory);
    for (char& ch : strDir)
        ch = ch == '\\' ? '/' : ch;
    if (strDir.empty() || strDir.back() != '/')
        strDir += '/';
    const CVH_UT_String strName = AU_StandardPackageName(wKind, wPlatform, strVersion);
    const std::string strPath = strDir + Native(strName);
    // The package is the first attachment, its signature (or seal) the second.
    BLOCKID item{}, value{};
    WORD wType = 0;
    DWORD dwLength = 0;
    // Leftovers of an earlier extraction go first. An old ".sig" beside a newly written ".mac"
    // would otherwise be preferred by AU_StorePlaceholder.
    std::remove(strPath.c_str());
    std::remove((strPath + ".sig").c_str());
    std::remove((strPath + ".mac").c_str());
    STATUS status = NSFItemInfo(hNote, "$FILE", 5, &item, &wType, &value, &dwLength);
    if (status == NOERROR)
        status = NSFNoteExtractFile(hNote, item, strPath.c_str(), nullptr);
    // The search continues from the package's item, and the same variables then describe the
    // proof, whose value ProofExtension reads.
    if (status == NOERROR)
        status = NSFItemInfoNext(hNote, item, "$FILE", 5, &item, &wType, &value, &dwLength);
    if (status == NOERROR)
        status =
            NSFNoteExtractFile(hNote, item, (strPath + ProofExtension(value, dwLength)).c_str(), nullptr);
    // A package whose proof could not be written is taken away again.
    if (status != NOERROR)
        std::remove(strPath.c_str());
    NSFNoteClose(hNote);
    if (status != NOERROR)
        return VHERR_AU_PLACEHOLDER_NOT_EXTRACTED;
    *pstrName = strName;
    return NOERROR;
}
