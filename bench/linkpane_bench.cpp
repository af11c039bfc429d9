// The link window's layout and paint of a 1023-character text with ten links, 300 pixels wide, next
// to QPainter drawing the same words with the same font and no link handling; and the hit test
// over 100 pieces.
#include "outbreak/linkpane/LpLayout.h"
#include "outbreak/linkpane/LpLinkNav.h"
#include "outbreak/linkpane/window/LpQtText.h"
#include "perf_line.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <chrono>
#include <cstdlib>

namespace {

using Clock = std::chrono::steady_clock;

std::u16string Text() {
    // Links fall on i = 4, 13 and so on up to 85, which makes ten. A plain word adds 6 characters
    // and a link 15 with its tags, so the loop ends at 142 * 6 + 150 = 1002 and the resize adds 21
    // x characters.
    std::u16string text;
    for (int i = 0; text.size() < 1000; ++i)
        text += i % 9 == 4 && i / 9 < 10
                    ? u"<BN>link " + std::u16string(1, char16_t(u'a' + i % 26)) + u"<EN> "
                    : u"word" + std::u16string(1, char16_t(u'a' + i % 26)) + u" ";
    text.resize(1023, u'x');
    return text;
}

template <class F> double MicrosPerRun(F f, int runs) {
    auto start = Clock::now();
    for (int i = 0; i < runs; ++i)
        f();
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / runs;
}

} // namespace

int main(int argc, char** argv) {
    // Has to be set before QApplication, which picks its platform plugin on construction. The
    // final 0 keeps a value already in the environment.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    QFont font("Arial");
    font.setPixelSize(12);
    std::u16string text = Text();
    std::vector<LpPair> pairs = {{u"<BN>", u"<EN>"}};
    QImage image(300, 2000, QImage::Format_RGB32);
    const int runs = 200;

    LpQtMeasurer measurer(font);
    // Laid out once outside the timing, to give the baseline its positions.
    LpLayoutResult layout = LpLayOut(text, pairs, measurer, {300, 0, false, 0});
    // Each run measures, lays out and paints from scratch, with a new measurer so that nothing it
    // might hold carries over.
    double control = MicrosPerRun(
        [&] {
            LpQtMeasurer m(font);
            LpLayoutResult r = LpLayOut(text, pairs, m, {300, 0, false, 0});
            QPainter p(&image);
            p.setFont(font);
            QFontMetrics metrics(font);
            for (const LpDrawnPart& part : r.parts) {
                p.setPen(part.link ? Qt::blue : Qt::black);
                // drawText takes the y of the baseline, so the ascent is added to the top of the
                // part.
                p.drawText(part.x, part.y + metrics.ascent(),
                           QString::fromUtf16(part.text.data(), static_cast<qsizetype>(part.text.size())));
            }
            for (const LpPiece& piece : r.pieces)
                p.drawLine(piece.left, piece.bottom, piece.right, piece.bottom);
        },
        runs);
    double plain = MicrosPerRun(
        [&] {
            QPainter p(&image);
            p.setFont(font);
            QFontMetrics metrics(font);
            for (const LpDrawnPart& part : layout.parts)
                p.drawText(part.x, part.y + metrics.ascent(),
                           QString::fromUtf16(part.text.data(), static_cast<qsizetype>(part.text.size())));
        },
        runs);
    benchperf::PrintPerf("linkpane_layout_paint_1023", control, "us", plain, "<=2");

    std::vector<LpPiece> pieces;
    // A grid of 5 columns and 20 rows: piece 99 spans 240 to 290 across and 380 to 400 down.
    for (int i = 0; i < 100; ++i)
        pieces.push_back({(i % 5) * 60, (i / 5) * 20, (i % 5) * 60 + 50, (i / 5) * 20 + 20, false, false, i});
    LpLinkNav nav([](const LpPiece&) {});
    nav.Reset(pieces);
    // Being volatile, it forces the result of each call to be used, so the loop cannot be
    // optimized away.
    volatile int sink = 0;
    // The point lies on the right edge of the last piece, so a search from the front would pass
    // the 99 others first.
    double hit = MicrosPerRun([&] { sink = sink + nav.Hit(290, 395); }, 100000);
    benchperf::PrintPerf("linkpane_hit_test_100_pieces", hit * 1000, "ns", -1, "value<=1000");
    return 0;
}
