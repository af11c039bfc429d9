/*
 * Builds the reaction page's list, its sentence and the data stored for each notification. The
 * kind of a notification is recognised by which pair's opening token its wizard text holds.
 * ComposeReactionText runs Compose again whenever it ticks an item itself, and each pass starts
 * from the base sentence and takes entered values out of `previous`. Ticks are changed in the
 * caller's items, so the caller must read them back afterwards.
 */
#include "outbreak/rulewizard/RwReaction.h"
#include <algorithm>
#include "outbreak/rules/ObRecordText.h"
#include "winrt/winuser.h"

namespace rulewiz {
namespace {

// An empty token counts as absent; a plain find would report it in every text.
bool Holds(const std::u16string& text, const std::u16string& token) {
    return !token.empty() && text.find(token) != std::u16string::npos;
}

// The first segment of the pair in the text and where it starts; npos when there is none.
size_t Segment(const std::u16string& text, const TokenPair& pair, std::u16string& segment) {
    segment.clear();
    size_t open = pair.open.empty() ? std::u16string::npos : text.find(pair.open);
    if (open == std::u16string::npos)
        return open;
    // The search starts behind the opening token, so a closing token that stands earlier in the
    // text is ignored. An opening token without a closing one counts as no segment.
    size_t close = text.find(pair.close, open + pair.open.size());
    if (pair.close.empty() || close == std::u16string::npos)
        return std::u16string::npos;
    segment = text.substr(open, close + pair.close.size() - open);
    return open;
}

// W, or W up to its link with the previous text's value in place of the link, so that an entered
// value stays; the end of the appended value in `composed`, or npos when W went in whole.
size_t AppendKeepingValue(std::u16string& composed, const std::u16string& w, const TokenPair& pair,
                          const std::u16string& previous) {
    // For the pair "<e>", "</e>", a `w` of "tell <e>name</e>" and a previous text holding
    // "<e>Ann</e>", this appends "tell <e>Ann</e>". Callers first make sure that `w` holds the
    // opening token, because the cut relies on finding it.
    std::u16string kept;
    if (Segment(previous, pair, kept) == std::u16string::npos) {
        composed += w;
        return std::u16string::npos;
    }
    composed += w.substr(0, w.find(pair.open)) + kept;
    return composed.size();
}

// One pass over the items in list order. Unticked items add nothing, and with none ticked the
// result is the base sentence for the mode.
std::u16string Compose(const RwTokens& tokens, RwTexts& texts, std::vector<ReactionItem>& items, int mode,
                       const std::u16string& previous) {
    const std::u16string base = texts.Text(mode == 1 ? 117 : 116), joiner = texts.Text(121),
                         marked = texts.Text(313);
    const TokenPair &email = tokens.Pair(kEmailPair), &third = tokens.Pair(kThirdPair),
                    &hours = tokens.Pair(kOfficeHoursPair);
    std::u16string composed = base;
    // The position to which a kThirdPair item cuts the sentence back before it is appended. It
    // starts at the end of the base and moves to the end of a kept kEmailPair value or of an
    // office-hours text.
    size_t insert = base.size();
    // Tells whether a joiner is due. Items that are skipped leave it alone, so the first text that
    // really joins follows the base directly.
    bool added = false;
    for (ReactionItem& item : items) {
        if (!item.ticked)
            continue;
        const std::u16string& w = item.wizardText;
        if (Holds(w, email.open)) {
            if (added)
                composed += joiner;
            size_t end = AppendKeepingValue(composed, w, email, previous);
            if (end != std::u16string::npos)
                insert = end;
        } else if (Holds(w, third.open)) {
            composed.resize(std::min(insert, composed.size()));
            if (added)
                composed += joiner;
            AppendKeepingValue(composed, w, third, previous);
        } else if (!Holds(w, hours.open)) {
            // An item with none of the three tokens joins only if it contains text 313; otherwise
            // it stays ticked but adds nothing to the sentence.
            if (!Holds(w, marked))
                continue;
            if (added)
                composed += joiner;
            composed += w;
        } else if (mode == 1) {
            // Office hours mean nothing while the operator decides; nothing is joined for them.
            item.ticked = false;
            // The tick is already cleared in the caller's item, so a further pass does not show
            // this message again.
            texts.Message(127, {}, MB_OK | MB_ICONINFORMATION);
            continue;
        } else {
            if (added)
                composed += joiner;
            composed += w;
            insert = composed.size();
        }
        added = true;
    }
    return composed;
}

} // namespace

std::vector<const obrules::NotifyItem*> ReactionListItems(const ObCatalog& catalog) {
    const std::u16string& hoursOpen = catalog.Tokens().Pair(kOfficeHoursPair).open;
    std::vector<const obrules::NotifyItem*> listed;
    const obrules::NotifyItem* heldBack = nullptr;
    for (size_t k = 0; k < catalog.EntryCount(); ++k) {
        const auto& notes = catalog.Entry(k).Notifications();
        for (size_t i = 0; i < notes.Count(); ++i) {
            const obrules::NotifyItem& n = notes.At(i);
            if (!Holds(n.wizardText, hoursOpen))
                listed.push_back(&n);
            else if (heldBack == nullptr)
                heldBack = &n;
        }
    }
    // A stable sort keeps catalogue order among equal names. The comparison is by code unit, so
    // "Z" comes before "a".
    std::stable_sort(listed.begin(), listed.end(),
                     [](auto* a, auto* b) { return a->notifyName < b->notifyName; });
    // Appended after the sort, since sorting would otherwise move it from the last place.
    if (heldBack != nullptr)
        listed.push_back(heldBack);
    return listed;
}

std::u16string ComposeReactionText(const RwTokens& tokens, RwTexts& texts, std::vector<ReactionItem>& items,
                                   int mode, const std::u16string& previous, bool firstOfNew,
                                   bool initializing) {
    std::u16string composed = Compose(tokens, texts, items, mode, previous);
    // Everything below uses items[0], so an empty list ends here with the base sentence alone.
    if (items.empty())
        return composed;
    // Ticking an item composes again, as the list's tick change does.
    if (firstOfNew && !items[0].ticked) {
        items[0].ticked = true;
        composed = Compose(tokens, texts, items, mode, previous);
    }
    const std::u16string& hoursOpen = tokens.Pair(kOfficeHoursPair).open;
    // Evaluated after composing, because Compose may have cleared an office-hours tick. Office
    // hours alone do not count as a notification.
    bool real = std::any_of(items.begin(), items.end(), [&](const ReactionItem& i) {
        return i.ticked && !Holds(i.wizardText, hoursOpen);
    });
    // During initialization the list may stay without a real tick, and no message appears.
    if (!real && !initializing) {
        texts.Message(149, {items[0].name}, MB_OK | MB_ICONINFORMATION);
        items[0].ticked = true;
        composed = Compose(tokens, texts, items, mode, previous);
    }
    return composed;
}

std::u16string NotificationData(const RwTokens& tokens, const obrules::NotifyItem& notify,
                                const std::vector<LinkSlot>& slots) {
    // A substring test, so any function name that contains this text stores "NODATA", whatever
    // links its wizard text has.
    if (notify.notifyFunction.find(u"ALERT_DoNotify") != std::u16string::npos)
        return u"NODATA";
    struct Kind {
        size_t pair;
        const char16_t* classId;
    } const kinds[] = {
        {kEmailPair, kEmailClass}, {kThirdPair, kThirdClass}, {kOfficeHoursPair, kOfficeHoursClass}};
    // The order of `kinds` decides: a text with both kEmailPair and kOfficeHoursPair tokens stores
    // the kEmailPair value.
    for (const Kind& kind : kinds) {
        const TokenPair& pair = tokens.Pair(kind.pair);
        if (!Holds(notify.wizardText, pair.open))
            continue;
        // The first text slot of the class wins. Its value goes between the tokens, because
        // DelaysApply recognises office hours by the opening token in a notification's data.
        for (const LinkSlot& slot : slots)
            if (slot.classId == kind.classId && slot.isText)
                return obrules::Cut(pair.open + slot.text + pair.close, obrules::kNameCapacity);
        // The first kind found settles the result; without a matching slot the later kinds are not
        // tried.
        return {};
    }
    return {};
}

} // namespace rulewiz
