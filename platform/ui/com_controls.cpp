// A control that cannot be made fails the whole dialog, as a dialog without it would not work.
#include "ui/com_controls.h"
#include "ui/widget_host.h"
#include "winrt/winuser.h"
#include "winrt/ocidl.h"

#include <QVariant>
#include <cstdio>
#include <string>

namespace talvexui {
namespace {

// MakeComControl stores the object under this name and ComControlObject reads it back, so both
// must use the same one.
const char kObjectProperty[] = "talvexComObject";

void Report(const std::u16string& classId, const char* what, HRESULT hr) {
    char text[160];
    std::snprintf(text, sizeof text, "COM control %s: %s (0x%08X)\n",
                  QString::fromStdU16String(classId).toUtf8().constData(), what, static_cast<unsigned>(hr));
    OutputDebugStringA(text);
}

// Brings a new object into its first state: Load with data, InitNew without. An object without
// IPersistStreamInit is fine as long as there is no data for it.
HRESULT LoadOrInit(IUnknown* object, const std::vector<uint8_t>& data) {
    IPersistStreamInit* persist = nullptr;
    if (FAILED(object->QueryInterface(IID_IPersistStreamInit, reinterpret_cast<void**>(&persist))))
        return data.empty() ? S_OK : E_NOINTERFACE; // a stream for an object that cannot read one
    HRESULT hr = S_OK;
    if (data.empty()) {
        hr = persist->InitNew();
    } else {
        IStream* stream = nullptr;
        // TRUE lets the stream free its memory with its last Release.
        hr = CreateStreamOnHGlobal(nullptr, TRUE, &stream);
        ULONG written = 0;
        LARGE_INTEGER start{};
        if (SUCCEEDED(hr))
            hr = stream->Write(data.data(), static_cast<ULONG>(data.size()), &written);
        // Writing leaves the position at the end, where Load would find nothing to read.
        if (SUCCEEDED(hr))
            hr = stream->Seek(start, STREAM_SEEK_SET, nullptr);
        if (SUCCEEDED(hr))
            hr = persist->Load(stream);
        if (stream)
            stream->Release();
    }
    persist->Release();
    return hr;
}

} // namespace

// Checks only the form: 32 hex digits, 4 hyphens and 2 braces make 38 characters. Whether the text
// between is a class id is left to CLSIDFromString.
bool IsComControlClass(const std::u16string& className) {
    return className.size() == 38 && className.front() == u'{' && className.back() == u'}';
}

// Holds one reference to the object from its creation on. Each failure after that releases it, and
// success hands it over to the widget.
QWidget* MakeComControl(const std::u16string& classId, const std::vector<uint8_t>& data, QWidget* parent) {
    CLSID clsid{};
    HRESULT hr = CLSIDFromString(classId.c_str(), &clsid);
    if (FAILED(hr)) {
        Report(classId, "not a class id", hr);
        return nullptr;
    }
    IUnknown* object = nullptr;
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                          reinterpret_cast<void**>(&object));
    if (FAILED(hr)) {
        Report(classId, "cannot be created", hr);
        return nullptr;
    }
    if (FAILED(hr = LoadOrInit(object, data))) {
        Report(classId, "its settings do not load", hr);
        object->Release();
        return nullptr;
    }
    ITalvexWidgetHost* host = nullptr;
    QWidget* widget = nullptr;
    if (SUCCEEDED(hr = object->QueryInterface(IID_ITalvexWidgetHost, reinterpret_cast<void**>(&host)))) {
        hr = host->CreateWidget(parent, &widget);
        host->Release();
    }
    if (FAILED(hr) || !widget) {
        // A host may report success and still give no widget; E_FAIL then stands in for its
        // success code.
        Report(classId, "makes no window", FAILED(hr) ? hr : E_FAIL);
        object->Release();
        return nullptr;
    }
    widget->setProperty(kObjectProperty, QVariant::fromValue(static_cast<void*>(object)));
    // Gives back the reference from the creation when the widget goes, so a pointer from
    // ComControlObject must not be used after that.
    QObject::connect(widget, &QObject::destroyed, [object] { object->Release(); });
    return widget;
}

// Finds the widget by its object name, which must be the id in decimal. A widget without the
// property gives null too.
IUnknown* ComControlObject(QWidget* dialog, int id) {
    QWidget* widget = dialog->findChild<QWidget*>(QString::number(id));
    return widget ? static_cast<IUnknown*>(widget->property(kObjectProperty).value<void*>()) : nullptr;
}

} // namespace talvexui
