// Hosts one link control with a given text, demarcator pairs and implementor class ids over a
// data table of its own; --screenshot saves the window and ends.
//   linkpanehost --text T [--pair START END CLSID]... [--highlight N] [--screenshot FILE]
//                [--page-screenshot FILE] [--activate N --dialog-screenshot FILE]
// --page-screenshot opens the Properties frame and saves its picture instead; --activate clicks
// link piece N, saves the picture of the dialog its implementor opens and cancels that dialog.
#include "outbreak/linkpane/window/LpLinkPane.h"
#include "outbreak/linkpane/window/LpLinkWindow.h"
#include "outbreak/linkpane/window/LpPropPage.h"
#include "PageFrame.h"
#include "ui/session.h"

#include <QApplication>
#include <QDialog>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

BSTR Bstr(const char* text) {
    return SysAllocString(QString::fromUtf8(text).toStdU16String().c_str());
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    talvexui::InstallMessageBoxes();
    CoInitialize(nullptr);
    LpLinkPane* pane = new LpLinkPane();
    pane->InitNew();
    static ImplementorDataTable table{};
    VARIANT data;
    VariantInit(&data);
    data.vt = kLpTableVarType;
    data.byref = &table;
    pane->put_ControlData(data);
    std::string screenshot, pageScreenshot, dialogScreenshot;
    int highlight = -1, activate = -1;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--text" && i + 1 < argc) {
            BSTR text = Bstr(argv[++i]);
            pane->put_ControlText(text);
            SysFreeString(text);
        } else if (a == "--pair" && i + 3 < argc) {
            BSTR start = Bstr(argv[i + 1]), end = Bstr(argv[i + 2]), id = Bstr(argv[i + 3]);
            pane->insertDemarcatorPair(start, end);
            pane->insertImplementorClassID(id);
            for (BSTR s : {start, end, id})
                SysFreeString(s);
            i += 3;
        } else if (a == "--highlight" && i + 1 < argc) {
            highlight = std::atoi(argv[++i]);
        } else if (a == "--page-screenshot" && i + 1 < argc) {
            pageScreenshot = argv[++i];
        } else if (a == "--activate" && i + 1 < argc) {
            activate = std::atoi(argv[++i]);
        } else if (a == "--dialog-screenshot" && i + 1 < argc) {
            dialogScreenshot = argv[++i];
        } else if (a == "--screenshot" && i + 1 < argc) {
            screenshot = argv[++i];
        } else {
            std::fprintf(stderr, "linkpanehost: unknown or incomplete argument %s\n", a.c_str());
            return 2;
        }
    }
    QWidget frame;
    frame.setWindowTitle("Link control");
    auto* layout = new QVBoxLayout(&frame);
    QWidget* widget = nullptr;
    pane->CreateWidget(&frame, &widget);
    widget->setMinimumSize(300, 100);
    layout->addWidget(widget);
    auto* properties = new QPushButton("Properties...", &frame);
    layout->addWidget(properties);
    auto openPage = [&]() {
        LpPropPage* page = new LpPropPage();
        auto* pageFrame = new PageFrame(page, static_cast<IEWzLinkPane*>(pane), &frame);
        page->Release();
        pageFrame->setAttribute(Qt::WA_DeleteOnClose);
        QObject::connect(pageFrame, &QDialog::accepted, [&] { pane->Window()->TextChanged(); });
        pageFrame->show();
        return pageFrame;
    };
    QObject::connect(properties, &QPushButton::clicked, openPage);
    frame.show();
    LpLinkWindow* window = pane->Window();
    window->TextChanged();
    if (!pageScreenshot.empty()) {
        QTimer::singleShot(0, [&] {
            PageFrame* pageFrame = openPage();
            QApplication::processEvents();
            bool saved = pageFrame->grab().save(QString::fromStdString(pageScreenshot));
            std::printf("%s\n", saved ? pageScreenshot.c_str() : "screenshot not saved");
            pageFrame->close();
            app.exit(saved ? 0 : 1);
        });
    }
    if (!screenshot.empty()) {
        QTimer::singleShot(0, [&] {
            window->TextChanged();
            if (highlight >= 0 && static_cast<size_t>(highlight) < window->Nav().Pieces().size())
                window->Nav().Hover(highlight);
            QApplication::processEvents();
            bool saved = frame.grab().save(QString::fromStdString(screenshot));
            std::printf("%s\n", saved ? screenshot.c_str() : "screenshot not saved");
            app.exit(saved ? 0 : 1);
        });
    }
    // Kept for the whole run: the timers below read and write them after this block.
    int ticks = 0;
    bool saved = false;
    if (activate >= 0 && !dialogScreenshot.empty()) {
        // The implementor's dialog runs modally inside the click: a timer waits for it, saves its
        // picture and cancels it; no dialog within ten seconds ends the run as failed.
        auto* watch = new QTimer(&frame);
        QObject::connect(watch, &QTimer::timeout, [&, watch] {
            if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                watch->stop();
                saved = dialog->grab().save(QString::fromStdString(dialogScreenshot));
                std::printf("%s\n", saved ? dialogScreenshot.c_str() : "screenshot not saved");
                dialog->reject();
            } else if (++ticks > 500) {
                watch->stop();
                std::printf("no dialog opened\n");
                app.exit(1);
            }
        });
        QTimer::singleShot(0, [&, watch] {
            window->TextChanged();
            if (static_cast<size_t>(activate) >= window->Nav().Pieces().size()) {
                std::printf("no link piece %d\n", activate);
                app.exit(1);
                return;
            }
            watch->start(20);
            const QPointF at(window->PieceCentre(activate));
            QMouseEvent release(QEvent::MouseButtonRelease, at, window->mapToGlobal(at), Qt::LeftButton,
                                Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(window, &release);
            if (saved)
                app.exit(0);
        });
    }
    int rc = app.exec();
    pane->Release();
    return rc;
}
