// The property page's two dialogs: 101 "Insert Tokens", the link types table, and 110
// "Implementor Objects Creation Control", the implementor options. Both work on copies and give
// them back only through OK.
#pragma once
#include "outbreak/linkpane/LpPageState.h"

#include <QDialog>
#include <QLineEdit>
#include <QRadioButton>
#include <QTableWidget>

class LpTokensDialog : public QDialog {
  public:
    LpTokensDialog(const std::vector<LpTokenRow>& rows, QWidget* parent = nullptr);
    QTableWidget* table() const { return table_; }
    // The rows as OK took them.
    const std::vector<LpTokenRow>& Rows() const { return rows_; }

    void Insert();
    void Remove();
    void accept() override;

  private:
    QTableWidget* table_;
    std::vector<LpTokenRow> rows_;
};

class LpOptionsDialog : public QDialog {
  public:
    LpOptionsDialog(LONG createOnStartup, LONG valueOk, LONG valueCancel, QWidget* parent = nullptr);
    QRadioButton* onStartup() const { return onStartup_; }
    QRadioButton* onClick() const { return onClick_; }
    QLineEdit* valueOk() const { return ok_; }
    QLineEdit* valueCancel() const { return cancel_; }
    LONG createOnStartup = 0, okValue = 0, cancelValue = 0;

    void accept() override;

  private:
    QRadioButton* onStartup_;
    QRadioButton* onClick_;
    QLineEdit* ok_;
    QLineEdit* cancel_;
};
