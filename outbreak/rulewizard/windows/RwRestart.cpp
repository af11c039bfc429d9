/*
 * Runs the service restart on a worker thread while the calling thread keeps the user interface
 * alive. The worker leaves text ids in shared variables; the loop here turns them into label text,
 * so widgets are touched only by the calling thread. The call returns after the worker has ended
 * and the owner's children have their old state back.
 */
#include "outbreak/rulewizard/windows/RwRestart.h"
#include <QApplication>
#include <QLabel>
#include <atomic>
#include <mutex>
#include <thread>
#include "outbreak/rulewizard/RwServiceRestart.h"
#include "outbreak/rulewizard/RwTexts.h"
#include "outbreak/rulewizard/windows/RwProgressHand.h"
#include "ui/resource_windows.h"
#include "winrt/sysinfo.h"
#include "winrt/winuser.h"

namespace rulewiz {

void RunServiceRestart(QWidget* owner, HMODULE language, const std::u16string& service) {
    constexpr size_t kRemembered = 128;
    std::vector<std::pair<QWidget*, bool>> children;
    // Done before the progress dialog is created with the same owner; otherwise it could be
    // disabled as well. Children beyond the first 128 are left alone.
    if (owner != nullptr)
        for (QWidget* w : owner->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (children.size() < kRemembered) {
                children.emplace_back(w, w->isEnabled());
                w->setEnabled(false);
            }

    WCHAR name[16] = {};
    DWORD size = 16;
    std::u16string computer = GetComputerNameW(name, &size) ? std::u16string(name) : std::u16string();
    RwModuleTexts texts(language);
    std::unique_ptr<QDialog> progress = talvexui::LoadDialog(language, 155, owner);
    // Without the dialog or its label the restart still runs, just without progress.
    auto* label = progress ? talvexui::Control<QLabel>(progress.get(), 1064) : nullptr;
    if (progress) {
        // Owned by the dialog as its child and deleted with it.
        new RwProgressHand(language, progress.get());
        progress->show();
    }

    // Guards both ids. The worker captures locals by reference, so it must be joined before they
    // go out of scope.
    std::mutex lock;
    unsigned shownText = 0, failure = 0;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        RwScmControl scm;
        ServiceRestartSteps(
            scm, computer, service,
            [&](unsigned id) {
                std::lock_guard guard(lock);
                shownText = id;
            },
            [&](unsigned id) {
                std::lock_guard guard(lock);
                failure = id;
            });
        done = true;
    });
    unsigned lastShown = 0;
    while (!done) {
        QApplication::processEvents(QEventLoop::AllEvents, 50);
        std::lock_guard guard(lock);
        // Only the latest id is shown; steps that pass quickly between two rounds are skipped.
        if (label != nullptr && shownText != lastShown) {
            label->setText(QString::fromStdU16String(texts.Format(shownText, {computer})));
            lastShown = shownText;
        }
        std::this_thread::yield();
    }
    // After this, `failure` can be read without the lock.
    worker.join();
    // Failures are told only when the library has both the caption and the text.
    if (failure != 0 && !texts.Text(295).empty() && !texts.Text(failure).empty()) {
        std::u16string caption = texts.Text(295), text = texts.Text(failure);
        MessageBoxW(nullptr, text.c_str(), caption.c_str(), MB_OK | MB_ICONWARNING);
    }
    progress.reset();
    for (auto& [w, enabled] : children)
        w->setEnabled(enabled);
}

} // namespace rulewiz
