// Dialog 107, "Office Hours": the grid of days by hours with its status line.
#pragma once
#include "HaHoursGrid.h"
#include "HaTexts.h"

#include <QDialog>
#include <QLabel>
#include <functional>

// Draws the grid and turns mouse and key events into calls on it. It keeps no cell state of its
// own.
class HaGridWidget : public QWidget {
  public:
    HaGridWidget(HaHoursGrid& grid, const HaLocale& locale, const HaTexts& texts, QLabel* status,
                 QWidget* parent);

  protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

  private:
    // Owned by the dialog and has to outlive this widget; the locale below is a copy.
    HaHoursGrid& grid_;
    HaLocale locale_;
    const HaTexts& texts_;
    QLabel* status_;
};

class HaHoursDialog : public QDialog {
  public:
    HaHoursDialog(const ObOfficeHours& cells, const HaLocale& locale, QWidget* parent = nullptr,
                  ImLanguage language = ImUiLanguage());
    // Where the caller reads the chosen cells once the dialog was accepted.
    HaHoursGrid& Grid() { return grid_; }
    HaGridWidget* GridWidget() const { return gridWidget_; }
    QLabel* Status() const { return status_; }

    // Called when OK is refused, with 120 and 119. Replace it to avoid the modal message box.
    std::function<void(int text, int caption)> warn;
    void accept() override;

  private:
    HaHoursGrid grid_;
    HaGridWidget* gridWidget_;
    QLabel* status_;
};
