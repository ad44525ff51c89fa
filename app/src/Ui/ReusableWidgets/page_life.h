#pragma once
#include <QObject>
#include <QPointer>

class QWidget;

// Whether a page (or an object living inside one) is still what its frame shows. A page's
// coroutine takes one before it awaits and checks it after: a page the frame has retired
// (menu switch, forced sign-out) or deleted touches nothing, shows nothing, closes nothing.
class PageLife {
public:
    explicit PageLife(QObject *owner) : _owner(owner) {}
    explicit operator bool() const { return _owner && !isRetired(_owner); }

    // Frames call this on the page they take away; deletion follows on the event loop, so a
    // coroutine suspended in the page still finds its members.
    static void retire(QWidget *page);
    // True when the object or any of its parents was retired.
    static bool isRetired(const QObject *object);

private:
    QPointer<QObject> _owner;
};
