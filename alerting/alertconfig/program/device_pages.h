// The pages of the devices with at most one recipient: SNMP, Program, Terminal Server and
// Centralized Alert.  Each switches its recipient with a check box and offers a test.
#pragma once
#include <functional>
#include <string>
#include "sheet_context.h"
#include "ui/property_sheet.h"
#include "winrt/wtsapi32.h"

class QCheckBox;

namespace alvcnfg {

class SingleDevicePage : public talvexui::PropertyPage {
  public:
    // description: the string of the page's text (0: the template's own).
    SingleDevicePage(SheetContext& context, unsigned templateId, unsigned title, int checkId,
                     std::u16string kind, unsigned description = 0);

  protected:
    void OnInitDialog() override;
    void OnSetActive() override;
    // The check box was clicked, or the page refreshed.
    virtual void OnSwitch(bool on);
    // The page's other controls follow the check box.
    void EnableControls(bool on);
    QCheckBox* Check() const { return check_; }
    void Show(unsigned textId, unsigned captionId = 1018) { context_.Message(this, textId, captionId); }

    SheetContext& context_;
    std::u16string kind_;
    bool changed_ = false;

  private:
    int checkId_;
    unsigned description_;
    QCheckBox* check_ = nullptr;
};

class SnmpPage : public SingleDevicePage {
  public:
    explicit SnmpPage(SheetContext& context);

  protected:
    void OnInitDialog() override;
    void OnSwitch(bool on) override;
};

class ProgramPage : public SingleDevicePage {
  public:
    explicit ProgramPage(SheetContext& context);

  protected:
    void OnInitDialog() override;
    void OnSwitch(bool on) override;
    bool OnKillActive() override;
    bool OnApply() override;

  private:
    unsigned Validate();
    void Save();
    void Edited();
};

class TerminalServerPage : public SingleDevicePage {
  public:
    explicit TerminalServerPage(SheetContext& context);

    // The session list of this computer (the system's call); tests make it fail.
    std::function<BOOL(PWTS_SESSION_INFOW*, DWORD*)> enumerateSessions = [](PWTS_SESSION_INFOW* s, DWORD* n) {
        return WTSEnumerateSessionsW(WTS_CURRENT_SERVER_HANDLE, 0, 1, s, n);
    };

  protected:
    void OnInitDialog() override;

  private:
    void Test();
    bool TypedSession(uint32_t& id);
    bool ListedSession(PWTS_SESSION_INFOW sessions, DWORD count, uint32_t& id);
};

class CentralAlertPage : public SingleDevicePage {
  public:
    explicit CentralAlertPage(SheetContext& context);

  protected:
    void OnInitDialog() override;
    bool OnKillActive() override;
    bool OnApply() override;

  private:
    unsigned Validate();
    void Save();
    std::u16string lastGood_;
};

} // namespace alvcnfg
