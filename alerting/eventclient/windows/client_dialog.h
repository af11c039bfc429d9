// The alert client configuration dialog: whether and where the current application's alerts go.
#pragma once
#include <QDialog>
#include <memory>
#include "alerting/eventclient/src/client_config.h"
#include "winrt/libloader.h"

namespace kveventu {

// The dialog of template 101 over the configuration; OK writes it and ends only when the write
// succeeded.  Null when the module has no template.
std::unique_ptr<QDialog> MakeClientDialog(HMODULE resources, AlertClientConfig& config,
                                          QWidget* owner = nullptr);

} // namespace kveventu
