// LinkPane.so's entry points: the control, its font object and its link enumerator.
#include "outbreak/linkpane/LpEnumLink.h"
#include "outbreak/linkpane/LpFontObject.h"
#include "LpLinkPane.h"
#include "LpPropPage.h"
#include "outbreak/linkpane/LpServer.h"

#define LP_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

const char* const kTypeLib = "{9EB606F7-8068-11D3-9934-0000E8D86C37}";

struct Class {
    LpClassKeys keys;
    bool programmable;
};

std::vector<Class> Classes() {
    auto keys = [](const CLSID& id, const char* name, const char* progId, const char* alone) {
        return LpClassKeys{id, name, progId, alone, nullptr, kTypeLib};
    };
    return {{keys(CLSID_EWzLinkPane, "EWzLinkPane Class", "LinkPane.EWzLinkPane.1", "LinkPane.EWzLinkPane"),
             true},
            {keys(CLSID_EWzFont, "EWzFont Class", "LinkPane.EWzFont.1", "LinkPane.EWzFont"), true},
            {keys(CLSID_EWzPropPage, "EWzPropPage Class", "LinkPane.EWzPropPage.1", "LinkPane.EWzPropPage"),
             true},
            {keys(CLSID_EnumLink, "EnumLink Class", "LinkPane.EnumLink.1", "LinkPane.EnumLink"), false}};
}

} // namespace

LP_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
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
    return S_FALSE;
}

LP_EXPORT HRESULT DllRegisterServer() {
    std::string path = LpModulePath(reinterpret_cast<void*>(&DllRegisterServer));
    for (Class& c : Classes()) {
        std::string own = LpGuidText(c.keys.clsid);
        c.keys.progIdClsid = own.c_str();
        HRESULT hr = LpRegisterClass(c.keys, path);
        if (SUCCEEDED(hr) && c.programmable)
            hr = LpSetClassValue(c.keys.clsid, "Programmable", nullptr, "");
        if (FAILED(hr))
            return hr;
    }
    const CLSID& pane = CLSID_EWzLinkPane;
    HRESULT hr = S_OK;
    for (const char* key : {"Control", "Insertable"})
        if (FAILED(hr = LpSetClassValue(pane, key, nullptr, "")))
            return hr;
    if (FAILED(hr = LpSetClassValue(pane, "ToolboxBitmap32", nullptr, path + ", 101")) ||
        FAILED(hr = LpSetClassValue(pane, "MiscStatus", nullptr, "0")) ||
        FAILED(hr = LpSetClassValue(pane, "MiscStatus\\1", nullptr, "131473")) ||
        FAILED(hr = LpSetClassValue(pane, "Version", nullptr, "1.0")))
        return hr;
    return S_OK;
}

LP_EXPORT HRESULT DllUnregisterServer() {
    for (const Class& c : Classes())
        LpUnregisterClass(c.keys);
    return S_OK;
}
