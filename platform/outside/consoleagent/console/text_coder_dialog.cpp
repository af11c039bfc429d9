// The text coder dialog's widgets.
#include "text_coder_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

// Builds a small form whose two buttons lead through Encode and Decode to Run, which reads the
// input field, calls the coder and fills the result and status fields. The object names set here
// are how callers find the widgets with findChild, so renaming one breaks such lookups.
TextCoderDialog::TextCoderDialog(QWidget* parent)
    : QDialog(parent), input_(new QLineEdit), output_(new QLineEdit), status_(new QLabel) {
    setObjectName("textCoder");
    setWindowTitle("Text coder");
    input_->setObjectName("coderInput");
    output_->setObjectName("coderOutput");
    output_->setReadOnly(true);
    status_->setObjectName("coderStatus");
    status_->setWordWrap(true);
    auto* encode = new QPushButton("&Encode");
    encode->setObjectName("encode");
    auto* decode = new QPushButton("&Decode");
    decode->setObjectName("decode");
    connect(encode, &QPushButton::clicked, this, [this] { Encode(); });
    connect(decode, &QPushButton::clicked, this, [this] { Decode(); });
    auto* close = new QDialogButtonBox(QDialogButtonBox::Close);
    // A Close button has the reject role, so the box emits rejected and not accepted.
    connect(close, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* form = new QFormLayout;
    form->addRow("Text:", input_);
    form->addRow("Result:", output_);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(encode);
    buttons->addWidget(decode);
    buttons->addStretch();
    // Giving the layout this dialog as parent also makes the dialog own the widgets placed in it,
    // so none is deleted by hand.
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);
    layout->addWidget(status_);
    layout->addWidget(close);
    resize(420, 180);
}

void TextCoderDialog::Encode() {
    Run(true);
}

void TextCoderDialog::Decode() {
    Run(false);
}

void TextCoderDialog::SetInput(const QString& text) {
    input_->setText(text);
}

QString TextCoderDialog::Output() const {
    return output_->text();
}

void TextCoderDialog::Run(bool encode) {
    std::string result, error;
    // The coder works on bytes, and Latin-1 gives one byte per character; characters outside it do
    // not survive.
    const std::string input = input_->text().toLatin1().toStdString();
    const bool ok = encode ? coder_.Encode(input, &result, &error) : coder_.Decode(input, &result, &error);
    // A failure empties the result, so an earlier one is never shown beside a new error. Going
    // through c_str() ends the shown text at the first zero byte.
    output_->setText(ok ? QString::fromLatin1(result.c_str()) : QString());
    status_->setText(ok ? QString(encode ? "Encoded by KVARCrypto.Crypto" : "Decoded by KVARCrypto.Crypto")
                        : QString::fromStdString(error));
}
