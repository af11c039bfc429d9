// Property sheets: pages built from dialog templates in tabs, with OK, Cancel and (optionally)
// Apply.  A page tells the sheet that it changed, which enables Apply; OK and Apply ask the active
// page whether it may be left and then every page made so far to apply, and any page may refuse.
// A page is made (its template built, OnInitDialog called) when it is first shown, as the system's
// sheet makes its page windows; the page object is its own window, so nothing needs to tie the
// two together.
#pragma once
#include <QDialog>
#include <QIcon>
#include <QString>
#include <vector>

#include "winrt/libloader.h"

class QPushButton;
class QStackedWidget;

namespace talvexui {

class PropertySheet;

class PropertyPage : public QWidget {
  public:
    // The page of template `templateId` of the module; its tab shows `title` (the template's
    // caption when empty).
    PropertyPage(HMODULE module, unsigned templateId, const QString& title = {});

    unsigned TemplateId() const { return m_templateId; }
    QString Title() const { return m_title; }
    // Whether the template is there; a page without one is left out of its sheet.
    bool Made() const { return m_made; }
    bool Initialised() const { return m_initialised; }
    PropertySheet* Sheet() const { return m_sheet; }
    // The sheet's change message: enables Apply.
    void Changed();

    // The control of the page's template by its id.
    template <class W> W* Control(int id) const { return findChild<W*>(QString::number(id)); }

  protected:
    friend class PropertySheet;
    // Once, before the page is first shown.
    virtual void OnInitDialog() {}
    // Each time the page becomes the active one.
    virtual void OnSetActive() {}
    // Before another page becomes active, and before OK or Apply; false keeps this page.
    virtual bool OnKillActive() { return true; }
    // OK or Apply; false refuses, which keeps the sheet open on this page.
    virtual bool OnApply() { return true; }
    // Cancel.
    virtual void OnReset() {}

  private:
    void Initialise();

    unsigned m_templateId;
    QString m_title;
    bool m_made = false;
    bool m_initialised = false;
    PropertySheet* m_sheet = nullptr;
};

class PropertySheet : public QDialog {
  public:
    enum class Buttons { OkCancelApply, OkCancel };

    PropertySheet(const QString& caption, QWidget* owner = nullptr, Buttons buttons = Buttons::OkCancelApply);

    // Adds the page (the sheet takes it), also while the sheet runs; false (and the page deleted)
    // when its template is missing.
    bool AddPage(PropertyPage* page);
    int PageCount() const { return static_cast<int>(m_pages.size()); }
    PropertyPage* Page(int index) const;
    PropertyPage* ActivePage() const;
    // Makes the page active, when the active one may be left; false otherwise.
    bool SetActivePage(int index);
    bool SetActivePage(const PropertyPage* page);
    // Whether Apply is enabled (some page changed since the last apply).
    bool ApplyEnabled() const;

    // Runs the sheet modally; QDialog::Accepted after OK.
    int Run();
    bool Running() const { return m_running; }

    // The tabs of the pages, in as many rows as the sheet's width needs.
    class SheetTabs* Tabs() const {
        return m_tabs;
    }
    // The buttons, for tests and for a sheet that wants other texts.
    QPushButton* OkButton() const { return m_ok; }
    QPushButton* CancelButton() const { return m_cancel; }
    QPushButton* ApplyButton() const { return m_apply; } // null without Apply

    // What OK and Apply do: leave-check of the active page, then apply of every page made so far;
    // false when a page refused.
    bool Apply();
    void Ok();
    // Cancel, Escape and closing the window: every page made so far is reset, nothing is applied.
    void reject() override;

  private:
    friend class PropertyPage;
    void PageChanged();
    void TabChosen(int index);

    class SheetTabs* m_tabs;
    QStackedWidget* m_stack;
    QPushButton* m_ok;
    QPushButton* m_cancel;
    QPushButton* m_apply = nullptr;
    std::vector<PropertyPage*> m_pages;
    int m_current = -1;
    bool m_running = false;
};

} // namespace talvexui
