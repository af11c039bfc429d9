// The editor of one event message: its severity and its long text.
#pragma once
#include <QDialog>
#include <memory>
#include "alerting/eventclient/src/event_messages.h"
#include "winrt/libloader.h"

namespace kveventu {

// The dialog of template 112 over the message; OK takes the severity and the text (at most 1023
// characters) into it, Cancel keeps it.  Null when the module has no template.
std::unique_ptr<QDialog> MakeItemEditor(HMODULE resources, EventMessage& message, QWidget* owner = nullptr);

} // namespace kveventu
