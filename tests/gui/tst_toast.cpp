#include "Toast/custom_toast.h"
#include "Toast/loading_overlay.h"
#include "constants/string_constants.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace {
constexpr double kScale = 0.02; // 4 s -> 80 ms, 350 ms -> 7 ms

// Where the white text lies in a grab of a toast box: its corners (painted outside the
// rounded box) and edges are left out.
QRect whiteInk(const QImage &image)
{
    QRect ink;
    for (int y = 3; y < image.height() - 3; ++y)
        for (int x = 12; x < image.width() - 12; ++x)
            if (QColor(image.pixel(x, y)).lightness() > 235)
                ink |= QRect(x, y, 1, 1);
    return ink;
}

QString artifactsFolder()
{
    const QString folder = qEnvironmentVariable("PRESENTIA_TEST_BINARY_DIR") + QStringLiteral("/artifacts");
    return QDir().mkpath(folder) ? folder : QString();
}
} // namespace

class TestToast : public QObject {
    Q_OBJECT
    std::unique_ptr<QWidget> _root;

private Q_SLOTS:
    void initTestCase()
    {
        CustomToast::setTimeScaleForTesting(kScale);
        installToastHooks();
    }
    void init()
    {
        _root = std::make_unique<QWidget>();
        _root->resize(1200, 700);
        _root->show();
        // Geometry and focus are settled only once the window is exposed, and the tests compare
        // both in pixels of this 1200 x 700 root.
        QVERIFY(QTest::qWaitForWindowExposed(_root.get()));
        StringConstants::setMainNav(_root.get());
    }
    void cleanup()
    {
        // The toasts and the overlay go first, while the root still exists. The main nav is
        // cleared before _root is destroyed, so no pointer to a dead window is left behind.
        CustomToast::instance().resetForTesting();
        StringConstants::closeLoading();
        StringConstants::setMainNav(nullptr);
        _root.reset();
    }

    void beforeTheRootNothingIsShownAndNothingFails()
    {
        // Undoes what init() set, to get back to the state before there is a root. A toast asked
        // for now must leave the queue idle, and onLoading() must not count as loading.
        StringConstants::setMainNav(nullptr);
        StringConstants::showToast(true, QStringLiteral("early"));
        QVERIFY(CustomToast::instance().idle());
        StringConstants::onLoading();
        QVERIFY(!StringConstants::isLoading());
    }

    void threeToastsFollowOneAnotherInOrder()
    {
        QElapsedTimer clock;
        clock.start();
        QStringList events;
        QList<qint64> shownAt, removedAt;
        auto &toasts = CustomToast::instance();
        // Declared after the lists that the lambdas capture by reference, so it is destroyed
        // before them and no late signal writes to a dead list.
        QObject scope; // the connections end with the test
        connect(&toasts, &CustomToast::toastShown, &scope, [&](const QString &m) {
            events << QStringLiteral("show ") + m;
            shownAt << clock.elapsed();
        });
        connect(&toasts, &CustomToast::toastRemoved, &scope, [&](const QString &m) {
            events << QStringLiteral("remove ") + m;
            removedAt << clock.elapsed();
        });
        StringConstants::showToast(true, QStringLiteral("one"));
        StringConstants::showToast(false, QStringLiteral("two"));
        StringConstants::showToast(true, QStringLiteral("three"));
        // The first toast is taken up at once and no longer counts as queued, so three requests
        // leave two waiting.
        QCOMPARE(toasts.queued(), 2);
        QTRY_VERIFY_WITH_TIMEOUT(toasts.idle(), 5000);
        QCOMPARE(events,
                 (QStringList{"show one", "remove one", "show two", "remove two", "show three", "remove three"}));
        // Each stays its 4 s and fades its 350 ms before the next appears (scaled).
        const qint64 least = static_cast<qint64>((4000 + 350) * kScale);
        // The least is (4000 + 350) * 0.02 = 87 ms. Only a lower bound is checked, since a busy
        // machine may run the timers late. The indexes are valid because the comparison of events
        // above has already proved three of each.
        for (int i = 0; i < 3; ++i)
            QVERIFY2(removedAt[i] - shownAt[i] >= least, qPrintable(QString::number(removedAt[i] - shownAt[i])));
    }

    void aToastRequestedDuringTheFadeWaits()
    {
        auto &toasts = CustomToast::instance();
        QObject scope; // the connections end with the test
        QStringList shown;
        connect(&toasts, &CustomToast::toastShown, &scope, [&](const QString &m) { shown << m; });
        bool queuedWhileFading = false;
        // The fade signal gives the exact moment to make the second request. Without the check on
        // the message, the fade of "second" would ask for yet another toast, and the queue would
        // never become idle.
        connect(&toasts, &CustomToast::toastFading, &scope, [&](const QString &m) {
            if (m != QStringLiteral("first"))
                return;
            StringConstants::showToast(false, QStringLiteral("second"));
            // While it fades, the first toast is still the current one, so the new one has to be
            // counted as queued.
            queuedWhileFading = toasts.queued() == 1 && toasts.current()->child().message == QStringLiteral("first");
        });
        StringConstants::showToast(true, QStringLiteral("first"));
        QTRY_VERIFY_WITH_TIMEOUT(toasts.idle(), 5000);
        // Also fails if the fading signal never came for the first toast, as the flag then keeps
        // its initial false.
        QVERIFY(queuedWhileFading);
        QCOMPARE(shown, (QStringList{"first", "second"}));
    }

    void looks_data()
    {
        QTest::addColumn<bool>("isSuccess");
        QTest::addColumn<QRgb>("colour");
        QTest::newRow("success") << true << ToastWidget::kSuccessColor;
        QTest::newRow("error") << false << QRgb(0xFFFF7A6C);
    }
    void looks()
    {
        QFETCH(bool, isSuccess);
        QFETCH(QRgb, colour);
        StringConstants::showToast(isSuccess, QStringLiteral("Saved"));
        _ToastStateFul *t = CustomToast::instance().current();
        QVERIFY(t);
        // A picture taken while the toast is still fading in could hold blended colours, so wait
        // for full opacity.
        QTRY_COMPARE_WITH_TIMEOUT(t->opacity(), 1.0, 2000);
        const QImage image = t->box()->grab().toImage();
        // Samples the middle column three pixels below the top edge, where the background should
        // show without text. The pixel is compared as opaque, so the colours in looks_data() need
        // a full alpha byte.
        QCOMPARE(QColor(image.pixel(image.width() / 2, 3)).rgb() | 0xFF000000, colour);
        // Smoothed glyph edges blend with the background, so one nearly white pixel is enough;
        // both loops stop at the first.
        bool whiteText = false;
        for (int y = 0; y < image.height() && !whiteText; ++y)
            for (int x = 0; x < image.width() && !whiteText; ++x)
                whiteText = QColor(image.pixel(x, y)).lightness() > 245;
        QVERIFY(whiteText);
    }

    void defaultPlacementIsTheBottomBand()
    {
        StringConstants::showToast(true, QStringLiteral("Office In Successfull"));
        _ToastStateFul *t = CustomToast::instance().current();
        QVERIFY(t);
        QCOMPARE(t->geometry().left(), 24);
        // QRect::right() is x + width - 1, so the root ends at 1199 and the band at 1175, which
        // makes it 1152 wide.
        QCOMPARE(t->geometry().right(), _root->rect().right() - 24);
        QCOMPARE(t->geometry().bottom(), _root->rect().bottom() - 50);
        // The box is as wide as its text, centred in the band.
        const QRect box = t->box()->geometry();
        QVERIFY(box.width() < t->width());
        // The box is placed relative to the toast, so its centre is compared with half the toast's
        // width and not with the root. One pixel is allowed for integer halving.
        QVERIFY(qAbs(box.center().x() - t->width() / 2) <= 1);
    }

    // A toast box is as wide as its text: the messages people see most sit on one line,
    // whole; only a text wider than the band wraps, inside the band, with nothing cut off.
    void boxesAreAsWideAsTheirText_data()
    {
        QTest::addColumn<bool>("isSuccess");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("oneLine");
        QTest::addColumn<QString>("picture");
        QTest::newRow("office in") << true << "Office In Successfull" << true << "toast-office-in.png";
        QTest::newRow("no reason") << false << "Kindly Enter Reason" << true << "toast-no-reason.png";
        QTest::newRow("short leave") << true << "Short Leave Applied For Request" << true << "toast-short-leave.png";
        QTest::newRow("wider than the band")
            << false
            << QStringLiteral("The service answered with a message far longer than any toast should carry. ")
                   .repeated(3)
                   .trimmed()
            << false << "toast-long.png";
    }
    void boxesAreAsWideAsTheirText()
    {
        QFETCH(bool, isSuccess);
        QFETCH(QString, message);
        QFETCH(bool, oneLine);
        QFETCH(QString, picture);
        StringConstants::showToast(isSuccess, message);
        _ToastStateFul *t = CustomToast::instance().current();
        QVERIFY(t);
        QTRY_COMPARE_WITH_TIMEOUT(t->opacity(), 1.0, 2000);
        if (const QString folder = artifactsFolder(); !folder.isEmpty())
            QVERIFY(_root->grab().save(folder + QLatin1Char('/') + picture));

        QLabel *box = t->box();
        const QFontMetrics fm = box->fontMetrics();
        const QRect ink = whiteInk(box->grab().toImage());
        QVERIFY2(!ink.isEmpty(), "no text in the box");
        const QString sizes = QStringLiteral("box %1x%2, text %3x%4, one line %5x%6")
                                  .arg(box->width())
                                  .arg(box->height())
                                  .arg(ink.width())
                                  .arg(ink.height())
                                  .arg(fm.horizontalAdvance(message))
                                  .arg(fm.height());
        // Nothing is cut at the box's edges, and the box stays in its band.
        QVERIFY2(ink.top() > 3 && ink.bottom() < box->height() - 4, qPrintable(sizes));
        QVERIFY2(box->geometry().left() >= 0 && box->geometry().right() < t->width(), qPrintable(sizes));
        if (oneLine) {
            QVERIFY2(ink.height() <= fm.height(), qPrintable(sizes));
            QVERIFY2(ink.width() >= fm.horizontalAdvance(message) * 9 / 10, qPrintable(sizes));
        } else {
            QVERIFY2(ink.height() > fm.height() * 3 / 2, qPrintable(sizes));
            QVERIFY2(box->width() <= t->width(), qPrintable(sizes));
        }
    }

    void otherPlacements_data()
    {
        QTest::addColumn<int>("gravity");
        QTest::addColumn<QRect>("expected"); // for a wanted size of 100 x 40 in 1200 x 700
        // Full-width bands leave 24 at each side: 1200 - 2 * 24 = 1152. For the corners, 1200 - 24
        // - 100 = 1076 and 700 - 50 - 40 = 610. The centre keeps 50 above and below, 700 - 100 =
        // 600, and "none" is the whole area.
        QTest::newRow("top") << int(ToastGravity::TOP) << QRect(24, 40, 1152, 40);
        QTest::newRow("top right") << int(ToastGravity::TOP_RIGHT) << QRect(1076, 100, 100, 40);
        QTest::newRow("center") << int(ToastGravity::CENTER) << QRect(24, 50, 1152, 600);
        QTest::newRow("bottom left") << int(ToastGravity::BOTTOM_LEFT) << QRect(24, 610, 100, 40);
        QTest::newRow("none") << int(ToastGravity::NONE) << QRect(0, 0, 1200, 700);
    }
    void otherPlacements()
    {
        QFETCH(int, gravity);
        QFETCH(QRect, expected);
        // placement() works on plain rectangles, so this needs no toast on screen.
        QCOMPARE(CustomToast::placement(QRect(0, 0, 1200, 700), ToastGravity(gravity), QSize(100, 40)), expected);
    }

    void removingWithNothingShownStaysIdle()
    {
        CustomToast::instance().removeCustomToast();
        QVERIFY(CustomToast::instance().idle());
        QCOMPARE(toString(ToastGravity::SNACKBAR), QStringLiteral("ToastGravity.SNACKBAR"));
    }

    void loadingOverlayBlocksTheWindowUntilClosed()
    {
        auto *button = new QPushButton(QStringLiteral("press"), _root.get());
        button->setGeometry(100, 100, 120, 40);
        button->show();
        int presses = 0;
        connect(button, &QPushButton::clicked, this, [&] { ++presses; });

        StringConstants::onLoading();
        QVERIFY(StringConstants::isLoading());
        QCOMPARE(LoadingOverlay::current()->geometry(), _root->rect());
        // childAt() finds the topmost widget at that point, as a real click would. The point lies
        // within the button, so the press would count if nothing covered it; clicking the button
        // directly would bypass the overlay.
        QTest::mouseClick(_root->childAt(QPoint(150, 120)), Qt::LeftButton);
        QCOMPARE(presses, 0);

        StringConstants::closeLoading();
        QTRY_VERIFY(!LoadingOverlay::current());
        // Proves the button does react, so the zero above was due to the overlay.
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(presses, 1);
        // Closing again when nothing is open leaves the window as it is.
        StringConstants::closeLoading();
        QVERIFY(_root->isVisible());
        QVERIFY(button->isVisible());
    }

    void loadingOverlayKeepsTheKeyboard()
    {
        auto *field = new QLineEdit(_root.get());
        field->setGeometry(100, 40, 200, 30);
        auto *button = new QPushButton(QStringLiteral("&Login"), _root.get());
        button->setGeometry(100, 100, 120, 40);
        auto *other = new QPushButton(QStringLiteral("Submit"), _root.get());
        other->setGeometry(100, 160, 120, 40);
        for (QWidget *w :
             {static_cast<QWidget *>(field), static_cast<QWidget *>(button), static_cast<QWidget *>(other)})
            w->show();
        int presses = 0;
        connect(button, &QPushButton::clicked, this, [&] { ++presses; });
        connect(other, &QPushButton::clicked, this, [&] { ++presses; });
        _root->activateWindow();
        button->setFocus();
        // focusWidget() on the window names the child that has the focus or would get it, so these
        // checks do not depend on the desktop activating the window.
        QCOMPARE(_root->focusWidget(), button);

        StringConstants::onLoading();
        LoadingOverlay *overlay = LoadingOverlay::current();
        QVERIFY(overlay);
        QCOMPARE(_root->focusWidget(), overlay);
        // Tab and Backtab would move the focus, Space, Return and Enter would press a focused
        // button, and Alt+L is the mnemonic of "&Login".
        const QList<QPair<int, Qt::KeyboardModifiers>> keys{
            {Qt::Key_Tab, Qt::NoModifier},   {Qt::Key_Backtab, Qt::ShiftModifier}, {Qt::Key_Tab, Qt::ShiftModifier},
            {Qt::Key_Space, Qt::NoModifier}, {Qt::Key_Return, Qt::NoModifier},     {Qt::Key_Enter, Qt::KeypadModifier},
            {Qt::Key_L, Qt::AltModifier}};
        for (const auto &[key, modifiers] : keys) {
            QTest::keyClick(_root->focusWidget(), Qt::Key(key), modifiers);
            QCOMPARE(_root->focusWidget(), overlay);
        }
        // A widget underneath that is given the focus by code still gets no key.
        for (QWidget *target : {static_cast<QWidget *>(button), static_cast<QWidget *>(other)}) {
            // The keys are sent straight to the target, not to whatever holds the focus.
            // Afterwards the overlay must have the focus back.
            target->setFocus();
            for (const auto &[key, modifiers] : keys)
                QTest::keyClick(target, Qt::Key(key), modifiers);
            QCOMPARE(_root->focusWidget(), overlay);
        }
        field->setFocus();
        QTest::keyClicks(field, QStringLiteral("typed"));
        QCOMPARE(field->text(), QString());
        // Covers all the key rounds above, since both buttons count into the same variable.
        QCOMPARE(presses, 0);

        StringConstants::closeLoading();
        QTRY_VERIFY(!LoadingOverlay::current());
        button->setFocus();
        // With the overlay gone the same keys work again: Space presses, and Tab moves to the
        // button created next.
        QTest::keyClick(button, Qt::Key_Space);
        QCOMPARE(presses, 1);
        QTest::keyClick(button, Qt::Key_Tab);
        QCOMPARE(_root->focusWidget(), other);
    }
};

QTEST_MAIN(TestToast)
#include "tst_toast.moc"
