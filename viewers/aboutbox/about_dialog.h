// Dialog 99 of the library's resources filled with the box's content.
#pragma once
#include "viewers/aboutbox/about_content.h"
#include <QDialog>
#include <QPixmap>
#include <memory>

namespace aboutbox {

// Null when `resources` has no dialog 99.  `picture` is the caller's bitmap, or null for bitmap 8002;
// the buttons start the system-information program and open `address`.
std::unique_ptr<QDialog> MakeAboutDialog(HMODULE resources, const AboutContent& content,
                                         const std::string& address, const QPixmap* picture, QWidget* parent);

} // namespace aboutbox
