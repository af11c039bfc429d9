// Building the anti-spam scan text of a mail note from its RFC822 header items and MIME parts.
#include "CVH_UT_ScanSpamText.h"

#include <cstdlib>
#include <cstring>
#include "notesrt/nsfitem.h"
#include "notesrt/nstatus.h"
#include "notesrt/ods.h"
#include "base/store/CVH_UT_ItemValue.h"
#include "CVH_UT_SpamMark.h"
#include "base/diag/CVH_UT_Status.h"
#include "codes/VH_Codes.h"

namespace {

constexpr char kMessageIdItem[] = "$MessageID";
constexpr char kMessageIdPrefix[] = "Message-ID: ";
constexpr char kLineEnd[] = "\r\n";
constexpr WORD kMaxItemName = 64;
// AppendBodyText passes over a MIME part that carries even one of these flags. With a body in a
// database object, the item value does not hold the body bytes themselves.
constexpr DWORD kSkippedMimeBody =
    MIME_PART_BODY_IN_DBOBJECT | MIME_PART_SHARED_DBOBJECT | MIME_PART_SKIP_FOR_CONVERSION;

// Only the status matters, so every output is null. A lookup that fails for another reason counts
// as absent too.
BOOL HasItem(NOTEHANDLE hNote, const char* pszName) {
    return NSFItemInfo(hNote, pszName, static_cast<WORD>(std::strlen(pszName)), nullptr, nullptr, nullptr,
                       nullptr) == NOERROR;
}

// Calls fn(item, type, value, length) for every item whose value is more than its type word, in the
// note's order; a non-zero result of fn ends the walk with it.
template <typename Fn> STATUS WalkItems(NOTEHANDLE hNote, Fn fn) {
    BLOCKID bidItem = NULLBLOCKID, bidValue = NULLBLOCKID;
    WORD wType = 0;
    DWORD dwLength = 0;
    // A null name of length 0 matches every item, whatever it is called.
    STATUS status = NSFItemInfo(hNote, nullptr, 0, &bidItem, &wType, &bidValue, &dwLength);
    while (status == NOERROR) {
        // The length includes the leading type word: a value of 2 bytes is empty and skipped, one
        // of 3 bytes has a payload of 1.
        if (dwLength > sizeof(WORD)) {
            if (STATUS result = fn(bidItem, wType, bidValue, dwLength); result != NOERROR)
                return result;
        }
        // bidItem is both the item to continue from and the place for the next one, so it must
        // still hold the current item here.
        status = NSFItemInfoNext(hNote, bidItem, nullptr, 0, &bidItem, &wType, &bidValue, &dwLength);
    }
    // Running out of items is the normal end, also for a note that has none. Other errors go to
    // the caller, so a broken walk is not taken for a complete one.
    return ERR(status) == ERR_ITEM_NOT_FOUND ? NOERROR : status;
}

// Reads a canonical record at the payload offset; FALSE when the payload does not hold it.
template <typename Record> BOOL ReadRecord(const CVH_UT_ItemValue& Value, WORD wType, Record* pRecord) {
    // ODSLength gives the size of the stored canonical form, which can differ from sizeof(Record)
    // because of padding.
    const BYTE* p = Value.At(0, ODSLength(wType));
    if (p == nullptr)
        return FALSE;
    // ODSReadMemory advances the pointer it is given, so it gets a local copy; the cast only suits
    // its signature, as the source is read and not written.
    void* pSource = const_cast<BYTE*>(p);
    return ODSReadMemory(&pSource, wType, pRecord, 1) == NOERROR ? TRUE : FALSE;
}

} // namespace

// The scan text under construction: a heap buffer of limit + 1 bytes, always terminated.  Zero bytes
// of a piece are left out, so that no part of the mail can hide what follows it from the engine.
class CVH_UT_ScanSpamText::Text {
  public:
    // Takes over a malloc buffer, which must have nLimit + 1 bytes.
    Text(size_t nLimit, char* pBuffer) : m_nLimit(nLimit), m_pBuffer(pBuffer) { m_pBuffer[0] = '\0'; }
    ~Text() { std::free(m_pBuffer); }
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;

    // The length never exceeds the limit, so the subtraction cannot wrap, whereas adding nBytes to
    // the length could. With a limit of 40960 and 40000 used, 960 bytes fit and 961 do not.
    BOOL Fits(size_t nBytes) const { return nBytes <= m_nLimit - m_nLength; }
    // FALSE (nothing appended) when the piece does not fit.
    BOOL Append(const void* pData, size_t nBytes) {
        // Zero bytes count towards the size here although the loop drops them.
        if (!Fits(nBytes))
            return FALSE;
        const char* p = static_cast<const char*>(pData);
        for (size_t i = 0; i < nBytes; ++i) {
            if (p[i] != '\0')
                m_pBuffer[m_nLength++] = p[i];
        }
        m_pBuffer[m_nLength] = '\0';
        return TRUE;
    }
    // Ownership passes to the caller, who must use std::free. The destructor then frees null,
    // which does nothing; nothing may be appended afterwards.
    char* Release() {
        char* p = m_pBuffer;
        m_pBuffer = nullptr;
        return p;
    }

  private:
    size_t m_nLimit;
    size_t m_nLength = 0;
    char* m_pBuffer;
};

BOOL CVH_UT_ScanSpamText::IsScanCandidate(NOTEHANDLE hNote, BOOL bPrefsApplied, DWORD dwEnabled) {
    if (!bPrefsApplied || !dwEnabled || hNote == NULLHANDLE)
        return FALSE;
    if (CVH_UT_SpamMark::IsMarkProven(hNote, VH_ITEM_OWNNOTE))
        return FALSE;
    if (CVH_UT_SpamMark::IsMarkProven(hNote, VH_ITEM_CHECKERVERSION))
        return FALSE;
    // One of the three items is enough, and only its presence counts, not its value.
    return HasItem(hNote, "SMTPOriginator") || HasItem(hNote, "MIME_Version") ||
                   HasItem(hNote, "$NoteHasNativeMIME")
               ? TRUE
               : FALSE;
}

// The output stays null unless both passes succeed; on an early return the Text destructor frees
// the buffer.
STATUS CVH_UT_ScanSpamText::BuildScanText(NOTEHANDLE hNote, DWORD dwMaxMsgSizeKB, char** ppszText) {
    if (ppszText == nullptr)
        return VHERR_MISSING_ARGUMENT;
    *ppszText = nullptr;
    // Multiplied in 64 bits: 40 KB gives 40960, while 4194304 KB would wrap to 0 in 32 bits.
    const unsigned long long nLimit = static_cast<unsigned long long>(dwMaxMsgSizeKB) * 1024ULL;
    // Keeping the limit below SIZE_MAX leaves room for the terminator's extra byte.
    char* pBuffer =
        nLimit < SIZE_MAX ? static_cast<char*>(std::malloc(static_cast<size_t>(nLimit) + 1)) : nullptr;
    if (pBuffer == nullptr)
        return VHERR_SPAM_NO_MEMORY;
    Text text(static_cast<size_t>(nLimit), pBuffer);
    // Two full walks over the items, so that all header text precedes the body wherever the items
    // stand in the note.
    if (STATUS status = AppendHeaderText(hNote, text); status != NOERROR)
        return status;
    if (STATUS status = AppendBodyText(hNote, text); status != NOERROR)
        return status;
    *ppszText = text.Release();
    return NOERROR;
}

STATUS CVH_UT_ScanSpamText::AppendHeaderText(NOTEHANDLE hNote, Text& rText) {
    return WalkItems(hNote, [&](BLOCKID bidItem, WORD wType, BLOCKID bidValue, DWORD dwLength) -> STATUS {
        if (wType != TYPE_TEXT && wType != TYPE_RFC822_TEXT)
            return NOERROR;
        CVH_UT_ItemValue Value(bidValue, dwLength);
        if (!Value.IsValid())
            return NOERROR;
        if (wType == TYPE_TEXT) {
            char szName[kMaxItemName + 1] = {};
            WORD wNameLength = 0;
            if (NSFItemQuery(hNote, bidItem, szName, sizeof szName, &wNameLength, nullptr, nullptr, nullptr,
                             nullptr) != NOERROR ||
                std::strcmp(szName, kMessageIdItem) != 0)
                return NOERROR;
            const size_t nPrefix = sizeof kMessageIdPrefix - 1, nEnd = sizeof kLineEnd - 1;
            // The whole line is checked first, so the three appends cannot fail and their results
            // are ignored. A 30-byte id needs 12 + 30 + 2 = 44 bytes.
            if (!rText.Fits(nPrefix + Value.PayloadLength() + nEnd))
                return VHERR_SPAM_TOO_LARGE;
            rText.Append(kMessageIdPrefix, nPrefix);
            rText.Append(Value.Payload(), Value.PayloadLength());
            rText.Append(kLineEnd, nEnd);
            return NOERROR;
        }
        RFC822ITEMDESC Desc{};
        if (!ReadRecord(Value, _RFC822ITEMDESC, &Desc))
            return NOERROR;
        // A descriptor whose parts run past the value is no header we can copy.
        DWORD dwOffset = ODSLength(_RFC822ITEMDESC) + DWORD(Desc.NotesNativeLength);
        // The native value, then name, delimiter and body follow the descriptor. With lengths 10,
        // 7, 2 and 5 they start 0, 10, 17 and 19 bytes after it; the native value is skipped.
        const BYTE* pName = Value.At(dwOffset, Desc.NameLength);
        const BYTE* pDelimiter = Value.At(dwOffset += Desc.NameLength, Desc.DelimiterLength);
        const BYTE* pBody = Value.At(dwOffset += Desc.DelimiterLength, Desc.BodyLength);
        if (pName == nullptr || pDelimiter == nullptr || pBody == nullptr)
            return NOERROR;
        const struct {
            const BYTE* p;
            WORD w;
        } pieces[] = {{pName, Desc.NameLength}, {pDelimiter, Desc.DelimiterLength}, {pBody, Desc.BodyLength}};
        for (const auto& piece : pieces) {
            if (piece.w != 0 && !rText.Append(piece.p, piece.w))
                return VHERR_SPAM_TOO_LARGE;
        }
        // The low three bits are compared as one number: flags of 1 or 9 add a line end, 3 does
        // not.
        if ((Desc.Flags & 7) == 1 && !rText.Append(kLineEnd, sizeof kLineEnd - 1))
            return VHERR_SPAM_TOO_LARGE;
        return NOERROR;
    });
}

STATUS CVH_UT_ScanSpamText::AppendBodyText(NOTEHANDLE hNote, Text& rText) {
    return WalkItems(hNote, [&](BLOCKID, WORD wType, BLOCKID bidValue, DWORD dwLength) -> STATUS {
        if (wType != TYPE_MIME_PART)
            return NOERROR;
        CVH_UT_ItemValue Value(bidValue, dwLength);
        MIME_PART Part{};
        if (!Value.IsValid() || !ReadRecord(Value, _MIME_PART, &Part))
            return NOERROR;
        if (Part.ByteCount == 0 || (Part.Flags & kSkippedMimeBody) != 0)
            return NOERROR;
        // The part's bytes directly follow its record; a count running past the value skips the
        // part instead of failing the build.
        const BYTE* pBytes = Value.At(ODSLength(_MIME_PART), Part.ByteCount);
        if (pBytes == nullptr)
            return NOERROR;
        // A part that does not fit ends the walk, and BuildScanText then discards the whole text
        // rather than returning it cut short.
        return rText.Append(pBytes, Part.ByteCount) ? NOERROR : VHERR_SPAM_TOO_LARGE;
    });
}
