// mailcompose: the mail client's compose window on one message of the Outbox.
//   mailcompose MESSAGE-FILE
// Exits 0 when the message was sent or discarded, 1 when the window was closed otherwise or the
// message or the mail profile could not be used.
#include "tools/mailcompose/compose_window.h"

#include "ui/session.h"

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    talvexui::InstallMessageBoxes();
    if (argc != 2) {
        std::fprintf(stderr, "usage: mailcompose MESSAGE-FILE\n");
        return 2;
    }
    std::unique_ptr<winmapi::Session> session;
    if (FAILED(winmapi::Session::Logon(0, nullptr, winmapi::MAPI_LOGON_UI, &session))) {
        QMessageBox::warning(nullptr, "Mail", "No mail profile of this user names a mail server.");
        return 1;
    }
    std::optional<mailcompose::ComposeForm> form = mailcompose::ComposeForm::Load(argv[1]);
    if (!form) {
        QMessageBox::warning(nullptr, "Mail", QString("%1 is no message of the Outbox.").arg(argv[1]));
        return 1;
    }
    mailcompose::ComposeWindow window(std::move(*form), *session);
    talvexui::StartSession([&](int) {});
    int result = window.exec();
    return result == QDialog::Accepted || !QFile::exists(argv[1]) ? 0 : 1;
}
