// The Outbreak service "Pellix": the service base with its start-up work, its registry values, its
// event texts from the language library and its log.
#pragma once
#include <memory>
#include "outbreak/service/ObLogReporter.h"
#include "outbreak/service/ObNtService.h"
#include "outbreak/service/ObPrompts.h"
#include "outbreak/service/ObRuleDirectory.h"
#include "outbreak/service/ObTiming.h"

class ObService : public ObNtService {
  public:
    ObService();
    ~ObService() override;

    HMODULE Language() const { return m_language; }
    DWORD Current() const { return m_current; }

    bool OnInit() override;
    bool OnUserControl(DWORD code) override;
    // The operator's dialogs, when the service has a display; set before the dispatcher starts.
    void SetDesk(std::shared_ptr<ObOperatorDesk> desk) { m_desk = std::move(desk); }

    // The running rules for the notification icon's menu and status dialogs.
    ObRuleDirectory& Rules() { return m_rules; }
    // The menu's stop: the running flag cleared, the service ends as after a stop control.
    void RequestStop();

  protected:
    void Run() override;
    void OnStop() override;
    void ReportEvent(int id, bool error) override;

  private:
    // The products and their threads, from the catalogue until the stop.
    void RunProducts(ObLogReporter& log);

    HMODULE m_language = nullptr;
    HANDLE m_eventSource = nullptr;
    HANDLE m_stop = nullptr;
    std::shared_ptr<ObOperatorDesk> m_desk;
    ObRuleDirectory m_rules;
    DWORD m_start = 0, m_inc = 1, m_current = 0;
};

// The program's full path.
std::u16string ObProgramPath();
