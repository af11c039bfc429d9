// Qt's side of the link window's text: LOGFONTW to QFont, COLORREF to QColor, and a measurer over
// QFontMetrics.
#pragma once
#include "outbreak/linkpane/LpLayout.h"
#include "winrt/wingdi.h"

#include <QColor>
#include <QFont>
#include <QFontMetrics>

QFont LpQFont(const LOGFONTW& font);
QColor LpQColor(COLORREF color);

class LpQtMeasurer : public LpMeasurer {
  public:
    explicit LpQtMeasurer(const QFont& font) : metrics_(font) {}
    int Width(const std::u16string& text) override;
    int LineHeight() override { return metrics_.height() + metrics_.leading(); }
    int AverageCharWidth() override { return metrics_.averageCharWidth(); }

  private:
    QFontMetrics metrics_;
};
