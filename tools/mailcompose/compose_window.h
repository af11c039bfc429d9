// The compose window: To, Subject, the body and the attached files of one message, Send and Discard.
#pragma once
#include "tools/mailcompose/compose_form.h"

#include <QDialog>

class QLineEdit;
class QPlainTextEdit;
class QListWidget;

namespace mailcompose {

class ComposeWindow : public QDialog {
  public:
    ComposeWindow(ComposeForm form, winmapi::Session& session, QWidget* parent = nullptr);

    QLineEdit* To() const { return to_; }
    QLineEdit* SubjectField() const { return subject_; }
    QPlainTextEdit* BodyField() const { return body_; }
    QListWidget* AttachmentList() const { return attachments_; }
    // Why the last Send failed; shown to the user in a message box.
    const QString& Problem() const { return problem_; }

    void Send();
    void Discard();

  private:
    ComposeForm form_;
    winmapi::Session& session_;
    QLineEdit* to_;
    QLineEdit* subject_;
    QPlainTextEdit* body_;
    QListWidget* attachments_;
    QString problem_;
};

} // namespace mailcompose
