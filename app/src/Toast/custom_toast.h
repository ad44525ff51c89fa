#pragma once
#include <QPointer>
#include <QString>
#include <QWidget>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>

#include <QTimer>
class QPropertyAnimation;
class QGraphicsOpacityEffect;
class QLabel;

enum class ToastGravity {
    TOP,
    BOTTOM,
    CENTER,
    TOP_LEFT,
    TOP_RIGHT,
    BOTTOM_LEFT,
    BOTTOM_RIGHT,
    CENTER_LEFT,
    CENTER_RIGHT,
    SNACKBAR,
    NONE
};

// "ToastGravity.BOTTOM"
QString toString(ToastGravity gravity);

// The look of one message: a rounded box, green for success, 0xFFFF7A6C for an error.
struct ToastWidget {
    QString message;
    bool isSuccess = true;

    static constexpr QRgb kSuccessColor = 0xFF4CAF50;
    static constexpr QRgb kErrorColor = 0xFFFF7A6C;
    QColor color() const;
};

// One toast on screen: fades in, stays, fades out. Placed by the manager.
class _ToastStateFul : public QWidget {
    Q_OBJECT
public:
    _ToastStateFul(ToastWidget child, std::chrono::milliseconds duration, std::chrono::milliseconds fadeDuration,
                   QWidget *parent);
    ~_ToastStateFul() override;

    const ToastWidget &child() const { return _child; }
    double opacity() const;
    QLabel *box() const { return _box; }

    void showIt();
    void hideIt();

private:
    ToastWidget _child;
    std::chrono::milliseconds _duration;
    std::chrono::milliseconds _fadeDuration;
    QLabel *_box;
    QGraphicsOpacityEffect *_effect;
    QPropertyAnimation *_animationController;
    QTimer *_timer;
};

// One queued toast: how to make it and how long it stays.
struct _ToastEntry {
    ToastWidget child;
    std::optional<ToastGravity> gravity;
    std::chrono::milliseconds duration;
    std::chrono::milliseconds fadeDuration;
};

// The toast manager: one toast on screen at a time, the rest wait in order.
class CustomToast : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kDuration{4000};
    static constexpr std::chrono::milliseconds kFadeDuration{350};

    static CustomToast &instance();

    // Queues a toast; shown at once when none is on screen. Without a root window
    // (before the application root runs) nothing is queued.
    void showToast(const ToastWidget &child, std::optional<ToastGravity> gravity = std::nullopt);
    // Takes the toast on screen away now and shows the next queued one.
    void removeCustomToast();

    // The toast on screen, or null.
    _ToastStateFul *current() const { return _entry; }
    int queued() const { return static_cast<int>(_overlayQueue.size()); }
    bool idle() const { return !_entry && !_timer && _overlayQueue.empty(); }

    // Edge distances of a placement inside a window of the given size; -1 for a free edge.
    struct Edges {
        int left = -1, top = -1, right = -1, bottom = -1;
    };
    static Edges edgesFor(std::optional<ToastGravity> gravity, int bottomInset = 0);
    // The box's rectangle inside `area` for the given placement and the box's wanted size.
    static QRect placement(const QRect &area, std::optional<ToastGravity> gravity, QSize wanted);

    // Tests run the same sequence with shorter periods: every period is multiplied by this.
    static void setTimeScaleForTesting(double scale);
    static double timeScale();
    // Drops everything on screen and queued (tests).
    void resetForTesting();

Q_SIGNALS:
    void toastShown(const QString &message);
    void toastFading(const QString &message);
    void toastRemoved(const QString &message);

private:
    CustomToast() = default;
    void _showOverlay();
    void place();
    bool eventFilter(QObject *watched, QEvent *event) override;

    QPointer<_ToastStateFul> _entry;
    std::optional<ToastGravity> _entryGravity;
    std::deque<_ToastEntry> _overlayQueue;
    QPointer<QTimer> _timer;
    QPointer<QTimer> _fadeTimer;
    QPointer<QWidget> _watchedRoot;
};

// Routes StringConstants' toast and loading calls to the widgets above.
void installToastHooks();
