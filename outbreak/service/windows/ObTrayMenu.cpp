/*
 * Builds the notification icon's menu and dispatches its commands. The constructor loads the popup
 * and finds the rules submenu in it; RebuildRules fills that submenu and can be called again
 * whenever the rules change. Each entry reports its id to the command handler, and RunTrayCommand
 * maps an id to one of the given actions, skipping those that are empty.
 */
#include "outbreak/service/windows/ObTrayMenu.h"
#include <QAction>
#include "outbreak/service/ObProgramStart.h"

namespace {
constexpr int kNoRules = 40013;
}

ObTrayMenu::ObTrayMenu(HMODULE language, QWidget* parent, talvexui::CommandHandler onCommand)
    : m_language(language), m_onCommand(std::move(onCommand)) {
    m_popup = talvexui::LoadPopup(language, 957, 0, parent, m_onCommand);
    if (m_popup == nullptr)
        return;
    QList<QAction*> entries = m_popup->actions();
    // The rules submenu is found by position, as the popup's third entry. If it is not there,
    // m_rules stays null and RebuildRules does nothing.
    if (entries.size() > 2)
        m_rules = entries[2]->menu();
    RebuildRules({});
}

void ObTrayMenu::RebuildRules(const QStringList& names) {
    if (m_rules == nullptr)
        return;
    m_rules->clear();
    if (names.isEmpty()) {
        QAction* none = m_rules->addAction(talvexui::LoadText(m_language, 1024));
        none->setObjectName(QString::number(kNoRules));
        none->setEnabled(false);
        return;
    }
    for (int i = 0; i < names.size(); ++i) {
        // The id follows the position in the list: with 5000 as the first id, the third name gets
        // 5002. A rebuild can therefore give an id to another rule.
        const int id = kObFirstRuleCommand + i;
        QAction* entry = m_rules->addAction(names[i]);
        entry->setObjectName(QString::number(id));
        QObject::connect(entry, &QAction::triggered, m_rules, [this, id] {
            if (m_onCommand)
                m_onCommand(id);
        });
    }
}

void RunTrayCommand(int id, const std::u16string& directory, const ObTrayActions& actions) {
    auto call = [](const std::function<void()>& f) {
        if (f)
            f();
    };
    switch (id) {
    case 40001:
        call(actions.about);
        break;
    case 40005:
        call(actions.stop);
        break;
    case 40010:
        if (actions.start)
            actions.start(ProgramCommandLine(directory, u"LogDesk.exe", LogViewerArgument(directory)));
        break;
    case 40011:
        if (actions.start)
            actions.start(ProgramCommandLine(directory, u"RuleWiz.exe", u""));
        break;
    case 40014:
        call(actions.information);
        break;
    default:
        // Rule ids run from the first rule command up to 39999, below the fixed commands. 5002
        // opens a status dialog, while an unlisted id such as 40013 does nothing.
        if (id >= kObFirstRuleCommand && id < 40000 && actions.openStatus)
            actions.openStatus(id);
        break;
    }
}
