// The central alert folder dialog: the folder typed or browsed for, checked before it is kept.
#pragma once
#include <QDialog>
#include <memory>
#include <string>
#include "winrt/libloader.h"

namespace kveventu {

// The dialog of template 108 over *folder, which OK sets once the folder passes its checks or each
// question about it was answered with OK.  Null when the module has no template.
std::unique_ptr<QDialog> MakeFolderDialog(HMODULE resources, std::u16string* folder,
                                          QWidget* owner = nullptr);

} // namespace kveventu
