// A rule's status dialog: the trigger's own report of its data, and the operator's choice to leave
// the rule, take its actions back or escalate now.  Modeless, on the GUI thread; it reaches the rule
// only through the rule's events.
#pragma once
#include <QDialog>
#include <functional>
#include <memory>
#include <string>
#include "outbreak/service/ObPrompts.h"
#include "winrt/libloader.h"

struct ObStatusSource {
    std::u16string displayName;
    // The first trigger's report; asked without the rule's lock.
    std::function<std::u16string()> triggerText;
    // Whether the rule has fired, and whether it reacts by itself.
    std::function<void(bool* fired, bool* automatic)> state;
    std::function<void(const ObEventChange&)> apply;
};

class ObStatusDialog {
  public:
    // Null when the library has no dialog 102.
    static std::unique_ptr<ObStatusDialog> Create(HMODULE language, ObStatusSource source,
                                                  QWidget* owner = nullptr);

    QDialog* Window() { return m_dialog.get(); }
    void Refresh();
    void Apply();

  private:
    ObStatusDialog(std::unique_ptr<QDialog> dialog, ObStatusSource source);
    ObStatusChoice Choice() const;

    std::unique_ptr<QDialog> m_dialog;
    ObStatusSource m_source;
};
