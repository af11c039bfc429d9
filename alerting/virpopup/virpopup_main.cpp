// VirPopup: shows the virus notification that INFFILENAME and VIRUSNAME name.  The first instance
// keeps a window with the list and the pipe on which later instances pass their notification
// before they end.  Exit code 0 in every case.
#include <QApplication>
#include <clocale>
#include <cstdlib>
#include <memory>
#include "alerting/common/include/alvresload.h"
#include "alerting/virpopup/notify_window.h"
#include "alerting/virpopup/pipe_listener.h"
#include "ui/session.h"
#include "winrt/kernel.h"
#include "winrt/winuser.h"

namespace {

LPCWSTR W(const std::u16string& text) {
    return reinterpret_cast<LPCWSTR>(text.c_str());
}

// The variable with room for 1023 characters; false when it is not set.
bool Variable(const char* name, std::u16string* value) {
    const char* text = std::getenv(name);
    if (!text)
        return false;
    QString wide = QString::fromUtf8(text).left(1023);
    *value =
        std::u16string(reinterpret_cast<const char16_t*>(wide.utf16()), static_cast<size_t>(wide.size()));
    return true;
}

std::u16string Text(HMODULE resources, unsigned id) {
    QString text = talvexui::LoadText(resources, id);
    return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<size_t>(text.size()));
}

std::u16string ProgramDirectory() {
    QString dir = QCoreApplication::applicationDirPath();
    return std::u16string(reinterpret_cast<const char16_t*>(dir.utf16()), static_cast<size_t>(dir.size()));
}

} // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    QApplication app(argc, argv);
    talvexui::InstallMessageBoxes();
    HMODULE resources = LoadLocalizedResourceDll(W(ProgramDirectory()), W(u"VPopRes.dll"));
    if (!resources) {
        ShowResourceLoadError(W(u"VirPopup.exe"));
        return 0;
    }
    virpopup::Notification first{virpopup::kUnknown, virpopup::kUnknown};
    bool hasFile = Variable("INFFILENAME", &first.file);
    bool hasVirus = Variable("VIRUSNAME", &first.virus);
    if (!hasFile && !hasVirus) {
        MessageBoxW(nullptr, W(Text(resources, 10)), W(Text(resources, 11)), MB_OK | MB_ICONERROR);
        return 0;
    }
    HANDLE mutex = CreateMutexW(nullptr, FALSE, W(u"TalvexVirusNotify"));
    HANDLE pipe =
        GetLastError() == ERROR_ALREADY_EXISTS ? INVALID_HANDLE_VALUE : virpopup::CreateNotificationPipe();
    if (pipe == INVALID_HANDLE_VALUE) {
        virpopup::SendNotification(first);
        if (mutex)
            CloseHandle(mutex);
        return 0;
    }
    virpopup::NotifyWindow window(resources);
    if (!window.dialog()) {
        CloseHandle(pipe);
        CloseHandle(mutex);
        return 0;
    }
    talvexui::StartSession([&window](int id) {
        if (id == 1 || id == 2)
            window.dialog()->done(id);
    });
    {
        virpopup::PipeListener listener(pipe,
                                        [&window](virpopup::Notification n) { window.Post(std::move(n)); });
        // Once the pipe is served, so that the first row tells a waiting starter it can send.
        window.Add(first);
        window.dialog()->exec();
    }
    CloseHandle(mutex);
    return 0;
}
