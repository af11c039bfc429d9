// What every page and dialog of the configuration sheet works on: the session of the configured
// computer, the language resource library and the bound platform libraries.
#pragma once
#include <QString>
#include <string>
#include "alerting/alertconfig/src/startup.h"
#include "winrt/libloader.h"

class QWidget;

namespace alvcnfg {

QString Q(const std::u16string& text);
std::u16string U(const QString& text);

struct SheetContext {
    Session& session;
    HMODULE resources;
    const PlatformLibraries& libraries;

    QString Text(unsigned id) const;
    // A message box of two resource strings (caption 0: the program's name); the answer.
    int Message(QWidget* owner, unsigned textId, unsigned captionId, unsigned type = 0) const;
    const std::u16string& Target() const { return session.plan.target; }
    bool Remote() const { return session.plan.remote; }
};

} // namespace alvcnfg
