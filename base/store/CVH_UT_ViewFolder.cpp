// View and folder collections: opening, walking the documents, finding a document by key, closing.
#include "CVH_UT_ViewFolder.h"

#include <cstring>
#include <optional>
#include <string>
#include <vector>
#include "notesrt/nsferr.h"
#include "notesrt/osmem.h"
#include "notesrt/ostrans.h"
#include "base/text/CVH_UT_NotesMemory.h"
#include "base/diag/CVH_UT_Exception.h"
#include "base/diag/CVH_UT_MsgString.h"
#include "base/text/CVH_UT_NotesText.h"
#include "base/diag/CVH_UT_Status.h"
#include "base/diag/CVH_UT_TraceScope.h"
#include "codes/VH_Codes.h"

namespace {

constexpr DWORD kAllEntries = 0xFFFFFFFF;
const WCHAR kKeySeparator = u'|';

// The note ids a read returned, freed with the object.
class EntryBuffer {
  public:
    // Drops the lock first, so that no pointer into an earlier buffer stays in use once its handle
    // can be overwritten.
    MEMHANDLE* Handle() {
        m_Lock.reset();
        return m_Buffer.Out();
    }
    // Locks at the first call after a read; later calls return the same pointer. It is null when
    // the read gave no buffer, and dies with this object.
    const NOTEID* Lock() {
        if (!m_Lock && m_Buffer.Get() != NULLHANDLE)
            m_Lock.emplace(m_Buffer.Get());
        return m_Lock ? m_Lock->Get() : nullptr;
    }

  private:
    CVH_UT_NotesMemory m_Buffer;
    std::optional<CVH_UT_MemLock<const NOTEID>> m_Lock; // after the buffer: unlocked before it is freed
};

// One key in LMBCS: wide to the native code page, then the runtime's translation to LMBCS.
BOOL KeyToLMBCS(const CVH_UT_String& sKey, std::string* pLmbcs) {
    // Room for the longest native form of every character and a terminator: 5 characters at 2
    // bytes each would give (5 + 1) * 2 = 12 bytes, of which the conversion may fill 11.
    const size_t uSize = (size_t(sKey.GetLength()) + 1) * CVH_String::NativeMaxCharBytes();
    std::vector<char> native(uSize, 0);
    const WCHAR* pWide = sKey.GetWide();
    std::u16string strWide(pWide, sKey.GetLength());
    size_t uNative = CVH_String::WideToNative(native.data(), strWide.c_str(), uSize - 1);
    // Without a count, the length is taken from the text itself; the zero-filled buffer and its
    // held-back last byte guarantee an end.
    if (uNative == size_t(-1))
        uNative = std::strlen(native.data());
    // OSTranslate takes WORD lengths, and the casts below would turn 65536 into 0.
    if (uNative > 0xFFFF || uSize > 0xFFFF)
        return FALSE;
    std::vector<char> lmbcs(uSize, 0);
    WORD wLength = OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, native.data(), static_cast<WORD>(uNative),
                               lmbcs.data(), static_cast<WORD>(uSize));
    pLmbcs->assign(lmbcs.data(), wLength);
    return TRUE;
}

} // namespace

CVH_UT_ViewFolder::CVH_UT_ViewFolder() {
    vhTrace(CVH_UT_VIEWFOLDER, DBG_CTOR, "%s", "CVH_UT_ViewFolder");
}

CVH_UT_ViewFolder::CVH_UT_ViewFolder(const DBHANDLE& hDb, const NOTEID& ViewNoteID, WORD wOpenFlags) {
    vhTrace(CVH_UT_VIEWFOLDER, DBG_CTOR, "%s", "CVH_UT_ViewFolder");
    // The destructor does not run after a throw here, but a failed Open leaves no collection to
    // close.
    if (STATUS status = Open(hDb, ViewNoteID, wOpenFlags); status != NOERROR)
        throw CVH_UT_Exception(status);
}

CVH_UT_ViewFolder::~CVH_UT_ViewFolder() {
    vhTrace(CVH_UT_VIEWFOLDER, DBG_DTOR, "%s", "CVH_UT_ViewFolder");
    // The status can't be returned from here; Close has already traced a failure.
    Close();
}

STATUS CVH_UT_ViewFolder::Open(DBHANDLE hDb, const CVH_UT_String& sViewName, WORD wOpenFlags) {
    CVH_UT_TraceScope trace(CVH_UT_VIEWFOLDER, "CVH_UT_ViewFolder::Open");
    CVH_UT_LMBCSText name(sViewName);
    NOTEID ViewNoteID = 0;
    // Resolves the name to a view note id for the other overload. If that fails, a collection
    // opened earlier stays open, since only the other overload closes it.
    STATUS status = NIFFindDesignNote(hDb, name.c_str(), NOTE_CLASS_VIEW, &ViewNoteID);
    if (status != NOERROR) {
        vhTraceStatus(CVH_UT_VIEWFOLDER, status);
        return status;
    }
    return Open(hDb, ViewNoteID, wOpenFlags);
}

STATUS CVH_UT_ViewFolder::Open(const DBHANDLE& hDb, const NOTEID& ViewNoteID, WORD wOpenFlags) {
    CVH_UT_TraceScope trace(CVH_UT_VIEWFOLDER, "CVH_UT_ViewFolder::Open");
    // A second open must not lose the collection of the first.
    if (STATUS status = Close(); status != NOERROR)
        return status;
    // Set before the outcome is known and not reset by Close, so m_hCollection, not this id, tells
    // whether a view is open.
    m_ViewNoteID = ViewNoteID;
    HCOLLECTION hCollection = 0;
    STATUS status = NIFOpenCollection(hDb, hDb, ViewNoteID, wOpenFlags, NULLHANDLE, &hCollection, nullptr,
                                      nullptr, nullptr, nullptr);
    if (status != NOERROR) {
        vhTraceStatus(CVH_UT_VIEWFOLDER, status);
        return status;
    }
    m_hCollection = hCollection;
    m_hDb = hDb;
    return NOERROR;
}

STATUS CVH_UT_ViewFolder::GetNextConfig(VH_VIEWFOLDER_CALLBACK pfnCallback, void* pContext) {
    CVH_UT_TraceScope trace(CVH_UT_VIEWFOLDER, "CVH_UT_ViewFolder::GetNextConfig");
    if (pfnCallback == nullptr)
        return VHERR_MISSING_ARGUMENT;
    // A zeroed position lies before the first entry, so skipping one entry lands on the first.
    // Each read leaves it on the last entry returned, and the same skip then goes on without
    // repeating that one.
    COLLECTIONPOSITION position{};
    STATUS result = NOERROR;
    WORD wSignal = 0;
    do {
        // Made anew for each round, so one batch of ids is freed before the next is read, also
        // when the callback ends the walk.
        EntryBuffer buffer;
        DWORD dwReturned = 0;
        wSignal = 0;
        STATUS status =
            NIFReadEntries(m_hCollection, &position, NAVIGATE_NEXT, 1, NAVIGATE_NEXT, kAllEntries,
                           READ_MASK_NOTEID, buffer.Handle(), nullptr, nullptr, &dwReturned, &wSignal);
        if (status != NOERROR) {
            vhTraceStatus(CVH_UT_VIEWFOLDER, status);
            return status;
        }
        const NOTEID* pIds = buffer.Lock();
        if (pIds == nullptr || dwReturned == 0)
            return result;
        for (DWORD i = 0; i < dwReturned; ++i) {
            // A category has no document behind it; its id is marked by this flag bit.
            if (pIds[i] & NOTEID_CATEGORY)
                continue;
            // The callback must not close or reopen this object, as the next round reads from the
            // same collection.
            result = pfnCallback(pIds[i], pContext);
            if (result != NOERROR)
                return result;
        }
    } while (wSignal & SIGNAL_MORE_TO_DO);
    return NOERROR;
}

STATUS CVH_UT_ViewFolder::FindDoc(const CVH_UT_String& sKeyList, NOTEID* pNoteID) {
    CVH_UT_TraceScope trace(CVH_UT_VIEWFOLDER, "CVH_UT_ViewFolder::FindDoc");
    if (pNoteID == nullptr)
        return VHERR_MISSING_ARGUMENT;
    *pNoteID = 0;

    // The key table: header, one ITEM per key, then the values (text type word and LMBCS text).
    std::string strItems, strValues;
    WORD wKeys = 0;
    const WCHAR* pList = sKeyList.GetWide();
    UINT uStart = 0;
    // Runs one step past the end, so that the last key is added without a separator after it; the
    // length test comes first and keeps pList[i] in range.
    for (UINT i = 0; i <= sKeyList.GetLength(); ++i) {
        if (i < sKeyList.GetLength() && pList[i] != kKeySeparator)
            continue;
        // Empty parts add no key: "A||B" gives two keys, compared with the first two sorted
        // columns.
        if (i > uStart) {
            std::string strKey;
            if (!KeyToLMBCS(sKeyList.Mid(uStart, i - uStart), &strKey))
                return ERR_BAD_PARAM;
            // The value length counts the type word, so a 3-byte key gives 5. The name length is
            // 0, as columns are matched by order. A length too big for the cast is caught by the
            // total below.
            const ITEM item{0, static_cast<WORD>(strKey.size() + sizeof(WORD))};
            const WORD wType = TYPE_TEXT;
            strItems.append(reinterpret_cast<const char*>(&item), sizeof item);
            strValues.append(reinterpret_cast<const char*>(&wType), sizeof wType);
            strValues += strKey;
            ++wKeys;
        }
        uStart = i + 1;
    }
    // A lookup without a key would match any document.
    if (wKeys == 0)
        return VHERR_MISSING_ARGUMENT;
    // For the keys "AB" and "C": 4 bytes of header, 2 * 4 of items and (2 + 2) + (2 + 1) of values
    // make 19. The table's own length field is a WORD, hence the limit.
    const size_t uTotal = sizeof(ITEM_TABLE) + strItems.size() + strValues.size();
    if (uTotal > 0xFFFF)
        return ERR_BAD_PARAM;
    const ITEM_TABLE table{static_cast<WORD>(uTotal), wKeys};
    std::string strTable(reinterpret_cast<const char*>(&table), sizeof table);
    strTable += strItems;
    strTable += strValues;

    COLLECTIONPOSITION position{};
    DWORD dwMatches = 0;
    STATUS status =
        NIFFindByKey(m_hCollection, strTable.data(), FIND_CASE_INSENSITIVE, &position, &dwMatches);
    // A key without a match also ends here, with the runtime's status and no trace.
    if (status != NOERROR)
        return status;
    EntryBuffer buffer;
    DWORD dwReturned = 0;
    // The search has put the position on the first match, so the read starts there with no skip;
    // NAVIGATE_NEXT with a skip of 1 would pass it over.
    status = NIFReadEntries(m_hCollection, &position, NAVIGATE_CURRENT, 0, NAVIGATE_NEXT, kAllEntries,
                            READ_MASK_NOTEID, buffer.Handle(), nullptr, nullptr, &dwReturned, nullptr);
    if (status != NOERROR) {
        vhTraceStatus(CVH_UT_VIEWFOLDER, status);
        return status;
    }
    const NOTEID* pIds = buffer.Lock();
    if (pIds == nullptr || dwReturned == 0)
        return ERR_NOT_FOUND;
    *pNoteID = pIds[0];
    return NOERROR;
}

NOTEID CVH_UT_ViewFolder::GetFirstNoteID() {
    if (m_hCollection == 0)
        return 0;
    COLLECTIONPOSITION position{};
    EntryBuffer buffer;
    DWORD dwReturned = 0;
    // Asks for a single entry, so no further batch can follow and the signal word isn't needed.
    if (NIFReadEntries(m_hCollection, &position, NAVIGATE_NEXT, 1, NAVIGATE_NEXT, 1, READ_MASK_NOTEID,
                       buffer.Handle(), nullptr, nullptr, &dwReturned, nullptr) != NOERROR)
        return 0;
    const NOTEID* pIds = buffer.Lock();
    return pIds != nullptr && dwReturned > 0 ? pIds[0] : 0;
}

STATUS CVH_UT_ViewFolder::Close() {
    CVH_UT_TraceScope trace(CVH_UT_VIEWFOLDER, "CVH_UT_ViewFolder::Close");
    // Makes repeated calls harmless, which Open and the destructor rely on.
    if (m_hCollection == 0)
        return NOERROR;
    STATUS status = NIFCloseCollection(m_hCollection);
    // The handles are kept on failure, so Close can be tried again; until it succeeds, Open
    // returns this status too.
    if (status != NOERROR) {
        vhTraceStatus(CVH_UT_VIEWFOLDER, status);
        return status;
    }
    m_hCollection = 0;
    m_hDb = NULLHANDLE;
    return NOERROR;
}
