// Test helper for windows: one offscreen application per test program, screenshots saved under the
// build tree's screenshots/, and a check that a picture shows something (several colours and text).
#pragma once
#include <QApplication>
#include <QImage>
#include <QWidget>
#include <string>

namespace testsupport::gui {

// The application, made on first use with the offscreen platform.
QApplication& App();

// Shows the window if needed, waits until it is exposed, grabs it and saves screenshots/<name>.png;
// the path, empty when it could not be saved.
std::string Screenshot(QWidget* window, const std::string& name);

// At least three colours, and at least `textPixels` pixels much darker than the picture's most
// common colour (the glyphs of its texts).
bool NonBlank(const QImage& image, int textPixels = 30);

} // namespace testsupport::gui
