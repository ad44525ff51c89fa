// Every page of the desktop frame used with the keyboard alone: Tab and Shift+Tab walk
// the controls in reading order, the arrows move along the menu and the mode tabs, Space
// and Enter press, Escape closes a picker, and the focused control carries a visible mark.
#include "Ui/DesktopUI/HomeScreen/home_screen.h"
#include "Ui/MobileUI/MainScreen/LeaveScreens/leave_screen.h"
#include "Ui/MobileUI/MainScreen/mobile_tab_selector.h"
#include "Ui/DesktopUI/SettingScreen/setting_screen.h"
#include "Ui/ReusableWidgets/tab_selector.h"
#include "Ui/Selectionbutton/selection_button.h"
#include "Dialogs/advance_leaves.h"
#include "Service/http/http_client.h"
#include "leave_page_rig.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QFocusFrame>
#include <QLineEdit>
#include <QTest>

namespace {
constexpr int kWait = 30000; // a loaded machine may be slow; the condition ends the wait

QString nameOf(const QWidget *w) { return w ? w->objectName() : QStringLiteral("(nothing)"); }

void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QWidget *target = QApplication::focusWidget();
    if (!target)
        target = QApplication::activeWindow();
    QVERIFY2(target, "nothing has the keyboard focus");
    QTest::keyClick(target, static_cast<Qt::Key>(key), modifiers);
}

QString artifactsFolder()
{
    const QString folder = qEnvironmentVariable("PRESENTIA_TEST_BINARY_DIR") + QStringLiteral("/artifacts");
    return QDir().mkpath(folder) ? folder : QString();
}
} // namespace

class TestKeyboard : public QObject {
    Q_OBJECT
    LeavePageRig _rig;

    // Presses Tab (or Shift+Tab) until the focus comes back where it started; the names of
    // the controls passed, starting with the one that had the focus.
    QStringList walk(Qt::KeyboardModifiers modifiers)
    {
        QStringList seen;
        QWidget *start = QApplication::focusWidget();
        if (!start)
            return seen;
        seen << nameOf(start);
        for (int i = 0; i < 64; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, modifiers);
            QWidget *now = QApplication::focusWidget();
            if (now == start || !now)
                break;
            seen << nameOf(now);
        }
        return seen;
    }

    // The cycle turned so that it begins with `first`.
    static QStringList from(QStringList cycle, const QString &first)
    {
        const qsizetype at = cycle.indexOf(first);
        if (at < 0)
            return cycle;
        return cycle.mid(at) + cycle.mid(0, at);
    }

    AdaptiveScaffoldPage *frame(int index, bool signedIn)
    {
        if (!signedIn)
            _rig.container->userProvider().setState(std::nullopt);
        _rig.container->indexP().setState(index);
        auto *f = _rig.frameAt(index);
        _rig.window->activateWindow();
        if (!QTest::qWaitForWindowActive(_rig.window.get(), kWait))
            return nullptr;
        return f;
    }

    QWidget *focusOn(AdaptiveScaffoldPage *f, const QString &name)
    {
        // A rebuilt menu's old entries linger hidden until the loop deletes them.
        for (QWidget *w : f->findChildren<QWidget *>(name)) {
            if (w->isVisible()) {
                w->setFocus(Qt::TabFocusReason);
                return w;
            }
        }
        return nullptr;
    }

private Q_SLOTS:
    void init()
    {
        _rig.setUp(DateTime::local(2026, 12, 15, 10, 0));
        // Pickers stay open for the keyboard to answer.
        ModalDialog::setHookForTesting(nullptr);
        _rig.window->setWindowFlag(Qt::WindowStaysOnTopHint, false);
        _rig.peer->script("POST", "/api/user-attendance", Scripted::json(200, Json{{"data", Json::array()}}));
        _rig.peer->script("POST", "/api/user-short-leaves", Scripted::json(200, Json{{"data", Json::array()}}));
        _rig.peer->script("POST", "/api/app/screen-on", Scripted::json(200, Json{{"status", true}}));
    }
    void cleanup()
    {
        if (QDialog *open = ModalDialog::current())
            open->reject();
        // The pages' own requests (the attendance page's screen-on report and lists) end while
        // their test's session and peer still exist; a report not yet sent goes with its page.
        QTRY_COMPARE_WITH_TIMEOUT(http::HttpClient::requestsInFlight(), 0, kWait);
        _rig.tearDown();
    }

    // Tab goes down the menu and on through the page, Shift+Tab back the same way.
    void walksEachPageWithTabAlone_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QStringList>("page");
        const QStringList menu{"Attendance", "Leaves", "Late", "All Leaves", "Refresh", "Settings"};
        const QStringList menuWithLeaves{"Attendance", "Leaves",     "Short Leave", "Advance Leaves",
                                         "Late",       "All Leaves", "Refresh",     "Settings"};
        QTest::newRow("attendance") << 0 << true << menu + QStringList{"officeButton"};
        QTest::newRow("short leave") << 1 << true
                                     << menuWithLeaves
                                            + QStringList{"Early office Out", "For Specific Time", "firstTime",
                                                          "reason", "submit"};
        QTest::newRow("advance leave") << 2 << true
                                       << menuWithLeaves + QStringList{"For Single Leave", "For Specific days",
                                                                       "firstDate",        "secondDate",
                                                                       "reason",           "submit"};
        QTest::newRow("late") << 3 << true << menu + QStringList{"reachTime", "reason", "submit"};
        QTest::newRow("all leaves") << 4 << true << menu;
        QTest::newRow("settings signed in") << 5 << true << menu + QStringList{"uniqueIdField", "loginButton"};
        QTest::newRow("settings signed out")
            << 5 << false << QStringList{"Refresh", "Settings", "uniqueIdField", "loginButton"};
    }
    void walksEachPageWithTabAlone()
    {
        QFETCH(int, index);
        QFETCH(bool, signedIn);
        QFETCH(QStringList, page);
        AdaptiveScaffoldPage *f = frame(index, signedIn);
        QVERIFY(f);
        if (index == 1 || index == 2) {
            // The leave pages sit under Leaves, which is opened from the keyboard.
            QVERIFY(focusOn(f, QStringLiteral("Leaves")));
            press(Qt::Key_Space);
            QVERIFY(f->isLeavesOpen());
            QCOMPARE(nameOf(QApplication::focusWidget()), QStringLiteral("Leaves"));
        }
        if (index == 0) {
            // The office button shows once the position check has ended.
            auto *home = qobject_cast<HomeScreen *>(f->currentPage());
            QVERIFY(home);
            QVERIFY(QTest::qWaitFor([&] { return home->officeButton()->isVisible(); }, kWait));
        }
        // Controls other than these may come in between (a page may offer more at times),
        // but these come in this order and the walk comes round to where it began.
        const auto known = [&page](const QStringList &walked) {
            QStringList out;
            for (const QString &n : walked) {
                if (page.contains(n))
                    out << n;
            }
            return out;
        };
        QVERIFY(focusOn(f, page.constFirst()));
        const QStringList forwards = walk(Qt::NoModifier);
        QVERIFY2(forwards.size() < 64, qPrintable(forwards.join(" | ")));
        QCOMPARE(known(forwards), page);
        QStringList backwards = page;
        std::reverse(backwards.begin(), backwards.end());
        QVERIFY(focusOn(f, page.constLast()));
        const QStringList back = walk(Qt::ShiftModifier);
        QVERIFY2(back.size() < 64, qPrintable(back.join(" | ")));
        QCOMPARE(known(back), backwards);
    }

    // Signed out, the settings page opens with its field focused: typing goes straight in,
    // and Enter signs in with it.
    void signedOutTypingGoesIntoTheUniqueIdField()
    {
        _rig.peer->script("POST", "/api/login", Scripted::json(422, Json{{"msg", "No such ID"}}));
        AdaptiveScaffoldPage *f = frame(0, false);
        QVERIFY(f);
        QVERIFY(QTest::qWaitFor([&] { return qobject_cast<SettingScreen *>(f->currentPage()); }, kWait));
        auto *settings = qobject_cast<SettingScreen *>(f->currentPage());
        QCOMPARE(QApplication::focusWidget(), settings->uniqueIdField());
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("EMP-7"));
        QCOMPARE(settings->uniqueIdField()->text(), QStringLiteral("EMP-7"));
        press(Qt::Key_Return);
        QVERIFY(QTest::qWaitFor([&] { return _rig.peer->count(QStringLiteral("/api/login")) == 1; }, kWait));
        QVERIFY(!_rig.toasts.contains(QStringLiteral("error: Please Enter Your Unique id")));
    }

    // The arrows move along the menu, Space opens Leaves, Enter picks a page; the mode tabs
    // answer to the arrows and Space like a tab bar.
    void menuAndModeTabsAnswerArrowsSpaceAndEnter()
    {
        AdaptiveScaffoldPage *f = frame(0, true);
        QVERIFY(f);
        QVERIFY(focusOn(f, QStringLiteral("Attendance")));
        press(Qt::Key_Down);
        QCOMPARE(nameOf(QApplication::focusWidget()), QStringLiteral("Leaves"));
        press(Qt::Key_Right);
        QVERIFY(f->isLeavesOpen());
        press(Qt::Key_Down);
        QCOMPARE(nameOf(QApplication::focusWidget()), QStringLiteral("Short Leave"));
        press(Qt::Key_Return);
        QCOMPARE(_rig.container->indexP().state(), 1);
        QCOMPARE(nameOf(QApplication::focusWidget()), QStringLiteral("Short Leave"));

        auto *early = f->currentPage()->findChild<TabSelector *>(QStringLiteral("Early office Out"));
        auto *span = f->currentPage()->findChild<TabSelector *>(QStringLiteral("For Specific Time"));
        QVERIFY(early && span);
        QVERIFY(early->isSelected());
        // Tab goes on down the menu, then into the page.
        press(Qt::Key_Tab);
        QCOMPARE(nameOf(QApplication::focusWidget()), QStringLiteral("Advance Leaves"));
        QVERIFY(focusOn(f, QStringLiteral("Settings")));
        press(Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), early);
        press(Qt::Key_Right);
        QCOMPARE(QApplication::focusWidget(), span);
        QVERIFY(early->isSelected());
        press(Qt::Key_Space);
        QVERIFY(span->isSelected());
        QVERIFY(f->currentPage()->findChild<QPushButton *>(QStringLiteral("secondTime"))->isVisible());
        press(Qt::Key_Left);
        press(Qt::Key_Enter);
        QVERIFY(early->isSelected());

        // Up from the first entry stays; Left closes the open group.
        QVERIFY(focusOn(f, QStringLiteral("Leaves")));
        press(Qt::Key_Left);
        QVERIFY(!f->isLeavesOpen());
        QCOMPARE(nameOf(QApplication::focusWidget()), QStringLiteral("Leaves"));
        QVERIFY(focusOn(f, QStringLiteral("Attendance")));
        press(Qt::Key_Up);
        QCOMPARE(nameOf(QApplication::focusWidget()), QStringLiteral("Attendance"));
    }

    // A picker opens with Space, Escape closes it without a choice, Enter confirms one.
    void pickersOpenWithSpaceAndCloseWithEscape_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("empty");
        QTest::newRow("short leave time") << 1 << "firstTime"
                                          << "Select Time";
        QTest::newRow("advance leave date") << 2 << "firstDate"
                                            << "Select Date";
        QTest::newRow("late time") << 3 << "reachTime"
                                   << "Select Time";
    }
    void pickersOpenWithSpaceAndCloseWithEscape()
    {
        QFETCH(int, index);
        QFETCH(QString, box);
        QFETCH(QString, empty);
        AdaptiveScaffoldPage *f = frame(index, true);
        QVERIFY(f);
        auto *button = f->currentPage()->findChild<QPushButton *>(box);
        QVERIFY(button);
        QCOMPARE(button->text(), empty);
        button->setFocus(Qt::TabFocusReason);

        press(Qt::Key_Space);
        QVERIFY(QTest::qWaitFor([] { return ModalDialog::current() != nullptr; }, kWait));
        QDialog *picker = ModalDialog::current();
        QVERIFY(QTest::qWaitFor([&] { return picker->isAncestorOf(QApplication::focusWidget()); }, kWait));
        press(Qt::Key_Escape);
        QVERIFY(QTest::qWaitFor([] { return ModalDialog::current() == nullptr; }, kWait));
        QCOMPARE(button->text(), empty);
        QVERIFY(QTest::qWaitFor([&] { return QApplication::focusWidget() == button; }, kWait));

        press(Qt::Key_Space);
        QVERIFY(QTest::qWaitFor([] { return ModalDialog::current() != nullptr; }, kWait));
        QVERIFY(
            QTest::qWaitFor([&] { return ModalDialog::current()->isAncestorOf(QApplication::focusWidget()); }, kWait));
        press(Qt::Key_Return);
        QVERIFY(QTest::qWaitFor([] { return ModalDialog::current() == nullptr; }, kWait));
        QVERIFY(QTest::qWaitFor([&] { return button->text() != empty; }, kWait));
    }

    // The office button is pressed with Space like any button; its name says what it marks.
    void officeButtonPressesWithSpace()
    {
        AdaptiveScaffoldPage *f = frame(0, true);
        QVERIFY(f);
        auto *home = qobject_cast<HomeScreen *>(f->currentPage());
        QVERIFY(home);
        QVERIFY(QTest::qWaitFor([&] { return home->officeButton()->isVisible(); }, kWait));
        QVERIFY(focusOn(f, QStringLiteral("Settings")));
        press(Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), home->officeButton());
        press(Qt::Key_Space);
        // No position on this machine: the office flow refuses at once, as for a click.
        QVERIFY(QTest::qWaitFor(
            [&] {
                return _rig.toasts.contains(QStringLiteral("error: Kindly enable location permission and restart app"));
            },
            kWait));
    }

    // The focused control carries a mark around it, in every page and in a dialog's buttons.
    void theFocusedControlIsMarked_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("picture");
        QTest::newRow("menu entry") << 3 << "Late"
                                    << "focus-menu-entry.png";
        QTest::newRow("mode tab") << 2 << "For Specific days"
                                  << "focus-mode-tab.png";
        QTest::newRow("office button") << 0 << "officeButton"
                                       << "focus-office-button.png";
        QTest::newRow("picker box") << 3 << "reachTime"
                                    << "focus-picker-box.png";
        QTest::newRow("submit") << 3 << "submit"
                                << "focus-submit.png";
    }
    void theFocusedControlIsMarked()
    {
        QFETCH(int, index);
        QFETCH(QString, control);
        QFETCH(QString, picture);
        AdaptiveScaffoldPage *f = frame(index, true);
        QVERIFY(f);
        if (index == 2) {
            QVERIFY(focusOn(f, QStringLiteral("Leaves")));
            press(Qt::Key_Space);
        }
        QWidget *target = nullptr;
        for (QWidget *w : f->findChildren<QWidget *>(control)) {
            if (!w->isHidden() && (!w->parentWidget() || !w->parentWidget()->isHidden()))
                target = w;
        }
        QVERIFY(target);
        QVERIFY(QTest::qWaitFor([&] { return target->isVisible(); }, kWait));
        const QImage before = _rig.window->grab().toImage();
        target->setFocus(Qt::TabFocusReason);
        QFocusFrame *mark = nullptr;
        QVERIFY(QTest::qWaitFor(
            [&] {
                mark = _rig.window->findChild<QFocusFrame *>(QStringLiteral("focusMark"));
                return mark && mark->isVisible() && mark->widget() == target;
            },
            kWait));
        // The mark surrounds the control and is drawn in the accent colour.
        const QRect around = mark->geometry();
        const QRect control_ = QRect(target->mapTo(mark->parentWidget(), QPoint(0, 0)), target->size());
        QVERIFY(around.contains(control_));
        const QImage after = _rig.window->grab().toImage();
        const QPoint origin = mark->mapTo(_rig.window.get(), QPoint(0, 0));
        const qreal dpr = after.devicePixelRatio();
        int accent = 0;
        for (int y = 0; y < mark->height(); ++y) {
            for (int x = 0; x < mark->width(); ++x) {
                const QPoint p = ((origin + QPoint(x, y)) * dpr);
                const QColor now = after.pixelColor(p);
                if (now != before.pixelColor(p) && now.red() > 200 && now.green() > 80 && now.green() < 160
                    && now.blue() < 140)
                    ++accent;
            }
        }
        QVERIFY2(accent > 20, qPrintable(QStringLiteral("accent pixels: %1").arg(accent)));
        if (const QString folder = artifactsFolder(); !folder.isEmpty())
            after.save(folder + QLatin1Char('/') + picture);

        // The mark goes with the focus.
        QVERIFY(focusOn(f, QStringLiteral("Settings")));
        QCOMPARE(mark->widget(), QApplication::focusWidget());
        QCOMPARE(nameOf(mark->widget()), QStringLiteral("Settings"));
    }

    // The phone layout's mode options are radio buttons for the keyboard and screen readers.
    void phoneModeOptionsAnswerTheKeyboard()
    {
        auto *page = _rig.show<MobileLeaveScreen>();
        _rig.window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(_rig.window.get(), kWait));
        MobileTabSelector *early = page->option(ModeType::earlyOfficeOut);
        MobileTabSelector *span = page->option(ModeType::forSpecificTime);
        QVERIFY(early->isChosen());
        early->setFocus(Qt::TabFocusReason);
        QCOMPARE(QApplication::focusWidget(), early);
        press(Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), span);
        press(Qt::Key_Space);
        QVERIFY(span->isChosen());
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(span);
        QVERIFY(iface);
        QCOMPARE(iface->role(), QAccessible::RadioButton);
        QCOMPARE(iface->text(QAccessible::Name), span->label());
        QVERIFY(iface->state().checked);
        QVERIFY(!QAccessible::queryAccessibleInterface(early)->state().checked);
    }

    // A dialog is used from the keyboard too: the reason field lets Tab go on to Submit.
    void reasonDialogTabsToSubmit()
    {
        auto *dialog = new ReasonDialog(QStringLiteral("Reason For Late Office in"));
        std::optional<QString> reason;
        QObject::connect(dialog, &QDialog::accepted, dialog, [&] { reason = dialog->reason(); });
        auto task = ModalDialog::show(dialog);
        QVERIFY(QTest::qWaitFor([] { return ModalDialog::current() != nullptr; }, kWait));
        QVERIFY(
            QTest::qWaitFor([&] { return ModalDialog::current()->isAncestorOf(QApplication::focusWidget()); }, kWait));
        QCOMPARE(nameOf(QApplication::focusWidget()), QStringLiteral("reasonField"));
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Train late"));
        press(Qt::Key_Tab);
        QCOMPARE(nameOf(QApplication::focusWidget()), QStringLiteral("submit"));
        press(Qt::Key_Space);
        QVERIFY(QTest::qWaitFor([] { return ModalDialog::current() == nullptr; }, kWait));
        QCOMPARE(reason, std::optional<QString>(QStringLiteral("Train late")));
    }
};

QTEST_MAIN(TestKeyboard)
#include "tst_keyboard.moc"
