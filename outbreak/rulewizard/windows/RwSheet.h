// The rule wizard: one rule edited in four steps, event, reaction, actions and name.  The caller
// adds the event and reaction pages; the reaction page places the sheet's own action and name
// pages after itself each time it is left forward.
#pragma once
#include <QWizard>
#include <QWizardPage>
#include <memory>
#include <string>
#include <vector>
#include "outbreak/rulewizard/ObCatalog.h"
#include "outbreak/rulewizard/bmputil/BmpUtil.h"

namespace rulewiz {

class RwSheet : public QWizard {
  public:
    enum PageId : int { kEventPage = 0, kReactionPage, kActionPage, kNamePage };

    // `editing`: the rule to edit (copied), or null for a new rule; `names`: every rule of the list.
    RwSheet(HMODULE language, ObCatalog& catalog, const obrules::RuleItem* editing,
            std::vector<std::u16string> names, QWidget* parent = nullptr);
    ~RwSheet() override;

    // A command of a scripted run: back, next, finish or cancel as the sheet's buttons, any other id
    // clicks the current page's button of that id.
    enum : int { kBack = 0x3023, kNext = 0x3024, kFinish = 0x3025 };
    void Command(int id);

    obrules::RuleItem& Rule() { return *m_rule; }
    bool Editing() const { return m_editing; }
    const std::vector<std::u16string>& Names() const { return m_names; }
    ObCatalog& Catalog() { return m_catalog; }
    HMODULE Language() const { return m_language; }
    BmpImage& Side() { return m_side; }
    void SetHelpPath(const std::u16string& path) { m_helpPath = path; }
    const std::u16string& HelpPath() const { return m_helpPath; }

    // The sheet's own pages, made by whoever builds them; taken out and added again after the
    // reaction page, action page first.
    void SetFollowingPages(QWizardPage* actionPage, QWizardPage* namePage);
    void PlaceFollowingPages();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    HMODULE m_language;
    ObCatalog& m_catalog;
    std::unique_ptr<obrules::RuleItem> m_rule;
    bool m_editing;
    std::vector<std::u16string> m_names;
    BmpImage m_side{};
    std::u16string m_helpPath;
    QWizardPage* m_actionPage = nullptr;
    QWizardPage* m_namePage = nullptr;
};

// A wizard page built from its dialog template, with the side picture in control 1067 and the
// help button 1064.
class RwPage : public QWizardPage {
  public:
    RwPage(RwSheet& sheet, unsigned dialogId);

  protected:
    void showEvent(QShowEvent* event) override;
    RwSheet& m_sheet;

  private:
    void DrawSide();
};

} // namespace rulewiz
