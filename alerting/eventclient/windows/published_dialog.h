// The servers published in the directory, to choose one by its logical name.
#pragma once
#include <QDialog>
#include <memory>
#include <vector>
#include "alerting/eventclient/src/directory_lookup.h"
#include "winrt/libloader.h"

namespace kveventu {

// The dialog of template 109 over the list, the first selected; OK takes the selected logical name
// and its server (cut before the first ".") into chosen, Cancel leaves it.  Null without template.
std::unique_ptr<QDialog> MakePublishedDialog(HMODULE resources, const std::vector<PublishedServer>& list,
                                             PublishedServer& chosen, QWidget* owner = nullptr);

} // namespace kveventu
