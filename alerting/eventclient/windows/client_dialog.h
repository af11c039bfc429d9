// The alert client configuration dialog: whether and where the current application's alerts go.
#pragma once
#include <QDialog>
#include <functional>
#include <memory>
#include "alerting/eventclient/src/client_config.h"
#include "winrt/libloader.h"

namespace kveventu {

// Writes the record where it was read; the library that read it passes its own.
using ConfigWriter = std::function<bool(const AlertClientConfig&)>;

// The dialog of template 101 over the configuration; OK writes it and ends only when the write
// succeeded.  Null when the module has no template.
std::unique_ptr<QDialog> MakeClientDialog(HMODULE resources, AlertClientConfig& config,
                                          QWidget* owner = nullptr, ConfigWriter write = WriteConfig);

} // namespace kveventu
