// Recording and reading back the installed engine's versions.
#include "CVH_UT_EngineVersion.h"

#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include "avengine/CVH_UT_Corvane.h"
#include "avengine/CVH_UT_EnginePath.h"
#include "base/diag/CVH_UT_MsgString.h"
#include "base/diag/CVH_UT_TraceScope.h"
#include "codes/VH_Codes.h"

namespace {

// 4321 gives 4.3.21, 4005 gives 4.0.05.
CVH_UT_String DATVersionText(DWORD dwDATVersion) {
    // The largest 32-bit number gives "4294967.2.95", well within the buffer. The two-digit
    // padding of the last part keeps the digits intact when RemoveDots joins them again.
    char szText[40];
    std::snprintf(szText, sizeof szText, "%u.%1u.%02u", dwDATVersion / 1000, dwDATVersion % 1000 / 100,
                  dwDATVersion % 100);
    return CVH_UT_String(szText);
}

CVH_UT_String NumberText(DWORD dwNumber) {
    char szText[16];
    std::snprintf(szText, sizeof szText, "%u", dwNumber);
    return CVH_UT_String(szText);
}

// The first text value of a text item of the document; FALSE when there is none.
BOOL GetText(CVH_CM_Config& config, const char* pszName, CVH_UT_String* pstrValue) {
    // The output is assigned only after every test has passed, so a caller's earlier value
    // survives an absent item, one of another type or one without values.
    CVH_CM_Item* pItem = nullptr;
    if (config.GetItem(CVH_UT_String(pszName), &pItem) != NOERROR || pItem == nullptr)
        return FALSE;
    if ((pItem->GetType() != CM_ITEM_TEXT && pItem->GetType() != CM_ITEM_TEXTLIST) || pItem->GetCount() == 0)
        return FALSE;
    const CVH_UT_String* pValue = pItem->GetTextValue(0);
    if (pValue == nullptr)
        return FALSE;
    *pstrValue = *pValue;
    return TRUE;
}

} // namespace

// The work has two stages: the engine is loaded and its values are copied into local strings, then
// the client is asked to record them. A failure in the first stage returns before any request is
// made.
STATUS CVH_UT_EngineVersion::UpdateVersions(CVH_CM_AUInterface* pInterface) {
    CVH_UT_TraceScope trace(CVH_UT_CORVANE, "CVH_UT_EngineVersion::UpdateVersions");
    if (pInterface == nullptr)
        return VHERR_MISSING_ARGUMENT;
    try {
        CVH_UT_String strLibrary;
        if (!GetEngineLibraryPath(&strLibrary))
            return VHERR_NO_ENGINE_PATH;

        // The list is filled by Initialise but sent after the engine is gone, so it is owned out
        // here. The DWORD thrown when it cannot be allocated passes the handler below, which
        // catches only std::bad_alloc.
        std::unique_ptr<CVH_UT_String> pstrNames(new (std::nothrow) CVH_UT_String());
        if (!pstrNames)
            throw static_cast<DWORD>(VHERR_EV_NO_MEMORY);
        CVH_UT_String strEngineVersion, strDATVersion, strExtraCount;
        {
            // This scope ends the engine's life before the first request, so the engine is not
            // kept loaded while the client works. The values must be read before Unload.
            CVH_UT_Corvane engine;
            if (!engine.Initialise(strLibrary, nullptr, pstrNames.get())) {
                engine.Unload();
                return VHERR_ENGINE_INIT;
            }
            strEngineVersion = engine.GetEngineVersion();
            strDATVersion = DATVersionText(engine.GetDatVersion());
            strExtraCount = NumberText(engine.GetExtraVirusCount());
            engine.Unload();
        }

        // Every version is offered even when one is refused, so that as much as possible is
        // recorded; the first refusal is the result.  An empty text is not sent: the client
        // refuses it by throwing.
        using Request = STATUS (CVH_CM_AUInterface::*)(const CVH_UT_String&);
        // The table's order is the order of the requests and so decides which refusal counts as
        // the first. It holds pointers to the strings above, which must outlive the loop.
        const std::pair<Request, const CVH_UT_String*> requests[] = {
            {&CVH_CM_AUInterface::SetEngineVersion, &strEngineVersion},
            {&CVH_CM_AUInterface::SetDATVersion, &strDATVersion},
            {&CVH_CM_AUInterface::SetExtraDATViruses, &strExtraCount},
            {&CVH_CM_AUInterface::SetExtraDATVirusList, pstrNames.get()},
        };
        STATUS result = NOERROR;
        for (const auto& [request, pstrText] : requests) {
            if (pstrText->IsEmpty())
                continue;
            // An exception from the client leaves the loop here, so the remaining requests are not
            // made, unlike after a returned status.
            const STATUS status = (pInterface->*request)(*pstrText);
            if (status != NOERROR) {
                vhTraceStatus(CVH_UT_CORVANE, status);
                if (result == NOERROR)
                    result = status;
            }
        }
        return result;
    } catch (const std::bad_alloc&) {
        // Allocation failures in the strings thus reach the caller as the same DWORD as a failed
        // allocation of the list.
        throw static_cast<DWORD>(VHERR_EV_NO_MEMORY);
    }
}

STATUS CVH_UT_EngineVersion::GetRecordedVersions(CVH_CM_Interface* pInterface,
                                                 CVH_UT_String* pstrEngineVersion,
                                                 CVH_UT_String* pstrDATVersion, DWORD* pdwRescanQuarantine) {
    CVH_UT_TraceScope trace(CVH_UT_CORVANE, "CVH_UT_EngineVersion::GetRecordedVersions");
    // Cleared before the arguments are checked, so the flag reads 0 after every failure as long as
    // its pointer was given.
    if (pdwRescanQuarantine != nullptr)
        *pdwRescanQuarantine = 0;
    if (pInterface == nullptr || pstrEngineVersion == nullptr || pstrDATVersion == nullptr ||
        pdwRescanQuarantine == nullptr)
        return VHERR_MISSING_ARGUMENT;

    CVH_CM_Config config;
    // The manager's own status goes only to the trace; the caller gets one fixed code for any
    // failure to read the document.
    if (STATUS status = pInterface->GetServerSpecificConfig(&config); status != NOERROR) {
        vhTraceStatus(CVH_UT_CORVANE, status);
        return VHERR_EV_NO_SERVER_CONFIG;
    }
    // One string serves all three items. That works because it is used only when GetText returned
    // TRUE, so a value left from the item before is never taken for the next.
    CVH_UT_String strValue;
    if (GetText(config, VH_ITEM_CURRENT_ENGINE_VERSION, &strValue))
        RemoveDots(strValue, pstrEngineVersion);
    if (GetText(config, VH_ITEM_CURRENT_DAT_VERSION, &strValue))
        RemoveDots(strValue, pstrDATVersion);
    // The comparison is with the whole text: "1" sets the flag, while "01" or a missing item
    // leaves it 0.
    if (GetText(config, VH_ITEM_QUARANTINE_RESCAN, &strValue) && strValue == "1")
        *pdwRescanQuarantine = 1;
    return NOERROR;
}

// "4.3.21" gives "4321" and "4.0.05" gives "4005", which undoes DATVersionText for numbers from
// 1000 up; 321 was written as "0.3.21" and comes back as "0321".
void CVH_UT_EngineVersion::RemoveDots(const CVH_UT_String& strVersion, CVH_UT_String* pstrResult) {
    if (pstrResult == nullptr)
        return;
    // The result is collected in a separate text and assigned at the end, so the source is not
    // changed while pwsz still points into it, even if both arguments are the same string.
    const WCHAR* pwsz = strVersion.GetWide();
    std::u16string text;
    for (UINT i = 0; i < strVersion.GetLength(); ++i)
        if (pwsz[i] != u'.')
            text.push_back(pwsz[i]);
    *pstrResult = CVH_UT_String(text.c_str());
}
