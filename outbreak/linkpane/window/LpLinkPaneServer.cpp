// LinkPane.so's entry points: the control, its font object and its link enumerator.
#include "outbreak/linkpane/LpEnumLink.h"
#include "outbreak/linkpane/LpFontObject.h"
#include "LpLinkPane.h"
#include "LpPropPage.h"
#include "outbreak/linkpane/LpRegistryScript.h"
#include "outbreak/linkpane/LpServer.h"

// Connects the COM loader with the classes of this library. A request for a class goes to one of
// four static factories, chosen by class ID, and the factory answers for the interface asked.
// Registration runs one script for each class, while unregistration works from a table of the same
// classes, so a new class has to be added in all three places.
#define LP_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

const char* const kTypeLib = "{9EB606F7-8068-11D3-9934-0000E8D86C37}";

// The keys unregistration removes; registration writes them from the scripts.
std::vector<LpClassKeys> Classes() {
    // Fills in what the four entries share, so they differ only in class ID and names.
    auto keys = [](const CLSID& id, const char* name, const char* progId, const char* alone) {
        return LpClassKeys{id, name, progId, alone, nullptr, kTypeLib};
    };
    return {keys(CLSID_EWzLinkPane, "EWzLinkPane Class", "LinkPane.EWzLinkPane.1", "LinkPane.EWzLinkPane"),
            keys(CLSID_EWzFont, "EWzFont Class", "LinkPane.EWzFont.1", "LinkPane.EWzFont"),
            keys(CLSID_EWzPropPage, "EWzPropPage Class", "LinkPane.EWzPropPage.1", "LinkPane.EWzPropPage"),
            keys(CLSID_EnumLink, "EnumLink Class", "LinkPane.EnumLink.1", "LinkPane.EnumLink")};
}

} // namespace

LP_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
    // Static factories are built at the first call and last as long as the library, so none is
    // allocated for a request.
    static LpClassFactory<LpLinkPane> pane;
    static LpClassFactory<LpFontObject> font;
    static LpClassFactory<LpEnumLink> links;
    static LpClassFactory<LpPropPage> page;
    if (clsid == CLSID_EWzLinkPane)
        return pane.QueryInterface(iid, object);
    if (clsid == CLSID_EWzFont)
        return font.QueryInterface(iid, object);
    if (clsid == CLSID_EWzPropPage)
        return page.QueryInterface(iid, object);
    if (clsid == CLSID_EnumLink)
        return links.QueryInterface(iid, object);
    *object = nullptr;
    return CLASS_E_CLASSNOTAVAILABLE;
}

LP_EXPORT HRESULT DllCanUnloadNow() {
    // Refuses every request to unload, so the static factories and live objects keep their code.
    return S_FALSE;
}

// Stops at the first script that fails and returns its error; keys written by earlier scripts
// stay.
LP_EXPORT HRESULT DllRegisterServer() {
    // One registry script per class: the control, its font, its property page, its enumerator.
    for (unsigned script : {102u, 103u, 104u, 105u})
        if (HRESULT hr = LpRegisterFromResource(reinterpret_cast<void*>(&DllRegisterServer), script);
            FAILED(hr))
            return hr;
    return S_OK;
}

LP_EXPORT HRESULT DllUnregisterServer() {
    // Goes through the whole table and does not look at single results, so one failure does not
    // stop the rest.
    for (const LpClassKeys& c : Classes())
        LpUnregisterClass(c);
    return S_OK;
}
