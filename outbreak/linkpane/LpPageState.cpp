// The font object is the control's Font property, a copy of its own: the page edits the copy and
// hands it back on Apply.
#include "LpPageState.h"

#include <algorithm>
#include <limits>

namespace {

// Moves the link control's settings between the control and a property page. SetObjects takes a
// reference to the first object's control and has Load fill values_ from it; the setters change
// values_, and Apply writes it back through the same reference. Text crosses the COM boundary
// through Copy and Take, which keep a null BSTR apart from an empty one. The free functions at the
// end hold no state: they turn link types into table rows and back, and read text typed into
// fields.
BSTR Copy(const LpText& text) {
    return text.null ? nullptr : SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}
LpText Take(BSTR text) {
    LpText out = text ? LpText(std::u16string(text, SysStringLen(text))) : LpText();
    SysFreeString(text);
    return out;
}

} // namespace

LpPageState::~LpPageState() {
    Release();
    SetSite(nullptr);
}

// The new site is referenced before the old one is released, so that passing the site already held
// cannot drop its last reference in between.
void LpPageState::SetSite(IPropertyPageSite* site) {
    if (site)
        site->AddRef();
    if (site_)
        site_->Release();
    site_ = site;
}

// Nulls the pointers so that a second call does nothing. values_ and changed_ stay as they are;
// SetObjects resets them itself.
void LpPageState::Release() {
    if (font_)
        font_->Release();
    if (control_)
        control_->Release();
    font_ = nullptr;
    control_ = nullptr;
    objects_ = 0;
}

// An object without IEWzLinkPane is no error: the result is still S_OK, control_ stays null,
// values_ keeps its defaults and Apply has nothing to do. A null array with a nonzero count is
// refused before the old control is let go.
HRESULT LpPageState::SetObjects(ULONG count, IUnknown** objects) {
    if (count && !objects)
        return E_POINTER;
    Release();
    values_ = {};
    changed_ = false;
    objects_ = count;
    if (count && objects[0])
        objects[0]->QueryInterface(IID_IEWzLinkPane, reinterpret_cast<void**>(&control_));
    if (control_)
        Load();
    return S_OK;
}

// Appends to the lists in values_, so it relies on SetObjects having just reset them. A pair or
// class id that cannot be read is left out.
void LpPageState::Load() {
    if (SUCCEEDED(control_->get_Font(&font_)) && font_)
        font_->getFontDirect(sizeof(LOGFONTW), reinterpret_cast<BYTE*>(&values_.font));
    control_->get_LinkColor(&values_.color);
    LONG pairs = 0, ids = 0;
    control_->get_numDemarcators(&pairs);
    for (LONG i = 0; i < pairs; ++i) {
        BSTR start = nullptr, end = nullptr;
        if (SUCCEEDED(control_->GetDemarcatorPair(i, &start, &end)))
            values_.pairs.push_back({Take(start), Take(end)});
    }
    control_->get_numImplementorClassIDs(&ids);
    for (LONG i = 0; i < ids; ++i) {
        BSTR id = nullptr;
        if (SUCCEEDED(control_->getImplementorClassID(i, &id)))
            values_.classIds.push_back(Take(id));
    }
    control_->get_CreateImplementorsOnStartup(&values_.createOnStartup);
    control_->get_ImplValueOk(&values_.valueOk);
    control_->get_ImplValueCancel(&values_.valueCancel);
}

// Carries on after a failed write, so one refused setting does not hold back the rest, and returns
// the first failure. It does not look at changed_.
HRESULT LpPageState::Apply() {
    if (!control_)
        return S_OK;
    HRESULT failed = S_OK;
    auto check = [&failed](HRESULT hr) {
        if (FAILED(hr) && SUCCEEDED(failed))
            failed = hr;
    };
    check(control_->put_LinkColor(values_.color));
    // The control's list is emptied before the pairs are inserted; otherwise the old pairs would
    // remain beside the new ones.
    check(control_->clearDemarcatorList());
    for (const LpPair& pair : values_.pairs) {
        BSTR start = Copy(pair.start), end = Copy(pair.end);
        check(control_->insertDemarcatorPair(start, end));
        // The strings still belong to the caller after the call; SysFreeString accepts the null
        // that Copy gives for a null text.
        SysFreeString(start);
        SysFreeString(end);
    }
    check(control_->clearClassIDList());
    for (const LpText& id : values_.classIds) {
        BSTR text = Copy(id);
        check(control_->insertImplementorClassID(text));
        SysFreeString(text);
    }
    if (font_)
        check(control_->put_Font(font_));
    check(control_->put_CreateImplementorsOnStartup(values_.createOnStartup));
    check(control_->put_ImplValueOk(values_.valueOk));
    check(control_->put_ImplValueCancel(values_.valueCancel));
    // A failed write leaves the page changed, so that the user can apply again.
    if (SUCCEEDED(failed))
        MarkChanged(false);
    return failed;
}

// The site hears only of the step from unchanged to changed: three edits in a row give one
// OnStatusChange, and going back to unchanged is silent.
void LpPageState::MarkChanged(bool changed) {
    if (changed == changed_)
        return;
    // Set before the site is called, so that a site that reads Changed() from inside
    // OnStatusChange sees the new state.
    changed_ = changed;
    if (changed && site_)
        site_->OnStatusChange(PROPPAGESTATUS_DIRTY | PROPPAGESTATUS_VALIDATE);
}

void LpPageState::SetColor(OLE_COLOR color) {
    values_.color = color;
    MarkChanged(true);
}

// Both copies must change: the page shows values_.font, but Apply hands over font_, so without
// putFontDirect the control would get the old font back.
void LpPageState::SetFont(const LOGFONTW& font) {
    values_.font = font;
    MarkChanged(true);
    if (font_)
        font_->putFontDirect(sizeof(LOGFONTW), reinterpret_cast<BYTE*>(&values_.font));
}

void LpPageState::SetLinkTypes(std::vector<LpPair> pairs, std::vector<LpText> classIds) {
    values_.pairs = std::move(pairs);
    values_.classIds = std::move(classIds);
    MarkChanged(true);
}

void LpPageState::SetOptions(LONG createOnStartup, LONG valueOk, LONG valueCancel) {
    values_.createOnStartup = createOnStartup;
    values_.valueOk = valueOk;
    values_.valueCancel = valueCancel;
}

// Pairs and class ids are matched by index, and the pairs set the number of rows. With 3 pairs and
// 1 class id, the last two rows get an empty class id; class ids beyond the last pair are dropped.
std::vector<LpTokenRow> LpTokenRows(const std::vector<LpPair>& pairs, const std::vector<LpText>& classIds) {
    std::vector<LpTokenRow> rows;
    for (size_t i = 0; i < pairs.size(); ++i)
        rows.push_back({pairs[i].start, pairs[i].end,
                        i < classIds.size() ? std::u16string(classIds[i]) : std::u16string()});
    return rows;
}

void LpFromTokenRows(const std::vector<LpTokenRow>& rows, std::vector<LpPair>* pairs,
                     std::vector<LpText>* classIds) {
    pairs->clear();
    classIds->clear();
    for (const LpTokenRow& row : rows) {
        pairs->push_back({LpText(row[0]), LpText(row[1])});
        classIds->push_back(LpText(row[2]));
    }
}

std::u16string LpCellText(const std::u16string& edited) {
    return edited.substr(0, kLpMaxCellText);
}

// Digits end the number and what follows is ignored, so "12abc" gives 12. When the result is
// false, *value is untouched.
bool LpReadDecimal(const std::u16string& text, LONG* value) {
    size_t i = 0;
    while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+'))
        negative = text[i++] == u'-';
    if (i >= text.size() || text[i] < u'0' || text[i] > u'9')
        return false;
    // Capping at 2^32 keeps a long run of digits from overflowing n, yet lies outside the 32-bit
    // range on both sides, so the clamp still sees an excess. "-9999999999" is capped to
    // 4294967296, negated, and clamped to -2147483648.
    long long n = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i)
        n = std::min<long long>(n * 10 + (text[i] - u'0'), 1LL << 32);
    n = negative ? -n : n;
    // Out of range reads as the nearest 32-bit value rather than wrapping round.
    *value = static_cast<LONG>(
        std::clamp<long long>(n, std::numeric_limits<LONG>::min(), std::numeric_limits<LONG>::max()));
    return true;
}
