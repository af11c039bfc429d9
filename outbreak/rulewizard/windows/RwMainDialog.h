// RuleWiz's main dialog: the rules by priority with the selected one's description, and the
// commands that copy, rename, delete, move, enable and disable rules and save them.
#pragma once
#include <QDialog>
#include <QTreeWidget>
#include <memory>
#include "outbreak/rulewizard/ObCatalog.h"
#include "outbreak/rulewizard/RwRuleList.h"
#include "outbreak/rulewizard/windows/RwLinkPane.h"

namespace rulewiz {

class RwMainDialog : public QDialog {
  public:
    // `directory`: the program directory, where ObRules.ini lies; `ruleKeys`: the module with the
    // rule file's key names (null: RuleWiz beside this program); `restart` runs after a save with
    // changes.
    RwMainDialog(HMODULE language, ObCatalog& catalog, const std::u16string& directory, HMODULE ruleKeys,
                 std::function<void()> restart);
    ~RwMainDialog() override;

    void Command(int id);
    RwRuleList& Rules() { return m_rules; }
    QTreeWidget* List() const { return m_list; }
    RwLinkPane* Description() const { return m_description.get(); }
    bool Modified() const { return m_modified; }
    // The help file that the help buttons of the dialog and of its wizard open.
    void SetHelpPath(const std::u16string& path) { m_helpPath = path; }

    // As a window close: saves after changes and restarts the service.
    void SaveIfModified();
    // OK saves, restarts after changes and closes; a failed save keeps the dialog.
    void accept() override;

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void Fill(size_t select);
    void Selected();
    int Current() const;
    bool AskName(bool copy, std::u16string& name);
    // The wizard on a new rule (-1) or on a copy of rule `editing`; its Finish changes the list.
    void RunWizard(int editing);
    void Changed(size_t select);
    bool Save();

    HMODULE m_language;
    ObCatalog& m_catalog;
    std::u16string m_directory;
    HMODULE m_ruleKeys;
    std::function<void()> m_restart;
    std::u16string m_helpPath;
    RwRuleList m_rules;
    QTreeWidget* m_list = nullptr;
    std::unique_ptr<RwLinkPane> m_description;
    bool m_modified = false;
};

} // namespace rulewiz
