// The alerting server dialog: the server by computer name (or, where the directory answers, by the
// logical name published there).
#pragma once
#include <QDialog>
#include <memory>
#include "alerting/eventclient/src/client_config.h"
#include "winrt/libloader.h"

namespace kveventu {

// The dialog of template 107 over the configuration; OK takes the choice into it (by name: "Active
// Directory" 0 and the server name, "Local Computer" giving an empty one).  Null without template.
std::unique_ptr<QDialog> MakeServerDialog(HMODULE resources, AlertClientConfig& config,
                                          QWidget* owner = nullptr);

} // namespace kveventu
