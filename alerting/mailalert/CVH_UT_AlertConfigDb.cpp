// Reads alert and server-specific configuration documents of this server out of the configuration
// database through the database, view and note wrappers.
#include "CVH_UT_AlertConfigDb.h"

#include "notesrt/nstatus.h"
#include "base/store/CVH_UT_Db.h"
#include "base/store/CVH_UT_Item.h"
#include "base/store/CVH_UT_Note.h"
#include "base/diag/CVH_UT_Session.h"
#include "base/store/CVH_UT_ViewFolder.h"

namespace {

// Finds one configuration document of this server by walking a database view. Each public getter
// fills a Match with its criteria and hands it to FindDocument, which opens the database and view
// and lets Match::Visit test one note after another. The first note that passes all tests is
// copied into the caller's document and ends the walk. The caller's document is changed only on
// such a match.
constexpr const char EA_VIEW[] = "(EmailAlerts)";
constexpr const char CM_VIEW[] = "(AllForCM)";
constexpr const char SERVER_SPECIFIC_FORM[] = "VHXConfig";
// Stops the view walk once the document is found; never leaves this file.
constexpr STATUS WALK_FOUND = 1;

// The first value of an item as text; empty when the note has no such item.
CVH_UT_String FirstText(CVH_UT_Note& note, const char* pszName) {
    CVH_UT_Item item;
    if (note.GetItem(CVH_UT_String(pszName), item, VH_ITEMS_ANY) != NOERROR || item.GetNumEntries() == 0)
        return CVH_UT_String();
    return item.GetText(0);
}

// A name that can't be abbreviated is used as it stands, so the comparison of servers still has a
// text to work with.
CVH_UT_String Abbreviated(const CVH_UT_String& strName) {
    CVH_UT_String strShort;
    if (CVH_UT_Session::AbbreviateName(strName, &strShort) != NOERROR)
        return strName;
    return strShort;
}

// Configuration documents carry their fields without the form's prefix; "AS_" and "US_" stay.
CVH_UT_String ConfigItemName(const CVH_UT_String& strName) {
    static const char* const prefixes[] = {"OA_", "OD_", "SS_", "AU_", "EA_", "CR_"};
    // Only a name longer than its prefix is cut: "EA_ServerName" becomes "ServerName", while a
    // bare "EA_" stays, since cutting it would leave an empty name.
    if (strName.GetLength() > 3)
        for (const char* pszPrefix : prefixes)
            if (strName.Left(3) == pszPrefix)
                return strName.Mid(3);
    return strName;
}

// Text, number and time fields are copied in this order, and SetItem replaces. Fields whose names
// become equal without their prefix, such as "EA_Key" and "CR_Key", therefore end as one item
// holding the values of the last one copied.
void CopyItems(CVH_UT_Note& note, CVH_UT_AlertConfig* pConfig) {
    struct Array {
        CVH_UT_Item** ppItems;
        WORD wCount;
    } arrays[] = {{note.m_pTextFields, note.m_numTextFields},
                  {note.m_pNumberFields, note.m_numNumberFields},
                  {note.m_pTimeFields, note.m_numTimeFields}};
    pConfig->Clear();
    for (const Array& array : arrays)
        for (WORD i = 0; i < array.wCount; ++i) {
            const CVH_UT_Item* pItem = array.ppItems[i];
            std::vector<CVH_UT_String> values;
            for (WORD e = 0; e < pItem->GetNumEntries(); ++e)
                values.push_back(pItem->GetText(e));
            pConfig->SetItem(ConfigItemName(pItem->GetFieldName()), std::move(values));
        }
}

} // namespace

// Criteria and target of one search, passed through the view walk as its untyped context. The
// three item and form pointers have no initial value: a getter must set each of them, to NULL
// where the test is not wanted, before FindDocument is called. FindDocument fills in the handle,
// server and target itself.
struct CVH_UT_AlertConfigDb::Match {
    DBHANDLE hDb = NULLHANDLE;
    CVH_UT_String strServer;   // abbreviated
    const char* pszServerItem; // the item naming the document's server
    const char* pszForm;       // the form required, or NULL
    const char* pszKeyItem;    // the item holding the key, or NULL
    DWORD dwKey = 0;
    CVH_UT_AlertConfig* pConfig = nullptr;

    // NOERROR means "not this one, go on"; any other value ends the walk. A note that can't be
    // opened or loaded therefore ends the search with its own failure.
    static STATUS Visit(NOTEID NoteID, void* pContext) {
        Match& m = *static_cast<Match*>(pContext);
        CVH_UT_Note note;
        STATUS status = note.Open(m.hDb, NoteID, 0);
        if (status == NOERROR)
            status = note.LoadItems(VH_ITEMS_ALL, CVH_UT_String());
        if (status != NOERROR)
            return status;
        if (m.pszForm && FirstText(note, "Form") != m.pszForm)
            return NOERROR;
        // The configuration manager keeps the low 16 bits of an alert key.
        if (m.pszKeyItem && (ParseKey(FirstText(note, m.pszKeyItem)) & 0xFFFF) != (m.dwKey & 0xFFFF))
            return NOERROR;
        // Both sides are abbreviated first, so "CN=Mail1/O=Org" in the document matches a server
        // known as "Mail1/Org".
        if (!Abbreviated(FirstText(note, m.pszServerItem)).Equals(m.strServer, FALSE))
            return NOERROR;
        CopyItems(note, m.pConfig);
        return WALK_FOUND;
    }
};

CVH_UT_AlertConfigDb::CVH_UT_AlertConfigDb(const CVH_UT_String& strDbPath, const CVH_UT_String& strServerName)
    : m_strDbPath(strDbPath), m_strServerName(Abbreviated(strServerName)) {}

DWORD CVH_UT_AlertConfigDb::ParseKey(const CVH_UT_String& strKey) {
    UINT i = 0;
    while (i < strKey.GetLength() && strKey.GetAt(i).IsType(VH_CHAR_SPACE))
        ++i;
    DWORD dwKey = 0;
    for (; i < strKey.GetLength(); ++i) {
        WCHAR ch = strKey.GetAt(i);
        if (ch < u'0' || ch > u'9')
            break;
        // A long number wraps at 32 bits: "4294967297" gives 1. The low 16 bits, which Visit
        // compares, stay right even then, because 65536 divides the wrap value.
        dwKey = dwKey * 10 + static_cast<DWORD>(ch - u'0');
    }
    return dwKey;
}

STATUS CVH_UT_AlertConfigDb::FindDocument(const char* pszView, Match& match, CVH_UT_AlertConfig* pConfig) {
    if (!pConfig)
        return ERR_BAD_PARAM;
    CVH_UT_Db db;
    STATUS status = db.Open(m_strDbPath);
    if (status != NOERROR)
        return status;
    CVH_UT_ViewFolder view;
    status = db.GetViewFolder(CVH_UT_String(pszView), view, 0);
    if (status == NOERROR) {
        // The handle is borrowed from db, so the walk has to finish before db.Close().
        match.hDb = db.GetDbHandle();
        match.strServer = m_strServerName;
        match.pConfig = pConfig;
        status = view.GetNextConfig(&Match::Visit, &match);
        // A walk that ends with NOERROR has seen every note without a match, hence ERR_NOT_FOUND.
        // WALK_FOUND becomes success here, and other failures pass through.
        status = status == WALK_FOUND ? NOERROR : status == NOERROR ? ERR_NOT_FOUND : status;
        view.Close();
    }
    db.Close();
    return status;
}

STATUS CVH_UT_AlertConfigDb::GetAlertConfig(const CVH_UT_String& strKey, CVH_UT_AlertConfig* pConfig) {
    Match match;
    match.pszServerItem = "EA_ServerName";
    match.pszForm = nullptr;
    match.pszKeyItem = "EA_Key";
    // Visit compares only the low 16 bits, so "65541" finds the document with key 5.
    match.dwKey = ParseKey(strKey);
    return FindDocument(EA_VIEW, match, pConfig);
}

STATUS CVH_UT_AlertConfigDb::GetServerSpecificConfig(CVH_UT_AlertConfig* pConfig) {
    Match match;
    match.pszServerItem = "SS_ServerName";
    // No key takes part here: the first document of this form that names this server is the
    // result.
    match.pszForm = SERVER_SPECIFIC_FORM;
    match.pszKeyItem = nullptr;
    return FindDocument(CM_VIEW, match, pConfig);
}
