// Building a configuration document from its note: the form's items, and on-access and on-demand
// values that this server's server-specific document overrides.
#include <cstring>
#include <new>
#include <string_view>
#include <vector>
#include "notesrt/nsfitem.h"
#include "notesrt/nsfdb.h"
#include "ConfigMgr/Include/CVH_CM_Config.h"
#include "base/diag/CVH_UT_Exception.h"
#include "base/store/CVH_UT_Item.h"
#include "base/store/CVH_UT_Note.h"
#include "base/text/CVH_UT_NotesText.h"
#include "base/diag/CVH_UT_Session.h"
#include "base/diag/CVH_UT_TraceScope.h"
#include "base/store/CVH_UT_ViewFolder.h"
#include "codes/VH_Codes.h"

namespace {

// Fills a document from a note in one pass over its text, number and time fields, followed by its
// empty text items. Copy first records the path and IDs, then reads the form name, which decides
// through FormTakes which fields are accepted. If server values are wanted, it also opens this
// server's document from the view (ServerSpecific) before any field is taken. Each field then goes
// through the lambda take, which filters it, may swap in the server's item, and appends a new
// CVH_CM_Item.
enum ItemKind { KIND_TEXT, KIND_NUMBER, KIND_TIME };

// Whether the form takes an item of that field name.
BOOL FormTakes(const CVH_UT_String& strForm, const CVH_UT_String& strField, ItemKind eKind) {
    // A name shorter than three characters is compared whole and so matches none of the prefixes
    // below.
    const CVH_UT_String strPrefix = strField.GetLength() >= 3 ? strField.Left(3) : strField;
    struct Rule {
        const char* pszForm;
        const char* pszPrefix;
        const char* pszPrefix2;
    };
    // The first rule with the form's name decides; a form without a rule takes every field. The
    // third column is a second accepted prefix, and a rule that has one is exempt from the
    // database list test below.
    static const Rule rules[] = {
        {"OASConfig", "OA_", nullptr},        {"ODSConfig", "OD_", nullptr},
        {"VHXConfig", "SS_", nullptr},        {"(AUConfig)", "AU_", nullptr},
        {"EmailAlertConfig", "EA_", nullptr}, {"ContentRules", "CR_", nullptr},
        {"(Quarantine)", "OA_", "OD_"},
    };
    for (const Rule& rule : rules) {
        if (strForm != rule.pszForm)
            continue;
        // For OASConfig, a field "OA_Enabled" passes, while "Form" is refused because "For" is not
        // "OA_".
        if (strPrefix != rule.pszPrefix && (rule.pszPrefix2 == nullptr || strPrefix != rule.pszPrefix2))
            return FALSE;
        // The database lists never travel as configuration items.
        if (eKind == KIND_TEXT && rule.pszPrefix2 == nullptr &&
            (strField == (CVH_UT_String(rule.pszPrefix) + "DatabaseNames") ||
             strField == (CVH_UT_String(rule.pszPrefix) + "DatabaseNamesToExclude")))
            return FALSE;
        return TRUE;
    }
    return TRUE;
}

// The server's common name from its ID name "CN=Name/O=Org"; 0x112 for a flat name.
STATUS ServerCommonName(CVH_UT_String* pstrName) {
    CVH_UT_String strUser;
    if (STATUS status = CVH_UT_Session::GetUsername(&strUser); status != NOERROR) {
        vhTrace(CVH_CM_CONFIG, DBG_ERROR, "CVH_CM_Config::Copy: no ID name (0x%X)", status);
        return status;
    }
    if (strUser.GetLength() < 3 || strUser.Left(3) != "CN=")
        return VHERR_NOT_HIERARCHICAL;
    // Blanking the prefix and trimming removes it: "CN=Mail1/O=Org" becomes "Mail1/O=Org", the
    // slash is found at 5, and Left(5) gives "Mail1". Without a slash the whole rest is the name.
    for (UINT i = 0; i < 3; ++i)
        strUser.SetAt(i, CVH_Char(u' '));
    strUser.Trim(TRUE, FALSE);
    int nSlash = strUser.Find(CVH_UT_String("/"));
    if (nSlash > 0)
        strUser = strUser.Left(static_cast<UINT>(nSlash));
    *pstrName = strUser;
    return NOERROR;
}

// The note's text items that hold nothing but their type word.  The loader passes them over, but an
// empty field says something of its own (an empty ActivitiesToScan covers every activity), so the
// document keeps them as items without values.
std::vector<CVH_UT_Item> EmptyTextItems(NOTEHANDLE hNote) {
    constexpr WORD kNameBufferSize = 65; // as the loader reads names: at most 64 bytes kept
    std::vector<CVH_UT_Item> items;
    BLOCKID bidItem{}, bidValue{};
    WORD wType = 0;
    DWORD dwLength = 0;
    // A null item name makes the scan visit the items whatever their name, and the first status
    // other than NOERROR ends it. A continue in the body still moves on to the next item.
    for (STATUS status = NSFItemInfo(hNote, nullptr, 0, &bidItem, &wType, &bidValue, &dwLength);
         status == NOERROR;
         status = NSFItemInfoNext(hNote, bidItem, nullptr, 0, &bidItem, &wType, &bidValue, &dwLength)) {
        // The length includes the type word, so a text item of length 2 has no characters. Text
        // lists have another type and are passed over here.
        if (wType != TYPE_TEXT || dwLength > sizeof(WORD))
            continue;
        char szName[kNameBufferSize] = {};
        WORD wNameLength = 0, wFlags = 0;
        if (NSFItemQuery(hNote, bidItem, szName, sizeof szName, &wNameLength, &wFlags, nullptr, nullptr,
                         nullptr) != NOERROR)
            continue;
        // An item whose construction throws is left out, and the scan goes on with the rest.
        try {
            items.emplace_back(hNote, vhStringFromLMBCS(szName, wNameLength), wType, bidItem, bidValue,
                               dwLength, wFlags);
        } catch (const CVH_UT_Exception&) {
        }
    }
    return items;
}

// The result points into the vector, so it is valid only while the vector lives and is not
// changed.
const CVH_UT_Item* FindByName(const std::vector<CVH_UT_Item>& items, const CVH_UT_String& strField) {
    for (const CVH_UT_Item& item : items)
        if (item.GetFieldName().Equals(strField, FALSE))
            return &item;
    return nullptr;
}

// Hands the status back unchanged, so a failing step can log and return in one statement.
STATUS Traced(const char* pszWhat, STATUS status) {
    vhTrace(CVH_CM_CONFIG, DBG_ERROR, "CVH_CM_Config::Copy: %s (0x%X)", pszWhat, status);
    return status;
}

} // namespace

// On failure the items taken so far stay in the document; the constructor erases them before it
// throws, while after operator= they remain until the next Erase.
STATUS CVH_CM_Config::Copy(CVH_UT_Note& rNote, const CVH_UT_String& strFilter) {
    CVH_UT_TraceScope trace(CVH_CM_CONFIG, "CVH_CM_Config::Copy");
    Erase();

    char szCanonical[MAXPATH] = {};
    char szExpanded[MAXPATH] = {};
    if (STATUS status = NSFDbPathGet(rNote.GetDbHandle(), szCanonical, szExpanded); status != NOERROR)
        return Traced("no database path", status);
    m_strName = vhStringFromLMBCS(szExpanded, DWORD(std::strlen(szExpanded)));
    m_NoteID = rNote.GetNoteID();
    m_UNID = rNote.GetUNID();

    CVH_UT_Item formItem;
    if (STATUS status = rNote.GetItem(CVH_UT_String("Form"), formItem, VH_ITEMS_TEXT); status != NOERROR)
        return Traced("no form", status);
    const CVH_UT_String strForm = formItem.GetText(0);

    CVH_UT_Note serverNote;
    std::vector<CVH_UT_Item> serverEmpty;
    // These steps run for any form once server values are wanted, so a missing view or server
    // document fails the copy even for a form that has no overrides.
    if (m_bServerValues) {
        CVH_UT_String strServer;
        // A name that is not hierarchical goes back without a trace entry; other failures are
        // traced.
        if (STATUS status = ServerCommonName(&strServer); status != NOERROR)
            return status == VHERR_NOT_HIERARCHICAL ? status : Traced("no server name", status);
        CVH_UT_ViewFolder view;
        NOTEID ServerNoteID = 0;
        if (STATUS status = view.Open(rNote.GetDbHandle(), CVH_UT_String("(ServerSpecific)"), 0);
            status != NOERROR)
            return Traced("no view (ServerSpecific)", status);
        if (STATUS status = view.FindDoc(strServer, &ServerNoteID); status != NOERROR)
            return Traced("no server-specific document", status);
        if (STATUS status = serverNote.Open(rNote.GetDbHandle(), ServerNoteID, 0); status != NOERROR)
            return Traced("server-specific document does not open", status);
        if (STATUS status = serverNote.LoadItems(VH_ITEMS_ALL, CVH_UT_String()); status != NOERROR)
            return Traced("server-specific items do not load", status);
        // The empty fields are gathered separately so that an empty server value can still
        // override a filled one of the note.
        serverEmpty = EmptyTextItems(serverNote.GetNoteHandle());
    }
    const BOOL bOverlayOA = m_bServerValues && strForm == "OASConfig";
    const BOOL bOverlayOD = m_bServerValues && strForm == "ODSConfig";

    // One item of the note, or of the server-specific document where that overrides it.
    auto take = [&](const CVH_UT_Item* pItem, ItemKind eKind) -> STATUS {
        // The name comes from the note's item before any swap, so the note alone decides which
        // fields the document has. A field found only in the server document is not added.
        const CVH_UT_String strField = pItem->GetFieldName();
        if (!FormTakes(strForm, strField, eKind))
            return NOERROR;
        // An empty filter takes everything. Otherwise the field name is searched for inside the
        // filter text, so the filter can name several fields in one string.
        if (!strFilter.IsEmpty() && strFilter.Find(strField) < 0)
            return NOERROR;
        const CVH_UT_String strPrefix = strField.GetLength() >= 3 ? strField.Left(3) : strField;
        // Declared outside the branch because pItem may point to it until the CVH_CM_Item has been
        // built.
        CVH_UT_Item serverItem;
        // Time fields keep the note's own value even on a form with overrides.
        if (eKind != KIND_TIME &&
            ((bOverlayOA && strPrefix == "OA_") || (bOverlayOD && strPrefix == "OD_"))) {
            // A loaded server item comes first, then an empty one; if the server document has
            // neither, the note's item stays.
            if (serverNote.GetItem(strField, serverItem, VH_ITEMS_ANY) == NOERROR)
                pItem = &serverItem;
            else if (const CVH_UT_Item* pEmpty = FindByName(serverEmpty, strField))
                pItem = pEmpty;
        }
        auto* pConfigItem = new (std::nothrow) CVH_CM_Item(*pItem);
        if (pConfigItem == nullptr)
            return Traced("out of memory", ERR_MEMORY);
        // The document owns the item only after a successful append, so on failure it is deleted
        // here.
        if (CVH_CM_Config::AppendItem(pConfigItem) != NOERROR) {
            delete pConfigItem;
            return Traced("out of memory", ERR_MEMORY);
        }
        return NOERROR;
    };
    struct Kind {
        CVH_UT_Item** ppItems;
        WORD wCount;
        ItemKind eKind;
    };
    const Kind kinds[] = {{rNote.m_pTextFields, rNote.m_numTextFields, KIND_TEXT},
                          {rNote.m_pNumberFields, rNote.m_numNumberFields, KIND_NUMBER},
                          {rNote.m_pTimeFields, rNote.m_numTimeFields, KIND_TIME}};
    for (const Kind& kind : kinds)
        for (WORD i = 0; i < kind.wCount; ++i)
            if (STATUS status = take(kind.ppItems[i], kind.eKind); status != NOERROR)
                return status;
    // These go through take as well, so a field left empty in the note can still receive the
    // server's value. The temporary vector lives until the loop ends, which keeps the pointers to
    // its elements valid.
    for (const CVH_UT_Item& item : EmptyTextItems(rNote.GetNoteHandle()))
        if (STATUS status = take(&item, KIND_TEXT); status != NOERROR)
            return status;
    // A filter or form rule that lets nothing through counts as a failure, so a successful copy
    // has at least one item.
    if (m_wItemCount == 0)
        return Traced("no item taken", VHERR_ITEM_NOT_FOUND);
    return NOERROR;
}
