/*
 * Wraps an LpLinkPane for a wizard dialog. The constructor registers the token pairs with their
 * classes, hands over the value table and puts the pane's widget where the template's control was.
 * The pane works on m_table through a pointer, so a slot added later is followed by another
 * HandOverTable(). Text goes in and out as BSTR copies that are freed here, while slot values
 * belong to the table until the destructor clears them.
 */
#include "RwLinkPane.h"
#include <algorithm>
#include <iterator>
#include "outbreak/linkpane/window/LpLinkPane.h"
#include "outbreak/linkpane/window/LpLinkWindow.h"
#include "outbreak/rulewizard/RwReaction.h"
#include "ui/resource_windows.h"

namespace rulewiz {
namespace {

BSTR Bstr(const std::u16string& text) {
    return SysAllocString(text.c_str());
}

} // namespace

RwLinkPane::RwLinkPane(QWidget* dialog, int id, const RwTokens& tokens) : m_pane(new LpLinkPane()) {
    m_pane->InitNew();
    // Index i pairs a class with tokens.Pair(i), so both must keep the same order.
    const std::u16string classes[] = {u"", u"", kThirdClass, kOfficeHoursClass, kEmailClass};
    for (size_t i = 0; i < 5; ++i) {
        BSTR open = Bstr(tokens.Pair(i).open), close = Bstr(tokens.Pair(i).close), classId = Bstr(classes[i]);
        m_pane->insertDemarcatorPair(open, close);
        m_pane->insertImplementorClassID(classId);
        for (BSTR s : {open, close, classId})
            SysFreeString(s);
    }
    HandOverTable();
    QWidget* place = talvexui::Control<QWidget>(dialog, id);
    m_pane->CreateWidget(place != nullptr ? place->parentWidget() : dialog, &m_widget);
    if (place != nullptr && m_widget != nullptr) {
        m_widget->setGeometry(place->geometry());
        m_widget->setObjectName(place->objectName());
        // The name moves to the new widget; left on both, a lookup by name could still find the
        // hidden one.
        place->setObjectName(QString());
        place->hide();
        m_widget->show();
    }
}

RwLinkPane::~RwLinkPane() {
    // The pane goes first, since it was given a pointer to the table cleared next.
    m_pane->Release();
    for (ImplementorDataSlot& slot : m_table.entries)
        VariantClear(&slot.value);
}

void RwLinkPane::HandOverTable() {
    VARIANT data;
    VariantInit(&data);
    data.vt = kLpTableVarType;
    data.byref = &m_table;
    m_pane->put_ControlData(data);
}

std::vector<LinkSlot> RwLinkPane::Slots() const {
    std::vector<LinkSlot> found;
    for (const ImplementorDataSlot& slot : m_table.entries) {
        LinkSlot s;
        s.classId = slot.classId;
        s.isText = slot.value.vt == VT_BSTR && slot.value.bstrVal != nullptr;
        if (s.isText)
            s.text = slot.value.bstrVal;
        found.push_back(s);
    }
    return found;
}

bool RwLinkPane::AddSlot(const std::u16string& classId, const std::u16string& text) {
    for (ImplementorDataSlot& slot : m_table.entries) {
        // An empty class id marks a free slot, so callers must pass a non-empty one.
        if (slot.classId[0] != 0)
            continue;
        // A longer id is cut so that the terminating zero still fits.
        size_t n = std::min(classId.size(), std::size(slot.classId) - 1);
        std::copy_n(classId.begin(), n, slot.classId);
        slot.classId[n] = 0;
        VariantClear(&slot.value);
        slot.value.vt = VT_BSTR;
        // The table owns this string from here on; VariantClear() frees it.
        slot.value.bstrVal = Bstr(text);
        HandOverTable();
        return true;
    }
    return false;
}

void RwLinkPane::SetText(const std::u16string& text) {
    BSTR b = Bstr(text);
    m_pane->put_ControlText(b);
    SysFreeString(b);
    if (m_pane->Window() != nullptr)
        m_pane->Window()->TextChanged();
}

LpLinkWindow* RwLinkPane::Window() const {
    return m_pane->Window();
}

std::u16string RwLinkPane::Text() const {
    BSTR b = nullptr;
    m_pane->get_ControlText(&b);
    std::u16string text = b != nullptr ? std::u16string(b) : std::u16string();
    SysFreeString(b);
    return text;
}

} // namespace rulewiz
