#pragma once
#include <QObject>
#include <QPointer>

class QWidget;

// Tells whether a widget can be seen at all: shown, and its window neither minimised nor
// hidden. Animations run only while it can, so a minimised window costs no painting.
class VisibilityGate : public QObject {
    Q_OBJECT
public:
    explicit VisibilityGate(QWidget *widget);
    bool canBeSeen() const;

Q_SIGNALS:
    void changed(bool canBeSeen);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void watchWindow();
    void reevaluate();

    QWidget *_widget;
    QPointer<QWidget> _window;
    bool _last = false;
};
