// Dialog 106, the link control's property page: the font, the link colour and the buttons that
// open the link types and the implementor options.
#pragma once
#include "outbreak/linkpane/LpPageState.h"

#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <functional>

// Static 210: a sunken swatch filled with the page's colour one pixel inside its edge.
class LpColorSwatch : public QFrame {
  public:
    explicit LpColorSwatch(QWidget* parent);
    void SetColor(const QColor& color);
    const QColor& Color() const { return color_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QColor color_;
};

class LpPageWidget : public QWidget {
  public:
    LpPageWidget(LpPageState& state, QWidget* parent = nullptr);

    QLabel* faceName() const { return face_; }
    QPushButton* fontButton() const { return fontButton_; }
    LpColorSwatch* swatch() const { return swatch_; }

    void ChooseColor();
    void ChooseFont();
    void EditLinkTypes();
    void EditOptions();
    // Runs a modal dialog of the page; tests answer it instead.
    std::function<int(QDialog&)> runDialog = [](QDialog& dialog) { return dialog.exec(); };

  private:
    LpPageState& state_;
    QLabel* face_;
    QPushButton* fontButton_;
    LpColorSwatch* swatch_;
};
