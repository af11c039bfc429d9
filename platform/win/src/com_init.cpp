// Apartment initialisation, process security and ProgIDs.
#include "com_apartment.h"
#include "com_proxy.h"
#include "com_registry.h"
#include "winrt/objbase.h"
#include "winrt/registry.h"

#include "file_text.h"

namespace {

using winrt::com::Model;

// Tracks how often a thread has initialised COM and in which model, sets the process's
// authentication level, and translates between ProgIDs and class ids through the classes registry.
// The initialisers share Initialise, and CoUninitialize undoes one of them at a time. Model and
// count are kept per thread, so the calls must be paired on the same thread.
HRESULT Initialise(Model model) {
    Model current = winrt::com::CurrentModel();
    int count = winrt::com::CurrentInitCount();
    // Refused before the count changes, so a failed call must not be matched by CoUninitialize.
    if (current != Model::None && current != model)
        return RPC_E_CHANGED_MODE;
    winrt::com::SetCurrentModel(model, count + 1);
    if (model == Model::Apartment)
        winrt::com::CurrentQueue(); // the apartment's queue exists from now on
    // S_FALSE is a success too: that call was counted and needs its own CoUninitialize.
    return count == 0 ? S_OK : S_FALSE;
}

} // namespace

HRESULT CoInitializeEx(void*, DWORD model) {
    return Initialise((model & COINIT_APARTMENTTHREADED) ? Model::Apartment : Model::Multithreaded);
}

HRESULT CoInitialize(void*) {
    return Initialise(Model::Apartment);
}

void CoUninitialize(void) {
    int count = winrt::com::CurrentInitCount();
    if (count <= 0)
        return;
    // After two initialisations the first call leaves the model with count 1, and the second
    // returns it to None. The thread's queue stays until the thread ends.
    winrt::com::SetCurrentModel(count == 1 ? Model::None : winrt::com::CurrentModel(), count - 1);
}

HRESULT OleInitialize(void*) {
    return Initialise(Model::Apartment);
}

void OleUninitialize(void) {
    CoUninitialize();
}

HRESULT CoInitializeSecurity(void*, LONG, void*, void*, DWORD authnLevel, DWORD, void*, DWORD, void*) {
    if (authnLevel > RPC_C_AUTHN_LEVEL_PKT_PRIVACY)
        return E_INVALIDARG;
    // The level can be set only until the runtime reports it as fixed.
    if (winrt::com::SecurityFixed())
        return RPC_E_TOO_LATE;
    winrt::com::SetAuthenticationLevel(authnLevel);
    return S_OK;
}

HRESULT CLSIDFromProgID(LPCOLESTR progId, CLSID* clsid) {
    if (!progId || !clsid)
        return E_INVALIDARG;
    std::string name = winrt::text::ToUtf8(progId);
    std::string text;
    // A ProgID is a name, never a path into another part of the classes tree.
    if (name.empty() || name.find('\\') != std::string::npos ||
        !winrt::com::ClassesDefault(name + "\\CLSID", &text))
        return CO_E_CLASSSTRING;
    return CLSIDFromString(winrt::text::ToUtf16(text).c_str(), clsid);
}

HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* progId) {
    if (!progId)
        return E_INVALIDARG;
    *progId = nullptr;
    WCHAR guid[40];
    StringFromGUID2(clsid, guid, 40);
    std::string text;
    if (!winrt::com::ClassesDefault("CLSID\\" + winrt::text::ToUtf8(guid) + "\\ProgID", &text))
        return REGDB_E_CLASSNOTREG;
    std::u16string wide = winrt::text::ToUtf16(text);
    *progId = static_cast<LPOLESTR>(CoTaskMemAlloc((wide.size() + 1) * sizeof(OLECHAR)));
    if (!*progId)
        return E_OUTOFMEMORY;
    // copy() writes no terminating zero, hence the extra character allocated above and the line
    // below.
    wide.copy(*progId, wide.size());
    (*progId)[wide.size()] = 0;
    return S_OK;
}
