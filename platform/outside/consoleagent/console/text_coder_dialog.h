// Tools > Text coder: a text encoded or decoded through the coder class, late-bound as a script
// calls it.
#pragma once
#include "consoleagent/text_coder.h"

#include <QDialog>

class QLabel;
class QLineEdit;

class TextCoderDialog : public QDialog {
  public:
    explicit TextCoderDialog(QWidget* parent = nullptr);
    void Encode();
    void Decode();
    void SetInput(const QString& text);
    QString Output() const;

  private:
    void Run(bool encode);

    consoleagent::TextCoder coder_;
    QLineEdit* input_;
    QLineEdit* output_;
    QLabel* status_;
};
