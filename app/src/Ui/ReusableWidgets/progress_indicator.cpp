/*
 * Turns an arc by 12 degrees every 33 ms, so a full turn takes 30 steps or about one second, while
 * a visibility gate starts and stops the timer.
 */
#include "Ui/ReusableWidgets/progress_indicator.h"
#include "Ui/ReusableWidgets/visibility_gate.h"

#include <QPainter>
#include <QTimer>

namespace {
constexpr int kFrameMs = 33;
constexpr int kStepDegrees = 12;
} // namespace

ProgressIndicator::ProgressIndicator(QWidget *parent, int diameter)
    : QWidget(parent), _diameter(diameter), _timer(new QTimer(this)), _gate(new VisibilityGate(this))
{
    setFixedSize(diameter, diameter);
    setAttribute(Qt::WA_TranslucentBackground);
    _timer->setInterval(kFrameMs);
    connect(_timer, &QTimer::timeout, this, [this] {
        _angle = (_angle + kStepDegrees) % 360;
        update();
    });
    connect(_gate, &VisibilityGate::changed, this, &ProgressIndicator::follow);
    // Applies the gate's present state at once, rather than waiting for its first change.
    follow(_gate->canBeSeen());
}

void ProgressIndicator::follow(bool canBeSeen)
{
    if (canBeSeen)
        _timer->start();
    else
        _timer->stop();
}

bool ProgressIndicator::isAnimating() const { return _timer->isActive(); }

QSize ProgressIndicator::sizeHint() const { return {_diameter, _diameter}; }

void ProgressIndicator::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal w = 4;
    QRectF r = QRectF(rect()).adjusted(w, w, -w, -w);
    p.setPen(QPen(QColor(0x21, 0x96, 0xF3), w, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise, so the negated start
    // turns the arc clockwise. The span of 270 degrees leaves a quarter open.
    p.drawArc(r, -_angle * 16, 270 * 16);
}
