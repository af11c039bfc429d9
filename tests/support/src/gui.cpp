// Offscreen application, screenshots and the non-blank check of the gui tests.
#include "testsupport/gui.h"
#include <QDir>
#include <QHash>
#include <QSaveFile>
#include <QTest>
#include <cstdlib>
#include <memory>

namespace testsupport::gui {

QApplication& App() {
    static int argc = 1;
    static char name[] = "guitest";
    static char* argv[] = {name, nullptr};
    // Never destroyed: at the program's exit Qt's own statics may be gone before ours.
    static QApplication* app = nullptr;
    if (app == nullptr) {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        app = new QApplication(argc, argv);
    }
    return *app;
}

std::string Screenshot(QWidget* window, const std::string& name) {
    if (!window->isVisible()) {
        window->show();
    }
    if (!QTest::qWaitForWindowExposed(window)) {
        return {};
    }
    QApplication::processEvents();
    QDir().mkpath(TALVEX_SCREENSHOT_DIR);
    const QString path = QDir(TALVEX_SCREENSHOT_DIR).filePath(QString::fromStdString(name) + ".png");
    // Tests run side by side may picture the same dialog under one name: each writes the whole file
    // beside it and renames it into place, so no test reads another's half-written picture.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !window->grab().save(&file, "PNG") || !file.commit())
        return {};
    return path.toStdString();
}

bool NonBlank(const QImage& image, int textPixels) {
    if (image.isNull()) {
        return false;
    }
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            ++counts[image.pixel(x, y)];
        }
    }
    QRgb common = 0;
    int most = 0;
    for (auto it = counts.begin(); it != counts.end(); ++it) {
        if (it.value() > most) {
            most = it.value();
            common = it.key();
        }
    }
    const int background = qGray(common);
    int dark = 0;
    for (auto it = counts.begin(); it != counts.end(); ++it) {
        if (background - qGray(it.key()) > 100) {
            dark += it.value();
        }
    }
    return counts.size() >= 3 && dark >= textPixels;
}

} // namespace testsupport::gui
