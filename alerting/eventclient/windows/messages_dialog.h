// The event-message editor: the events of a language folder with their severity and whether they
// are enabled; OK writes them back, a key that cannot be written shows them read-only.
#pragma once
#include <QDialog>
#include <memory>
#include <string>
#include "alerting/eventclient/src/event_messages.h"
#include "winrt/libloader.h"

namespace kveventu {

// The dialog of template 105 over root\path of computer (empty: this one); null when the module has
// no template.  Severity images come from the strip of bitmap 110 (16 pixels each, white transparent).
std::unique_ptr<QDialog> MakeMessagesDialog(HMODULE resources, HKEY root, const std::u16string& path,
                                            const std::u16string& computer, QWidget* owner = nullptr);

} // namespace kveventu
