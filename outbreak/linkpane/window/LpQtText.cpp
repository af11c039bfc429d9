// A positive lfHeight is the cell height and a negative one the character height, both in pixels.
#include "LpQtText.h"

#include <QString>
#include <cstdlib>

// Translates Win32 font and colour values to Qt's and measures text with the metrics of the font
// given to the measurer.
QFont LpQFont(const LOGFONTW& lf) {
    QFont font(QString::fromUtf16(lf.lfFaceName));
    int height = std::abs(lf.lfHeight);
    // A cell height of 16 becomes 16 * 3 / 4 + 1 = 13 pixels, while -16 stays 16; zero keeps Qt's
    // default size.
    if (height > 0)
        font.setPixelSize(lf.lfHeight > 0 ? height * 3 / 4 + 1 : height);
    // Weights 1 to 399 turn Light and 700 up Bold; zero and 400 to 699, so also 600, are Normal.
    font.setWeight(lf.lfWeight >= FW_BOLD                       ? QFont::Bold
                   : lf.lfWeight > 0 && lf.lfWeight < FW_NORMAL ? QFont::Light
                                                                : QFont::Normal);
    font.setItalic(lf.lfItalic != 0);
    font.setUnderline(lf.lfUnderline != 0);
    font.setStrikeOut(lf.lfStrikeOut != 0);
    return font;
}

QColor LpQColor(COLORREF color) {
    return QColor(GetRValue(color), GetGValue(color), GetBValue(color));
}

int LpQtMeasurer::Width(const std::u16string& text) {
    return metrics_.horizontalAdvance(QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())));
}
