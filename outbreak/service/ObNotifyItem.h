// A rule's notification module: its two functions bound, its context carrying the record the
// service fills just before each call.
#pragma once
#include <string>
#include "outbreak/ObRuleItems.h"

class ObNotifyItem {
  public:
    explicit ObNotifyItem(WORD language);
    ObNotifyItem(const ObNotifyItem&) = delete;
    ObNotifyItem& operator=(const ObNotifyItem&) = delete;

    bool Bind(const std::u16string& path, const ObNotifyNames& names);
    void SetGuard(ObCallGuard guard) { m_guard = std::move(guard); }
    // NotifyFunction with the record filled; false when it faulted, else its result in `result`.
    bool Send(const std::u16string& title, const std::u16string& text, const std::u16string& ruleName,
              DWORD code, const std::u16string& notifyData, DWORD& result);

  private:
    ObLibrary m_library;
    ObNotifyFunctions m_fn;
    OutbreakModuleContext m_context{};
    NotificationRecord m_record{};
    ObCallGuard m_guard;
};
