/*
 * Lets the user choose the reaction mode and tick notifications, whose values are edited as links
 * in a sentence. Compose() is the centre: it gathers ticks, mode and current text, has the
 * sentence composed, then writes ticks and text back. For an edited rule TakeStored() first
 * replays the stored notifications through it. The values live in the link pane's slots until
 * validatePage() reads them and rebuilds the rule's notification list.
 */
#include "outbreak/rulewizard/windows/RwReactionPage.h"
#include "outbreak/rules/ObRecordText.h"
#include "outbreak/rulewizard/RwNames.h"
#include "outbreak/rulewizard/RwReaction.h"
#include "ui/resource_windows.h"
#include "winrt/winuser.h"

namespace rulewiz {
namespace {

QString Q(const std::u16string& s) {
    return QString::fromStdU16String(s);
}

bool Holds(const std::u16string& text, const std::u16string& token) {
    // find() reports an empty token in any text, so that case is ruled out first.
    return !token.empty() && text.find(token) != std::u16string::npos;
}

// The text with its first segment of the pair replaced by `value`.
std::u16string ReplaceSegment(const std::u16string& text, const TokenPair& pair,
                              const std::u16string& value) {
    size_t open = text.find(pair.open);
    // The search for the closing token starts behind the opening one, so equal tokens work too.
    // With the pair [ and ], "to [x] now" and the value "[y]" give "to [y] now": the old tokens go
    // with the segment. If either token is missing, the text stays as it is.
    size_t close = open == std::u16string::npos ? open : text.find(pair.close, open + pair.open.size());
    if (close == std::u16string::npos)
        return text;
    return text.substr(0, open) + value + text.substr(close + pair.close.size());
}

} // namespace

RwReactionPage::RwReactionPage(RwSheet& sheet) : RwPage(sheet, 132) {
    ObCatalog& catalog = sheet.Catalog();
    m_react = talvexui::Control<QRadioButton>(this, 1026);
    m_ask = talvexui::Control<QRadioButton>(this, 1027);
    m_list = talvexui::Control<QTreeWidget>(this, 1062);
    m_link = std::make_unique<RwLinkPane>(this, 1022, catalog.Tokens());
    // Name and plug-in, without headings of their own.
    m_list->setColumnCount(2);
    m_list->setHeaderHidden(true);
    m_list->setRootIsDecorated(false);
    m_list->setColumnWidth(0, 270);

    const obrules::RuleItem& rule = sheet.Rule();
    // Any stored mode other than 0 counts as 1; a new rule starts with 0.
    m_mode = sheet.Editing() && rule.reactionMode != 0 ? 1 : 0;
    (m_mode == 0 ? m_react : m_ask)->setChecked(true);
    if (sheet.Editing())
        Compose();
    for (const obrules::NotifyItem* n : ReactionListItems(catalog)) {
        // m_notes and the tree rows are filled together and share their index, which the other
        // methods rely on.
        m_notes.push_back(*n);
        auto* item = new QTreeWidgetItem(m_list, QStringList{Q(n->notifyName), Q(n->pluginName)});
        item->setCheckState(0, Qt::Unchecked);
    }
    if (sheet.Editing())
        TakeStored();
    else
        Compose();
    // Ends the setup phase that Compose() passes on. The signals are connected only after it, so
    // ticks set during setup start no extra Compose().
    m_initializing = false;

    connect(m_react, &QRadioButton::clicked, this, [this] {
        m_mode = 0;
        Compose();
    });
    connect(m_ask, &QRadioButton::clicked, this, [this] {
        m_mode = 1;
        Compose();
    });
    connect(m_list, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem*, int column) {
        // Only column 0 carries the check box.
        if (column == 0)
            Compose();
    });
}

RwReactionPage::~RwReactionPage() = default;

// The edited rule's notifications ticked, with their values in the link table.
void RwReactionPage::TakeStored() {
    ObCatalog& catalog = m_sheet.Catalog();
    const RwTokens& tokens = catalog.Tokens();
    const obrules::RuleItem& rule = m_sheet.Rule();
    for (size_t r = 0; r < rule.Notifications().Count(); ++r) {
        const obrules::NotifyItem& stored = rule.Notifications().At(r);
        for (size_t i = 0; i < m_notes.size(); ++i) {
            // Stored notifications are matched by name without regard to case; one that is no
            // longer in the list is passed over and gets no tick.
            if (!SameIgnoringCase(m_notes[i].notifyName, stored.notifyName))
                continue;
            {
                QSignalBlocker block(m_list);
                m_list->topLevelItem(static_cast<int>(i))->setCheckState(0, Qt::Checked);
            }
            // Must come after the tick and before the replacement below, which works on the
            // sentence that this call leaves in the pane.
            Compose();
            const std::u16string& w = m_notes[i].wizardText;
            const TokenPair &email = tokens.Pair(kEmailPair), &third = tokens.Pair(kThirdPair),
                            &hours = tokens.Pair(kOfficeHoursPair);
            // The email pair wins when the wizard text holds both. The slot gets the value without
            // its tokens, while the sentence gets the stored data as it is.
            if (Holds(w, email.open) || Holds(w, third.open)) {
                const TokenPair& pair = Holds(w, email.open) ? email : third;
                m_link->AddSlot(Holds(w, email.open) ? kEmailClass : kThirdClass,
                                catalog.StripTokens(stored.notifyData, true));
                m_link->SetText(ReplaceSegment(m_link->Text(), pair, stored.notifyData));
            } else if (Holds(w, hours.open)) {
                // Office hours only fill a slot; the sentence is not touched here.
                m_link->AddSlot(kOfficeHoursClass, catalog.StripTokens(stored.notifyData, false));
            }
            break;
        }
    }
}

void RwReactionPage::Compose() {
    ObCatalog& catalog = m_sheet.Catalog();
    std::vector<ReactionItem> items;
    for (size_t i = 0; i < m_notes.size(); ++i)
        items.push_back({m_notes[i].notifyName, m_notes[i].wizardText,
                         m_list->topLevelItem(static_cast<int>(i))->checkState(0) == Qt::Checked});
    // True only for the very first call on a new rule; m_first is used up by any call.
    bool firstOfNew = m_first && !m_sheet.Editing();
    m_first = false;
    std::u16string text = ComposeReactionText(catalog.Tokens(), catalog.Texts(), items, m_mode,
                                              m_link->Text(), firstOfNew, m_initializing);
    {
        // Setting a tick emits itemChanged, which would call Compose() again from within itself.
        QSignalBlocker block(m_list);
        for (size_t i = 0; i < items.size(); ++i)
            m_list->topLevelItem(static_cast<int>(i))
                ->setCheckState(0, items[i].ticked ? Qt::Checked : Qt::Unchecked);
    }
    // An empty result leaves the pane's present text in place.
    if (!text.empty())
        m_link->SetText(text);
    if (m_link->Widget() != nullptr)
        m_link->Widget()->setFocus();
}

bool RwReactionPage::validatePage() {
    ObCatalog& catalog = m_sheet.Catalog();
    obrules::RuleItem& rule = m_sheet.Rule();
    rule.reactionMode = m_mode;
    // Rebuilt from scratch, so going back and forward again does not add notifications twice.
    rule.Notifications().Clear();
    std::vector<LinkSlot> values = m_link->Slots();
    for (size_t i = 0; i < m_notes.size(); ++i) {
        if (m_list->topLevelItem(static_cast<int>(i))->checkState(0) != Qt::Checked)
            continue;
        // A copy, so the list's own item keeps its data for another attempt.
        obrules::NotifyItem n = m_notes[i];
        n.notifyData = NotificationData(catalog.Tokens(), n, values);
        // A ticked notification without a value keeps the user on the page. Those added before it
        // stay in the rule until the next attempt clears them.
        if (n.notifyData.empty()) {
            catalog.Texts().Message(132, {}, MB_OK | MB_ICONINFORMATION);
            return false;
        }
        rule.AddNotify(n);
    }
    // Done only when all ticked notifications have their data, just before the wizard moves on.
    m_sheet.PlaceFollowingPages();
    return true;
}

} // namespace rulewiz
