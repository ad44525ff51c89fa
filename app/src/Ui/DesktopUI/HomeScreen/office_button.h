#pragma once
#include <QColor>
#include <QElapsedTimer>
#include <QRegion>
#include <QRgb>
#include <QWidget>

#include <vector>

class QTimer;

// The three discs of the office button; every change animates over 700 ms.
class OfficeButton : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QColor ring READ ring WRITE setRing)
    Q_PROPERTY(qreal margin READ margin WRITE setMargin)
public:
    // Every change of the looks takes this long, one pulse step of the page.
    static constexpr int kChangeMs = 700;
    // The ring's colour before the first pulse step.
    static constexpr QRgb kRingInitial = 0xFFFFD3CE;
    static constexpr QRgb kOfficeOutColor = 0xFFFF7A6C;
    static constexpr QRgb kOfficeInColor = 0xFF6FE8A9;
    static constexpr qreal kMarginRest = 10;
    static constexpr qreal kMarginPulse = 6;
    // The pulse is a slow fade of a few pixels between two light colours: each change is
    // shown in this many equal steps, eased so the steps come closer in the middle of the
    // change and sparser at its ends, where the eye follows it least. The attendance page
    // stays on screen all day.
    static constexpr int kSteps = 5;

    explicit OfficeButton(QWidget *parent = nullptr);
    // Moves the looks towards the state's values.
    void follow(QRgb ringColor, bool pulseOn, bool isOfficeIn);
    QString label() const;
    QColor ring() const { return _ring; }
    void setRing(const QColor &c);
    qreal margin() const { return _margin; }
    void setMargin(qreal m);
    void setDiameter(int d);
    bool isAnimating() const;

Q_SIGNALS:
    void pressed();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void step();
    void finish();
    // The pixels between two circles around the middle, as strips a few rows high.
    QRegion annulus(qreal outer, qreal inner) const;
    // What a change of the ring colour and of the margin repaints.
    QRegion changedRegion(bool ringChanged, qreal marginFrom, qreal marginTo) const;

    QColor _ring = QColor::fromRgba(kRingInitial);
    qreal _margin = kMarginRest;
    bool _isOfficeIn = false;
    // One tween for both looks, stepped by a plain timer rather than Qt's 60 Hz animation
    // clock.
    QColor _ringFrom, _ringTo;
    qreal _marginFrom = kMarginRest, _marginTo = kMarginRest;
    int _stepShown = 0;
    // The looks of a pulse are the same few steps over and over, and so are the regions
    // between them.
    struct Changed {
        bool ring;
        qreal from, to;
        QRegion region;
    };
    mutable std::vector<Changed> _changedCache;
    QElapsedTimer _since;
    QTimer *_frames;
    QRect _labelArea;
    QSize _labelAreaFor;
};
