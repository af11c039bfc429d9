// Selecting a batch of unprocessed log documents.
#include "CVH_RP_LogSearch.h"

#include "base/text/CVH_UT_FormulaText.h"
#include "notesrt/notesrt.h"
#include "codes/VH_Codes.h"

namespace {

// Builds a formula for one server's unprocessed log documents, runs it as a database search and
// hands back the note ids it finds. The search callback gathers matches in an ID table, which is
// copied to the caller's vector only after the search has ended. Stop test and batch limit reach
// the callback through SearchContext. Either one ends the search early with a nonzero status, and
// CollectUnprocessedUntil then tells a full batch from a failure.
constexpr const char kUnprocessedItem[] = "UnprocessedRecord";

const char* ServerItem(WORD wProduct) {
    return wProduct == 1 ? "LogServer" : "LG_ServerName";
}

CVH_UT_String ServerSelection(WORD wProduct, const CVH_UT_String& strServer) {
    // The name sits inside a formula string literal, so it is quoted first. Product 2 with server
    // Mail01 gives LG_ServerName="Mail01".
    return CVH_UT_String(ServerItem(wProduct)) + "=\"" + vhQuoteFormulaText(strServer) + "\"";
}

struct SearchContext {
    DHANDLE hTable;
    WORD wBatchSize;
    const std::function<bool()>* pShouldStop;
    WORD wMatches = 0;
};

STATUS CollectRecord(void* pParameter, SEARCH_MATCH* pMatch, ITEM_TABLE*) {
    auto* pContext = static_cast<SearchContext*>(pParameter);
    // Asked before the match test, so a stop also takes effect while the search passes documents
    // that do not match. An empty function is skipped, since calling one throws.
    if (*pContext->pShouldStop && (*pContext->pShouldStop)())
        return VHERR_RP_STOPPING;
    if (!(pMatch->SERetFlags & SE_FMATCH))
        return NOERROR;
    STATUS status = IDInsert(pContext->hTable, pMatch->ID.NoteID, nullptr);
    if (status != NOERROR)
        return status;
    // Counted after the insert, so the document that fills the batch is in the table. With a size
    // of 2 the first match returns 0 and the second RP_BATCH_FULL.
    return ++pContext->wMatches >= pContext->wBatchSize ? RP_BATCH_FULL : NOERROR;
}

STATUS Compile(const CVH_UT_String& strFormula, FORMULAHANDLE* phFormula) {
    CVH_UT_String strText(strFormula);
    const char* pszText = strText.GetLMBCS();
    return NSFFormulaCompile(nullptr, 0, pszText, strText.GetLMBCSLength(), phFormula, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr);
}

STATUS AppendId(void* pParameter, DWORD id) {
    static_cast<std::vector<NOTEID>*>(pParameter)->push_back(id);
    return NOERROR;
}

} // namespace

CVH_UT_String BuildLogSelection(WORD wProduct, const CVH_UT_String& strServer) {
    return CVH_UT_String("SELECT @IsAvailable(") + kUnprocessedItem + ") & " +
           ServerSelection(wProduct, strServer);
}

STATUS CollectUnprocessed(DBHANDLE hDb, WORD wProduct, const CVH_UT_String& strServer, WORD wBatchSize,
                          const BOOL* pbStop, std::vector<NOTEID>* pIds) {
    return CollectUnprocessedUntil(
        hDb, wProduct, strServer, wBatchSize, [pbStop] { return pbStop && *pbStop; }, pIds);
}

STATUS CollectUnprocessedUntil(DBHANDLE hDb, WORD wProduct, const CVH_UT_String& strServer, WORD wBatchSize,
                               const std::function<bool()>& shouldStop, std::vector<NOTEID>* pIds) {
    // Cleared before anything can fail, so the caller never sees ids of an earlier batch.
    pIds->clear();
    FORMULAHANDLE hFormula = NULLHANDLE;
    STATUS status = Compile(BuildLogSelection(wProduct, strServer), &hFormula);
    if (status != NOERROR)
        return status;
    DHANDLE hTable = NULLHANDLE;
    if ((status = IDCreateTable(sizeof(NOTEID), &hTable)) != NOERROR) {
        OSMemFree(hFormula);
        return status;
    }
    SearchContext context{hTable, wBatchSize, &shouldStop};
    status =
        NSFSearch(hDb, hFormula, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, CollectRecord, &context, nullptr);
    // A full batch counts as success: the result of IDEnumerate replaces RP_BATCH_FULL. After a
    // stop or a failure the vector stays empty and the status passes through.
    if (status == NOERROR || status == RP_BATCH_FULL)
        status = IDEnumerate(hTable, AppendId, pIds);
    IDDestroyTable(hTable);
    OSMemFree(hFormula);
    return status;
}
