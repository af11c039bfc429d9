// Activation follows the link number through the link map, the implementor of its pair and the
// host's table; the table is used only when the host handed one over by reference.
#include "LpControlModel.h"

#include <algorithm>
#include <cstring>

namespace {

// Lower-cases only A to Z, so tags that differ in the case of an accented letter remain different
// keys.
std::u16string Fold(const std::u16string& text) {
    std::u16string folded = text;
    for (char16_t& c : folded)
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
    return folded;
}

// Stops after 100 characters, so a slot the host filled without a terminator isn't read past its
// end.
size_t SlotLength(const WCHAR* text) {
    size_t n = 0;
    while (n < 100 && text[n])
        ++n;
    return n;
}

// The slot's class id begins with id (an empty id is a prefix of every class id).
bool SlotBeginsWith(const ImplementorDataSlot& slot, const std::u16string& id) {
    size_t length = SlotLength(slot.classId);
    return length >= id.size() && std::u16string(slot.classId, id.size()) == id;
}

// True for the full class id and for any non-empty beginning of it. The empty id is excluded
// explicitly because a comparison of zero characters would match. The comparison is case
// sensitive.
bool IsHoursActor(const std::u16string& id) {
    std::u16string hours = kHoursActorClassId;
    return !id.empty() && id.size() <= hours.size() && hours.compare(0, id.size(), id) == 0;
}

BSTR Copy(const std::u16string& text) {
    return SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

// Takes the length from the BSTR itself, so embedded zeros survive; a null BSTR reads as empty
// text.
std::u16string FromBstr(BSTR text) {
    return text ? std::u16string(text, SysStringLen(text)) : std::u16string();
}

} // namespace

// An id that can't be parsed returns before object is touched, so callers set their pointer to
// null first.
HRESULT LpComImplementorSource::Create(const std::u16string& classId, IImplementor** object) {
    CLSID clsid;
    HRESULT hr = CLSIDFromString(classId.c_str(), &clsid);
    if (FAILED(hr))
        return hr;
    return CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IImplementor, reinterpret_cast<void**>(object));
}

LpControlModel::LpControlModel(LpUserNotice& notice, LpImplementorSource& source)
    : notice_(notice), source_(source) {
    // An empty variant makes Table() return null until the host supplies one.
    VariantInit(&controlData);
}

LpControlModel::~LpControlModel() {
    // Drops the one reference that the map holds for each registered implementor.
    for (auto& [start, implementor] : implementors_)
        implementor->Release();
}

std::vector<std::u16string> LpControlModel::LinkTexts() const {
    std::vector<std::u16string> texts;
    for (const LpLink& link : Parse().links)
        texts.push_back(LpLinkText(settings.text, settings.pairs, link).value_or(u""));
    return texts;
}

void LpControlModel::RegisterImplementor(const std::u16string& start, IImplementor* implementor) {
    // The new reference is taken before the old one is released; otherwise registering the same
    // object again could destroy it in between.
    if (implementor)
        implementor->AddRef();
    // The lookup inserts a null entry for an unknown tag. Passing a null implementor therefore
    // releases any old one, and the erase below removes the entry, so the map never keeps a null.
    IImplementor*& slot = implementors_[Fold(start)];
    if (slot)
        slot->Release();
    slot = implementor;
    if (!slot)
        implementors_.erase(Fold(start));
}

// The pointer is borrowed from the map without an extra reference; the caller must not release it.
IImplementor* LpControlModel::Registered(const std::u16string& start) const {
    auto found = implementors_.find(Fold(start));
    return found == implementors_.end() ? nullptr : found->second;
}

ImplementorDataTable* LpControlModel::Table() const {
    if (controlData.vt != kLpTableVarType || !controlData.byref)
        return nullptr;
    return static_cast<ImplementorDataTable*>(controlData.byref);
}

void LpControlModel::CreateImplementors() {
    bool lastFailed = false;
    for (size_t i = 0; i < settings.classIds.size(); ++i) {
        if (settings.classIds[i].empty())
            continue;
        IImplementor* object = nullptr;
        lastFailed = FAILED(source_.Create(settings.classIds[i], &object)) || !object;
        if (lastFailed)
            continue;
        // The class id and the pair share an index. The map takes its own reference, so the
        // Release below gives up only the one from creation; an object without a pair is not kept
        // in the map.
        if (i < settings.pairs.size())
            RegisterImplementor(settings.pairs[i].start, object);
        object->Initialize();
        object->Release();
    }
    if (lastFailed)
        notice_.Message(u"Error ! One or more of the implementor objects could not be created",
                        u"Implementor Creation Error");
}

// Returns the implementor already registered for the start tag, or creates and registers one on
// first use. Null means that none could be had and that the user has been told. A failed
// Initialize is reported too, but the object stays registered and is returned.
IImplementor* LpControlModel::EnsureImplementor(const std::u16string& start, const std::u16string& id) {
    if (IImplementor* known = Registered(start))
        return known;
    if (id.empty())
        notice_.Message(u"Error ! No Implementor class has been registered for this type of link !",
                        u"IMPLEMENTOR ERROR");
    IImplementor* object = nullptr;
    if (id.empty() || FAILED(source_.Create(id, &object)) || !object) {
        notice_.Message(u"Error creating Implementor object !", u"IMPLEMENTOR ERROR");
        return nullptr;
    }
    RegisterImplementor(start, object);
    if (FAILED(object->Initialize()))
        notice_.Message(u"An unexpected error occurred while initializing the Implementor object",
                        u"IMPLEMENTOR INITIALIZATION ERROR");
    // Gives up the reference from creation. The returned pointer stays valid through the map's
    // reference, until the tag is registered anew or the model is destroyed.
    object->Release();
    return object;
}

std::u16string LpControlModel::OldText(const std::u16string& id, int link,
                                       const std::u16string& linkText) const {
    ImplementorDataTable* table = Table();
    // HoursActor's value lives in the table; past the table's end the link's own text stands in.
    if (!table || !IsHoursActor(id) || link >= kImplementorSlots)
        return linkText;
    bool known = std::any_of(std::begin(table->entries), std::end(table->entries),
                             [&](const ImplementorDataSlot& slot) { return SlotBeginsWith(slot, id); });
    if (!known)
        return linkText;
    const VARIANT& value = table->entries[link].value;
    // A slot that holds something other than a string, for example VT_I4, gives an empty old text,
    // not the link's own text.
    return value.vt == VT_BSTR ? FromBstr(value.bstrVal) : std::u16string();
}

// Stores the implementor's value for the host, falling back to newText. It does nothing without a
// table, or when no slot matches or is free and the link number lies beyond the table.
void LpControlModel::WriteSlot(IImplementor* implementor, const std::u16string& id, int link, BSTR newText) {
    ImplementorDataTable* table = Table();
    if (!table)
        return;
    ImplementorDataSlot* chosen = nullptr;
    // The first slot that is free or of this class wins, whichever comes first. With slot 0 held
    // by another class and slot 1 empty, slot 1 is taken.
    for (ImplementorDataSlot& slot : table->entries)
        if (SlotBeginsWith(slot, id) || slot.value.vt == VT_EMPTY) {
            chosen = &slot;
            break;
        }
    // With no slot free or of this class, only a slot inside the table is taken over.
    if (!chosen && link < kImplementorSlots)
        chosen = &table->entries[link];
    if (!chosen)
        return;
    if (!id.empty()) {
        // At most 99 characters are copied, which leaves room for the terminator in a field that
        // SlotLength reads up to 100.
        size_t n = std::min<size_t>(id.size(), 99);
        std::memcpy(chosen->classId, id.data(), n * sizeof(WCHAR));
        chosen->classId[n] = 0;
    }
    VARIANT value;
    VariantInit(&value);
    HRESULT hr = implementor->GetVariant(&value);
    // The slot owns its old string, and VariantInit only resets the type without freeing anything,
    // so the string must be freed first.
    if (chosen->value.vt == VT_BSTR)
        SysFreeString(chosen->value.bstrVal);
    VariantInit(&chosen->value);
    if (SUCCEEDED(hr) && value.vt == VT_I4) {
        chosen->value.vt = VT_I4;
        chosen->value.lVal = value.lVal;
    } else {
        // A failed call or any type other than a number or string falls back to newText. The slot
        // receives its own copy, because Activate frees newText afterwards.
        BSTR source = SUCCEEDED(hr) && value.vt == VT_BSTR ? value.bstrVal : newText;
        chosen->value.vt = VT_BSTR;
        chosen->value.bstrVal = Copy(FromBstr(source));
    }
}

// Runs one edit from the click to the changed text. The result tells how far it got: Refused
// before an implementor was involved, Failed in creating or calling it, Unchanged when it did not
// confirm, TableWritten when only the table was updated, and TextChanged at the end.
LpActivation LpControlModel::Activate(int link) {
    LpParse parse = Parse();
    if (link < 0 || static_cast<size_t>(link) >= parse.links.size())
        return LpActivation::Refused;
    const LpLink entry = parse.links[static_cast<size_t>(link)];
    std::optional<std::u16string> linkText = LpLinkText(settings.text, settings.pairs, entry);
    if (!linkText) {
        notice_.Beep();
        return LpActivation::Refused;
    }
    size_t pair = static_cast<size_t>(entry.pair);
    // There may be fewer class ids than pairs. The id is then empty, which still works if an
    // implementor was registered for the start tag beforehand.
    std::u16string id = pair < settings.classIds.size() ? settings.classIds[pair] : std::u16string();
    IImplementor* implementor = EnsureImplementor(settings.pairs[pair].start, id);
    if (!implementor)
        return LpActivation::Failed;

    std::u16string old = OldText(id, link, *linkText);
    BSTR oldText = Copy(old);
    LONG rc = 0;
    HRESULT hr = implementor->ProcessMessage(oldText, &rc);
    // Freed before the result is checked, so the failure path doesn't leak it.
    SysFreeString(oldText);
    if (FAILED(hr)) {
        notice_.Message(u"IImplemtentor::ProcessMessage failed", u"Implementation Error");
        return LpActivation::Failed;
    }
    if (rc != settings.valueOk)
        return LpActivation::Unchanged;

    BSTR newText = nullptr;
    HRESULT textResult = implementor->GetNewText(&newText);
    // HoursActor's edit goes into the table, not the text: whatever it returned is dropped and the
    // link's present text is put back in its place.
    if (IsHoursActor(id)) {
        SysFreeString(newText);
        newText = Copy(*linkText);
    }
    // Runs before the checks on the new text, which is why those later exits report TableWritten
    // and not Refused.
    WriteSlot(implementor, id, link, newText);
    if (FAILED(textResult)) {
        SysFreeString(newText);
        return LpActivation::TableWritten;
    }
    size_t end = *LpLinkEnd(settings.text, settings.pairs, entry);
    std::u16string rebuilt =
        settings.text.substr(0, entry.offset) + FromBstr(newText) + settings.text.substr(end);
    // The rebuilt string already holds a copy, so freeing here serves both of the exits that
    // follow.
    SysFreeString(newText);
    // A text that would outgrow the control is refused whole rather than cut.
    if (rebuilt.size() > kLpMaxText) {
        notice_.Beep();
        return LpActivation::TableWritten;
    }
    settings.text = std::move(rebuilt);
    return LpActivation::TextChanged;
}
