// The port field takes digits only; every check failure keeps the dialog open.
#include "MaMailDialog.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpressionValidator>

namespace {
QString Q(const std::u16string& text) {
    return QString::fromStdU16String(text);
}
} // namespace

MaMailDialog::MaMailDialog(const MaMailFields& fields, QWidget* parent, ImLanguage language)
    : QDialog(parent), language_(language) {
    const MaDialogTexts& texts = MaDialogText(language);
    setWindowTitle(Q(texts.title));
    QFont dialogFont(Q(texts.font));
    // The form is drawn one point larger than the table says: 8 becomes 9, and the Japanese 9
    // becomes 10.
    dialogFont.setPointSize(texts.pointSize + 1);
    setFont(dialogFont);
    address_ = new QLineEdit(Q(fields.address), this);
    address_->setObjectName("202");
    server_ = new QLineEdit(Q(fields.server), this);
    server_->setObjectName("204");
    port_ = new QLineEdit(Q(fields.port), this);
    port_->setObjectName("205");
    // The pattern also matches an empty field, so the port can be cleared while editing. It
    // filters typing only: text set by code, such as the starting value above, goes in unchecked,
    // so MaCheckFields has to test the digits again.
    port_->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), port_));
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel(Q(texts.addressLabel), this), 0, 0, 1, 2);
    grid->addWidget(address_, 1, 0, 1, 2);
    grid->addWidget(new QLabel(Q(texts.serverLabel), this), 2, 0);
    grid->addWidget(new QLabel(Q(texts.portLabel), this), 2, 1);
    grid->addWidget(server_, 3, 0);
    grid->addWidget(port_, 3, 1);
    grid->setColumnStretch(0, 4);
    grid->setColumnStretch(1, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(Q(texts.ok));
    buttons->button(QDialogButtonBox::Cancel)->setText(Q(texts.cancel));
    grid->addWidget(buttons, 4, 0, 1, 2);
    // QDialog::accept is virtual, so this connection reaches the override below and its checks.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The message id comes first and the caption id second, the reverse of the order in which the
    // message box takes their texts.
    warn = [this](int text, int caption) {
        QMessageBox::warning(this, Q(MaString(caption, language_)), Q(MaString(text, language_)));
    };
}

void MaMailDialog::accept() {
    MaMailFields fields{address_->text().toStdU16String(), server_->text().toStdU16String(),
                        port_->text().toStdU16String()};
    int caption = 0;
    // A nonzero id means a failed check. Returning without calling the base accept leaves the
    // dialog running and result_ untouched.
    if (int text = MaCheckFields(fields, &caption)) {
        warn(text, caption);
        return;
    }
    // The port must have passed the check before this call, which converts it to a number. The
    // result is stored before the base accept ends exec(), since the caller reads Result()
    // straight afterwards.
    result_ = MaLinkText(fields);
    QDialog::accept();
}
