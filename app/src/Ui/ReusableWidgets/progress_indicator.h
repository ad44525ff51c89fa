#pragma once
#include <QWidget>

class QTimer;
class VisibilityGate;

// A circular progress indicator: a turning arc, animated only while it can be seen.
class ProgressIndicator : public QWidget {
    Q_OBJECT
public:
    explicit ProgressIndicator(QWidget *parent = nullptr, int diameter = 36);
    bool isAnimating() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void follow(bool canBeSeen);

    int _diameter;
    int _angle = 0;
    QTimer *_timer;
    VisibilityGate *_gate;
};
