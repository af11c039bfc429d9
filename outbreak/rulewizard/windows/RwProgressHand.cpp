/*
 * Draws a watch face and a hand that a one-second timer moves on. Advance() changes m_step and
 * asks for a repaint, and paintEvent() draws the line from Pivot() to HandEnd().
 */
#include "outbreak/rulewizard/windows/RwProgressHand.h"
#include <QPainter>
#include <array>
#include "ui/resource_windows.h"

namespace rulewiz {
namespace {

constexpr unsigned kFaceIcon = 156;
// The hand's round as offsets from its pivot: a dialog of any width turns the hand about the face.
constexpr std::array<QPoint, 12> kRound{{{0, -10},
                                         {5, -8},
                                         {8, -5},
                                         {10, 0},
                                         {8, 5},
                                         {5, 8},
                                         {0, 10},
                                         {-5, 8},
                                         {-8, 5},
                                         {-10, 0},
                                         {-8, -5},
                                         {-5, -8}}};

} // namespace

RwProgressHand::RwProgressHand(HMODULE module, QWidget* dialog)
    : QWidget(dialog), m_face(talvexui::LoadIconPixmap(module, kFaceIcon)) {
    // The widget covers the whole dialog, so it must let clicks through to the controls below.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setGeometry(dialog->rect());
    connect(&m_timer, &QTimer::timeout, this, [this] { Advance(); });
    m_timer.start(1000);
}

QPoint RwProgressHand::Pivot() const {
    return QPoint(width() - 49, 29);
}

QPoint RwProgressHand::HandEnd() const {
    // In a dialog 300 wide the pivot is (251, 29); step 3 adds (10, 0) and gives (261, 29).
    return Pivot() + kRound[m_step];
}

void RwProgressHand::Advance() {
    // Step 11 is followed by 0.
    m_step = (m_step + 1) % kRound.size();
    // Covers face and hand: the hand reaches 10 from the pivot, so never left of width() - 59 or
    // above 19.
    update(QRect(QPoint(width() - 64, 12), rect().bottomRight()));
}

void RwProgressHand::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (!m_face.isNull())
        p.drawPixmap(width() - 64, 12, m_face);
    p.setPen(QPen(Qt::black, 2));
    p.drawLine(Pivot(), HandEnd());
}

} // namespace rulewiz
