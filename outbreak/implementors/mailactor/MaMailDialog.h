// Dialog 107, "E-mail Details": address, server and port, checked on OK.
#pragma once
#include "MaMailEdit.h"
#include "MaTexts.h"

#include <QDialog>
#include <QLineEdit>
#include <functional>

class MaMailDialog : public QDialog {
  public:
    explicit MaMailDialog(const MaMailFields& fields, QWidget* parent = nullptr,
                          ImLanguage language = ImUiLanguage());

    QLineEdit* address() const { return address_; }
    QLineEdit* server() const { return server_; }
    QLineEdit* port() const { return port_; }
    const std::u16string& Result() const { return result_; }

    // Shows a failed check; a warning box unless a test replaces it.
    std::function<void(int text, int caption)> warn;

    void accept() override;

  private:
    QLineEdit* address_;
    QLineEdit* server_;
    QLineEdit* port_;
    std::u16string result_;
    ImLanguage language_;
};
