// The configuration wizard's pages: welcome, options, the five kinds of setting page, the summary
// and the last page.  Each stores its choices into the master's settings on Next.
#pragma once
#include "app/COnAccessPageLogic.h"
#include "wizard/CWizardPage.h"
#include <QButtonGroup>
#include <QString>
#include <initializer_list>

namespace configwizard {

class CCWMasterDialog;

// What a page shares: its master and the texts and controls of the wizard's resources.
class CWPage : public CWizardPage {
  public:
    // Header pages take their title and subtitle from the string table; step text 104.
    CWPage(unsigned id, HMODULE module, PageKind kind, unsigned titleId = 0, unsigned subtitleId = 0,
           bool showsStep = true);

  protected:
    CCWMasterDialog* Master() const;
    QString Text(unsigned id) const;
    bool Checked(int id) const;
    // The checked button's index in the group of these radio buttons, made exclusive.
    QButtonGroup* Group(std::initializer_list<int> ids, int checked);
    // A message box owned by the wizard with caption 128; the button pressed.
    int Ask(unsigned textId, unsigned style) const;
    HMODULE module_;
};

class CWelcomePage : public CWPage {
  public:
    explicit CWelcomePage(HMODULE module) : CWPage(136, module, PageKind::Full) {}

  protected:
    bool OnInitDialog() override;
};

class CWizardOptionsPage : public CWPage {
  public:
    explicit CWizardOptionsPage(HMODULE module) : CWPage(138, module, PageKind::Header, 102, 103) {}
    void OnSetActive() override;
    int OnWizardNext() override;

  protected:
    bool OnInitDialog() override;

  private:
    bool AnyChecked() const;
};

// The level group 1012-1014 with its description in 1017, shared by three pages.
class CLevelPage : public CWPage {
  public:
    using CWPage::CWPage;
    int Level() const;

  protected:
    bool OnInitDialog() override;
    QButtonGroup* levels_ = nullptr;
};

class COnAccessSettingsPage : public CLevelPage {
  public:
    explicit COnAccessSettingsPage(HMODULE module) : CLevelPage(141, module, PageKind::Header, 111, 112) {}
    int OnWizardNext() override;

  protected:
    bool OnInitDialog() override;

  private:
    QButtonGroup* createdFor_ = nullptr;
};

class CMailSettingsPage : public CLevelPage {
  public:
    explicit CMailSettingsPage(HMODULE module) : CLevelPage(142, module, PageKind::Header, 109, 110) {}
    int OnWizardNext() override;
};

class COnDemandSettingsPage : public CLevelPage {
  public:
    explicit COnDemandSettingsPage(HMODULE module) : CLevelPage(143, module, PageKind::Header, 113, 114) {}
    int OnWizardNext() override;

  protected:
    bool OnInitDialog() override;

  private:
    QButtonGroup* createdFor_ = nullptr;
};

class CServerSettingsPage : public CWPage {
  public:
    explicit CServerSettingsPage(HMODULE module) : CWPage(144, module, PageKind::Header, 140, 141) {}
    int OnWizardNext() override;
    // The name equals an entry, or the common name of one equals the other (CN=Alpha/O=Beta, Alpha).
    bool IsDuplicateName(const QString& name) const;
    QStringList Administrators() const;

  protected:
    bool OnInitDialog() override;

  private:
    void Add();
    void Browse();
};

class CAutoUpdateSettingsPage : public CWPage {
  public:
    // Type 1: signature files; 2: engine and signature files.
    CAutoUpdateSettingsPage(HMODULE module, int type);
    int Type() const { return type_; }
    int OnWizardNext() override;

  protected:
    bool OnInitDialog() override;

  private:
    void ShowPath(bool shown);
    int type_;
    QButtonGroup* methods_ = nullptr;
};

class CReadyPage : public CWPage {
  public:
    explicit CReadyPage(HMODULE module) : CWPage(146, module, PageKind::Header, 117, 118) {}
    void OnSetActive() override;
    bool OnKillActive() override;
};

class CFinishPage : public CWPage {
  public:
    explicit CFinishPage(HMODULE module) : CWPage(148, module, PageKind::Full) {}
    void OnPostSetActive() override;

  protected:
    bool OnInitDialog() override;
};

} // namespace configwizard
