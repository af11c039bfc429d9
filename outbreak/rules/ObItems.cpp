/*
 * Turns trigger, action and notification items into text records and back. For each kind of item
 * one table fixes the order of the positions, and the same table drives parsing, formatting, the
 * comparison of texts and the search for given characters. The public methods only pass their
 * table to the shared templates, so a position changed in a table changes all of these together.
 * Members that have no table entry are neither read nor written.
 */
#include "outbreak/rules/ObItems.h"
#include <array>
#include "outbreak/rules/ObRecordText.h"

namespace obrules {
namespace {

// One position of a record: a text with its place, or a number.
template <typename Item> struct Field {
    // Exactly one of the two member pointers is set; a null `text` marks a number, whose capacity
    // of 0 is not used.
    std::u16string Item::*text;
    int Item::*number;
    size_t capacity;
    // Written as one blank when empty, so that the position survives the reader's split.
    bool minimumWidth = true;
};

// The order here is the record's order, so moving an entry changes how existing records are read.
// `dataVerifyFunction` stands at index 4 and again at 12, and formatting writes the same value to
// both; a blank at index 12 clears the name read at 4.
const std::array<Field<TriggerItem>, 15> kTriggerFields{{
    {&TriggerItem::pluginName, nullptr, kNameCapacity},
    {&TriggerItem::pluginPath, nullptr, kPathCapacity},
    {&TriggerItem::triggerName, nullptr, kNameCapacity},
    {&TriggerItem::wizardText, nullptr, kLongTextCapacity},
    {&TriggerItem::dataVerifyFunction, nullptr, kNameCapacity},
    {&TriggerItem::preInitFunction, nullptr, kNameCapacity},
    {&TriggerItem::initFunction, nullptr, kNameCapacity},
    {&TriggerItem::checkFunction, nullptr, kNameCapacity},
    {&TriggerItem::uninitFunction, nullptr, kNameCapacity},
    {&TriggerItem::newDataFunction, nullptr, kNameCapacity},
    {&TriggerItem::displayDataFunction, nullptr, kNameCapacity},
    {&TriggerItem::resetDataFunction, nullptr, kNameCapacity},
    // The data-verify name again: the later one wins when they differ.
    {&TriggerItem::dataVerifyFunction, nullptr, kNameCapacity},
    {&TriggerItem::triggerData, nullptr, kNameCapacity},
    {nullptr, &TriggerItem::type, 0},
}};

// `actionName` comes last and may be written with no width, since no position follows it: with a
// delay of 2 hours 30 minutes and no name the record ends in "2,30,|". The description,
// warnPrompt, warn, severity and type are not in the table, so parsing leaves them as they were.
const std::array<Field<ActionItem>, 10> kActionFields{{
    {&ActionItem::pluginName, nullptr, kNameCapacity},
    {&ActionItem::pluginPath, nullptr, kPathCapacity},
    {&ActionItem::dataVerifyFunction, nullptr, kNameCapacity},
    {&ActionItem::actionFunction, nullptr, kNameCapacity},
    {&ActionItem::preDoFunction, nullptr, kNameCapacity},
    {&ActionItem::undoFunction, nullptr, kNameCapacity},
    {&ActionItem::actionData, nullptr, kNameCapacity},
    {nullptr, &ActionItem::delayHours, 0},
    {nullptr, &ActionItem::delayMinutes, 0},
    {&ActionItem::actionName, nullptr, kNameCapacity, false},
}};

const std::array<Field<NotifyItem>, 7> kNotifyFields{{
    {&NotifyItem::pluginName, nullptr, kNameCapacity},
    {&NotifyItem::pluginPath, nullptr, kPathCapacity},
    {&NotifyItem::notifyName, nullptr, kNameCapacity},
    {&NotifyItem::wizardText, nullptr, kLongTextCapacity},
    {&NotifyItem::dataVerifyFunction, nullptr, kNameCapacity},
    {&NotifyItem::notifyFunction, nullptr, kNameCapacity},
    {&NotifyItem::notifyData, nullptr, kNameCapacity},
}};

// A record with fewer than N pieces fills only the leading positions; the remaining members keep
// their earlier values, so an item that is reused is not reset first.
template <typename Item, size_t N>
void ParseFields(Item& item, const std::array<Field<Item>, N>& fields, const std::u16string& record) {
    // N is passed as the limit because the loop uses the piece's index directly as an index into
    // `fields`.
    std::vector<std::u16string> pieces = SplitPieces(record, u',', N);
    for (size_t i = 0; i < pieces.size(); ++i) {
        // A piece that begins with a blank is the writer's empty text; it keeps its position.
        bool empty = pieces[i][0] == u' ';
        if (fields[i].text != nullptr)
            item.*fields[i].text = empty ? std::u16string() : Cut(pieces[i], fields[i].capacity);
        else
            item.*fields[i].number = empty ? 0 : static_cast<int>(ParseDecimal(pieces[i]));
    }
}

// Texts are written as they stand, without cutting or escaping. A comma inside one would shift the
// later positions when read back, which is what a search through TextHolding can find beforehand.
template <typename Item, size_t N>
std::u16string FormatFields(const Item& item, const std::array<Field<Item>, N>& fields) {
    std::u16string record;
    for (size_t i = 0; i < N; ++i) {
        if (fields[i].text == nullptr) {
            record += Decimal(item.*fields[i].number);
        } else {
            const std::u16string& text = item.*fields[i].text;
            record += text.empty() && fields[i].minimumWidth ? u" " : text;
        }
        // Ten action fields therefore give nine commas and one closing "|".
        record += i + 1 < N ? u"," : u"|";
    }
    return record;
}

// An empty text matches everything, so the relation is not transitive: "a" matches "" and ""
// matches "b", yet "a" does not match "b". The item comparisons built on it can't serve as a key
// for sorting or hashing.
bool SameOrEmpty(const std::u16string& a, const std::u16string& b) {
    return a.empty() || b.empty() || a == b;
}

// Number fields are skipped here, so each operator== has to compare its numbers itself.
template <typename Item, size_t N>
bool TextsMatch(const Item& a, const Item& b, const std::array<Field<Item>, N>& fields) {
    for (const Field<Item>& f : fields)
        if (f.text != nullptr && !SameOrEmpty(a.*f.text, b.*f.text))
            return false;
    return true;
}

// Searches in record order. The result points into `item` and is valid only while that item lives;
// an empty `characters` gives null.
template <typename Item, size_t N>
const std::u16string* FirstHolding(const Item& item, const std::array<Field<Item>, N>& fields,
                                   const std::u16string& characters) {
    for (const Field<Item>& f : fields)
        if (f.text != nullptr && (item.*f.text).find_first_of(characters) != std::u16string::npos)
            return &(item.*f.text);
    return nullptr;
}

} // namespace

void TriggerItem::Parse(const std::u16string& record) {
    ParseFields(*this, kTriggerFields, record);
}
std::u16string TriggerItem::Format() const {
    return FormatFields(*this, kTriggerFields);
}
const std::u16string* TriggerItem::TextHolding(const std::u16string& characters) const {
    return FirstHolding(*this, kTriggerFields, characters);
}
bool TriggerItem::operator==(const TriggerItem& other) const {
    return TextsMatch(*this, other, kTriggerFields) && type == other.type;
}

void ActionItem::Parse(const std::u16string& record) {
    ParseFields(*this, kActionFields, record);
}
std::u16string ActionItem::Format() const {
    return FormatFields(*this, kActionFields);
}
const std::u16string* ActionItem::TextHolding(const std::u16string& characters) const {
    return FirstHolding(*this, kActionFields, characters);
}
bool ActionItem::operator==(const ActionItem& other) const {
    // The texts kept in memory only take part as well.
    return TextsMatch(*this, other, kActionFields) && SameOrEmpty(description, other.description) &&
           SameOrEmpty(warnPrompt, other.warnPrompt) && warn == other.warn && severity == other.severity &&
           delayMinutes == other.delayMinutes && delayHours == other.delayHours && type == other.type;
}

void NotifyItem::Parse(const std::u16string& record) {
    ParseFields(*this, kNotifyFields, record);
}
std::u16string NotifyItem::Format() const {
    return FormatFields(*this, kNotifyFields);
}
const std::u16string* NotifyItem::TextHolding(const std::u16string& characters) const {
    return FirstHolding(*this, kNotifyFields, characters);
}

} // namespace obrules
