/*
 * Gives controls that paint themselves a focus ring, presses from the keyboard and an interface
 * for screen readers. install hooks into the whole application: the factory chooses an interface
 * by class name, and each change of focus moves one shared ring. makeKeyboardButton attaches an
 * event filter to a control as a named child. keyboardPress finds that child again, so a screen
 * reader's Press runs the same function as the Space key.
 */
#include "gui/accessibility.h"
#include "Toast/custom_toast.h"
#include "Ui/DesktopUI/HomeScreen/home_screen.h"
#include "Ui/MobileUI/MainScreen/mobile_tab_selector.h"
#include "Ui/ReusableWidgets/tab_selector.h"
#include "Ui/Selectionbutton/selection_button.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QFocusFrame>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPointer>

namespace {

constexpr QRgb kAccent = 0xFFFF7A6C;
// The link between makeKeyboardButton, which sets this property on a control, and FocusMark, which
// reads it to choose the shape. A control without it gets the rounded rectangle.
constexpr char kRoundProperty[] = "presentiaRoundFocus";

// The ring around the control that has the keyboard focus, in the accent colour. A focus
// frame sits outside its control's own painting, and screen readers skip it.
class FocusMark : public QFocusFrame {
public:
    FocusMark() { setObjectName(QStringLiteral("focusMark")); }

protected:
    bool event(QEvent *e) override
    {
        // The base class goes first because the mask is applied while it handles the event;
        // clearing it earlier would be undone.
        const bool handled = QFocusFrame::event(e);
        // The style cuts the frame to a rectangular band; a round control gets a round ring.
        if (isRound() && !mask().isEmpty())
            clearMask();
        return handled;
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor::fromRgba(kAccent), 2));
        p.setBrush(Qt::NoBrush);
        // A pen 2 wide paints 1 pixel to each side of its line, so the inset of 1 keeps the outer
        // half from being cut off.
        const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
        if (isRound())
            p.drawEllipse(r);
        else
            p.drawRoundedRect(r, 6, 6);
    }

private:
    bool isRound() const { return widget() && widget()->property(kRoundProperty).toBool(); }
};

// Qt moves the focus frame in among the widgets around the control, so it can be deleted with
// them. The guarded pointer then turns null and followFocus makes a new ring.
QPointer<FocusMark> g_mark;

void followFocus(QWidget *now)
{
    // now is null when no widget of the application has the focus. Whole windows and anything
    // inside a menu get no ring either, and an existing ring is then taken off its last control.
    const bool markable = now && !now->isWindow() && !qobject_cast<QMenu *>(now->window());
    if (!markable) {
        if (g_mark)
            g_mark->setWidget(nullptr);
        return;
    }
    if (!g_mark)
        g_mark = new FocusMark;
    g_mark->setWidget(now);
}

// Presses a painted control from the keyboard, and tells screen readers when its name
// follows a change of what it does.
class KeyboardButton : public QObject {
public:
    // The control is the parent, so the filter goes with it and keyboardPress can find it among
    // the control's direct children. That search uses the object name, so the two must stay the
    // same.
    KeyboardButton(QWidget *widget, std::function<void()> press) : QObject(widget), press(std::move(press))
    {
        setObjectName(QStringLiteral("keyboardButton"));
    }
    std::function<void()> press;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress) {
            const auto *key = static_cast<QKeyEvent *>(event);
            const bool pressKey = key->key() == Qt::Key_Space || key->key() == Qt::Key_Return
                                  || key->key() == Qt::Key_Enter;
            if (pressKey && key->modifiers() == Qt::NoModifier) {
                // A key held down repeats; only the first event presses. The repeats are still
                // swallowed, so they do not reach the control either.
                if (!key->isAutoRepeat() && press)
                    press();
                return true;
            }
        } else if (event->type() == QEvent::Paint && QAccessible::isActive()) {
            // A change of label always repaints.
            if (QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(watched)) {
                // Asked through the interface, so it is the name a screen reader would get,
                // including an accessibleName set on the widget.
                const QString name = iface->text(QAccessible::Name);
                if (name != _lastName) {
                    // The first paint with a reader active only records the name, as nothing has
                    // changed yet. A later change, say to "Office Out", is announced once, and
                    // repaints with the same name stay silent.
                    const bool first = _lastName.isNull();
                    _lastName = name;
                    if (!first) {
                        QAccessibleEvent changed(watched, QAccessible::NameChanged);
                        QAccessible::updateAccessibility(&changed);
                    }
                }
            }
        }
        // Paint and all other events go on to the control.
        return false;
    }

private:
    QString _lastName;
};

// A painted control seen as a button: its name, and Press doing what a click does.
class ButtonAccessible : public QAccessibleWidget {
public:
    // Name and description come as functions and not as text, so every question gets the control's
    // present label.
    ButtonAccessible(QWidget *w, QAccessible::Role role, std::function<QString()> name, std::function<void()> press,
                     std::function<QString()> description = {})
        : QAccessibleWidget(w, role), _name(std::move(name)), _press(std::move(press)),
          _description(std::move(description))
    {}

    QString text(QAccessible::Text t) const override
    {
        // A name set on the widget itself takes precedence over the one from the function; the
        // description below follows the same rule.
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            return _name();
        if (t == QAccessible::Description && _description && widget()->accessibleDescription().isEmpty())
            return _description();
        return QAccessibleWidget::text(t);
    }
    QStringList actionNames() const override
    {
        // Press comes first in the list, and is left out for a control that has no press function,
        // matching the test in doAction.
        QStringList names = QAccessibleWidget::actionNames();
        if (_press)
            names.prepend(pressAction());
        return names;
    }
    void doAction(const QString &action) override
    {
        if (action == pressAction() && _press)
            _press();
        else
            QAccessibleWidget::doAction(action);
    }

private:
    std::function<QString()> _name;
    std::function<void()> _press;
    std::function<QString()> _description;
};

class MenuEntryAccessible : public ButtonAccessible {
public:
    // An entry that takes no focus is presented as plain text without a press. Role and press are
    // settled when the interface is made, so the entry's focus policy should be set before that.
    explicit MenuEntryAccessible(SelectionButton *b)
        : ButtonAccessible(
            b, b->focusPolicy() == Qt::NoFocus ? QAccessible::StaticText : QAccessible::Button,
            [b] { return b->text(); },
            b->focusPolicy() == Qt::NoFocus ? std::function<void()>() : [b] { b->activate(); },
            [b] { return b->secondLine(); }),
          _entry(b)
    {}
    QAccessible::State state() const override
    {
        QAccessible::State s = ButtonAccessible::state();
        if (_entry->isDropDown()) {
            // expanded and collapsed are separate flags and are kept opposite. An entry that is no
            // drop-down sets none of the three.
            s.expandable = true;
            s.expanded = _entry->isExpanded();
            s.collapsed = !_entry->isExpanded();
        }
        return s;
    }

private:
    SelectionButton *_entry;
};

class TabAccessible : public ButtonAccessible {
public:
    explicit TabAccessible(TabSelector *t)
        : ButtonAccessible(
            t, QAccessible::PageTab, [t] { return t->label(); }, [t] { t->activate(); }),
          _tab(t)
    {}
    QAccessible::State state() const override
    {
        QAccessible::State s = ButtonAccessible::state();
        // The selected tab is reported both as checked and as selected, from the same isSelected,
        // so the two cannot disagree.
        s.checkable = true;
        s.checked = _tab->isSelected();
        s.selectable = true;
        s.selected = _tab->isSelected();
        return s;
    }

private:
    TabSelector *_tab;
};

std::function<void()> keyboardPress(QWidget *w)
{
    // The filter is looked up at the press, not now, because the interface may be made before
    // makeKeyboardButton has run. Without a filter the press does nothing. Only direct children
    // count, so a button nested deeper is not pressed by mistake.
    return [w] {
        if (auto *k = w->findChild<KeyboardButton *>(QStringLiteral("keyboardButton"), Qt::FindDirectChildrenOnly);
            k && k->press)
            k->press();
    };
}

// A mode option of the phone pages: one of a group of radio buttons.
class OptionAccessible : public ButtonAccessible {
public:
    explicit OptionAccessible(MobileTabSelector *o)
        : ButtonAccessible(
            o, QAccessible::RadioButton, [o] { return o->label(); }, keyboardPress(o)),
          _option(o)
    {}
    QAccessible::State state() const override
    {
        QAccessible::State s = ButtonAccessible::state();
        s.checkable = true;
        s.checked = _option->isChosen();
        return s;
    }

private:
    MobileTabSelector *_option;
};

// Qt asks with the object's class name and then with those of its base classes until an interface
// comes back, so the name that matched is what makes each static_cast valid. Null leaves the
// object to Qt's own interfaces.
QAccessibleInterface *factory(const QString &className, QObject *object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    auto *w = static_cast<QWidget *>(object);
    if (className == QLatin1String("SelectionButton"))
        return new MenuEntryAccessible(static_cast<SelectionButton *>(w));
    if (className == QLatin1String("TabSelector"))
        return new TabAccessible(static_cast<TabSelector *>(w));
    if (className == QLatin1String("OfficeButton")) {
        auto *b = static_cast<OfficeButton *>(w);
        return new ButtonAccessible(
            w, QAccessible::Button, [b] { return b->label(); }, keyboardPress(w),
            [b] {
                // Follows the label at the time of asking: "Office Out" describes marking out, and
                // any other label describes marking in.
                return b->label() == QLatin1String("Office Out") ? QStringLiteral("Marks your office out now")
                                                                 : QStringLiteral("Marks your office in now");
            });
    }
    if (className == QLatin1String("MobileTabSelector"))
        return new OptionAccessible(static_cast<MobileTabSelector *>(w));
    if (className == QLatin1String("QrCodeView"))
        return new QAccessibleWidget(w, QAccessible::Graphic);
    if (className == QLatin1String("ProgressIndicator"))
        return new QAccessibleWidget(w, QAccessible::Animation, QStringLiteral("Loading"));
    if (className == QLatin1String("_ToastStateFul"))
        return new QAccessibleWidget(w, QAccessible::AlertMessage);
    return nullptr;
}

} // namespace

namespace Accessibility {

// Needs the application object, which carries the focus connection. Both the desktop frame and
// makeKeyboardButton call it, and the flag keeps a second factory and a second connection from
// being added.
void install()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    QAccessible::installFactory(factory);
    QObject::connect(qApp, &QApplication::focusChanged, qApp, [](QWidget *, QWidget *now) { followFocus(now); });
    // A widget may have had the focus before the connection was made, and no signal will come for
    // it.
    followFocus(QApplication::focusWidget());
}

// Meant to be called once for each control: every call adds another filter, while keyboardPress
// looks up a single one. The Tab policy replaces whatever the control had, so a mouse click does
// not give it the focus.
void makeKeyboardButton(QWidget *widget, std::function<void()> press, bool round)
{
    // The phone layout has no desktop frame to install it.
    install();
    widget->setFocusPolicy(Qt::TabFocus);
    widget->setProperty(kRoundProperty, round);
    auto *keys = new KeyboardButton(widget, std::move(press));
    widget->installEventFilter(keys);
}

} // namespace Accessibility
