// The service restart behind its progress dialog: the steps run on a worker thread while the
// dialog shows them, and a failure is reported once, on the dialog.
#pragma once
#include <QWidget>
#include <string>
#include "winrt/libloader.h"

namespace rulewiz {

// Restarts `service` on this computer; the owner's child windows are disabled meanwhile and get
// their former state back.
void RunServiceRestart(QWidget* owner, HMODULE language, const std::u16string& service);

} // namespace rulewiz
