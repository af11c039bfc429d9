// Sizes are limited by clamping the chosen point size, as QFontDialog has no size limit of its own.
#include "ui/common_dialogs.h"

#include <QApplication>
#include <QColorDialog>
#include <QFontDialog>
#include <QScreen>
#include <algorithm>
#include <atomic>

namespace talvexui {
namespace {

ColorDialogScript colorScript;
FontDialogScript fontScript;
// Atomic, so beeps from several threads are all counted. The two scripts above have no such
// protection.
std::atomic<int> beeps{0};

QColor ColorOf(COLORREF c) {
    return QColor(GetRValue(c), GetGValue(c), GetBValue(c));
}

int ScreenDpi() {
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? static_cast<int>(screen->logicalDotsPerInchY()) : 96;
}

// Without CF_INITTOLOGFONTSTRUCT the record is not read and the application's default font is the
// start. A height of 0 keeps the default size, and the sign of any other is dropped.
QFont StartFont(const CHOOSEFONTW& choice) {
    QFont font;
    if (!(choice.Flags & CF_INITTOLOGFONTSTRUCT))
        return font;
    const LOGFONTW& lf = *choice.lpLogFont;
    font.setFamily(QString::fromUtf16(lf.lfFaceName));
    if (lf.lfHeight != 0)
        font.setPixelSize(std::abs(static_cast<int>(lf.lfHeight)));
    // FW_BOLD is 700, so a weight of 600 starts as not bold.
    font.setBold(lf.lfWeight >= FW_BOLD);
    font.setItalic(lf.lfItalic != 0);
    return font;
}

BOOL ChooseColorByQt(CHOOSECOLORW* choice) {
    QColor start = (choice->Flags & CC_RGBINIT) ? ColorOf(choice->rgbResult) : QColor(Qt::black);
    std::optional<QColor> chosen;
    if (colorScript) {
        chosen = colorScript(start);
    } else {
        QColor c = QColorDialog::getColor(start, QApplication::activeWindow());
        if (c.isValid())
            chosen = c;
    }
    // An invalid colour from a script counts as Cancel too, and the caller's record stays as it
    // was.
    if (!chosen || !chosen->isValid())
        return FALSE;
    choice->rgbResult = RGB(chosen->red(), chosen->green(), chosen->blue());
    return TRUE;
}

BOOL ChooseFontByQt(CHOOSEFONTW* choice) {
    QFont start = StartFont(*choice);
    std::optional<QFont> chosen;
    if (fontScript) {
        chosen = fontScript(start);
    } else {
        bool ok = false;
        QFont f = QFontDialog::getFont(&ok, start, nullptr);
        if (ok)
            chosen = f;
    }
    if (!chosen)
        return FALSE;
    QFont font = *chosen;
    // A font sized in pixels has a point size of -1, so it is not limited and reports 0 below.
    // With limits of 8 and 12, a choice of 20 points becomes 12.
    if ((choice->Flags & CF_LIMITSIZE) && font.pointSize() > 0)
        font.setPointSize(std::clamp(font.pointSize(), choice->nSizeMin, choice->nSizeMax));
    *choice->lpLogFont = LogFontOf(font);
    // The record counts in tenths of a point: 12 points give 120.
    choice->iPointSize = font.pointSize() > 0 ? font.pointSize() * 10 : 0;
    return TRUE;
}

void BeepByQt(UINT) {
    ++beeps;
    QApplication::beep();
}

} // namespace

void InstallCommonDialogs() {
    WinRtSetCommonDialogHandlers(ChooseColorByQt, ChooseFontByQt, BeepByQt);
}

void SetColorDialogScript(ColorDialogScript script) {
    colorScript = std::move(script);
}

void SetFontDialogScript(FontDialogScript script) {
    fontScript = std::move(script);
}

int BeepCount() {
    return beeps;
}

LOGFONTW LogFontOf(const QFont& font) {
    LOGFONTW lf{};
    // A pixel size is used as it is. Points are converted with rounding, as 36 is half of 72: 10
    // points at 96 dpi give (960 + 36) / 72 = 13, so lfHeight is -13.
    int pixels = font.pixelSize() > 0 ? font.pixelSize() : (font.pointSize() * ScreenDpi() + 36) / 72;
    lf.lfHeight = -pixels;
    lf.lfWeight = font.bold() ? FW_BOLD : FW_NORMAL;
    lf.lfItalic = font.italic() ? 1 : 0;
    lf.lfUnderline = font.underline() ? 1 : 0;
    lf.lfStrikeOut = font.strikeOut() ? 1 : 0;
    // Cutting to 31 units leaves the last element of the zeroed record as the terminator.
    std::u16string face = font.family().left(LF_FACESIZE - 1).toStdU16String();
    std::copy(face.begin(), face.end(), lf.lfFaceName);
    return lf;
}

} // namespace talvexui
