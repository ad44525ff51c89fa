#include "Dialogs/advance_leaves.h"
#include "Dialogs/modal_dialog.h"
#include "Providers/HomeProvider/home_provider.h"
#include "Toast/custom_toast.h"
#include "Ui/ReusableWidgets/permission_dialog.h"
#include "Ui/ReusableWidgets/tab_selector.h"
#include "Ui/Selectionbutton/selection_button.h"
#include "constants/string_constants.h"
#include "support/wait_for.h"
#include "leave_page_rig.h"
#include "Ui/MobileUI/MainScreen/LeaveScreens/leave_screen.h"
#include "Ui/MobileUI/MainScreen/mobile_tab_selector.h"

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

namespace {
QString artifactsFolder()
{
    const QString folder = qEnvironmentVariable("PRESENTIA_TEST_BINARY_DIR") + QStringLiteral("/artifacts");
    return QDir().mkpath(folder) ? folder : QString();
}

// The mean lightness of an image outside `hole`.
double lightnessOutside(const QImage &image, const QRect &hole)
{
    double sum = 0;
    int n = 0;
    for (int y = 0; y < image.height(); y += 4)
        for (int x = 0; x < image.width(); x += 4)
            if (!hole.contains(x, y)) {
                sum += QColor(image.pixel(x, y)).lightness();
                ++n;
            }
    return n ? sum / n : 0;
}

const QColor kBlack(Qt::black);
const QColor kGrey(0x9E, 0x9E, 0x9E);
} // namespace

class TestWidgets : public QObject {
    Q_OBJECT
    std::unique_ptr<QWidget> _root;
    QStringList _toasts;

private Q_SLOTS:
    void init()
    {
        _root = std::make_unique<QWidget>();
        _root->resize(1200, 700);
        _root->show();
        StringConstants::setMainNav(_root.get());
        _toasts.clear();
        StringConstants::installHooks({[this](bool ok, const QString &m) { _toasts << (ok ? "ok: " : "error: ") + m; },
                                       nullptr, nullptr, nullptr});
    }
    void cleanup()
    {
        ModalDialog::setHookForTesting(nullptr);
        _root.reset();
    }

    void permissionDialogAnswers_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("result");
        QTest::newRow("office out") << "officeOut" << int(QDialog::Accepted);
        QTest::newRow("cancel") << "cancel" << int(QDialog::Rejected);
    }
    void permissionDialogAnswers()
    {
        QFETCH(QString, button);
        QFETCH(int, result);
        bool escapeClosed = true;
        ModalDialog::setHookForTesting([&](QDialog &d) {
            QTest::keyClick(&d, Qt::Key_Escape);
            escapeClosed = !d.isVisible();
            QTest::mouseClick(d.findChild<QPushButton *>(button), Qt::LeftButton);
        });
        QCOMPARE(waitForTask(ModalDialog::show(new PermissionDialog)), result);
        QVERIFY(!escapeClosed);
    }

    void permissionDialogIsModalOverTheWindow()
    {
        ModalDialog::setHookForTesting([](QDialog &d) {
            QVERIFY(d.isModal() || d.windowModality() != Qt::NonModal);
            QCOMPARE(d.findChild<QPushButton *>("officeOut")->text(), QStringLiteral("Office Out"));
            QCOMPARE(d.findChild<QPushButton *>("cancel")->text(), QStringLiteral("Cancel"));
            d.findChild<QPushButton *>("cancel")->click();
        });
        QCOMPARE(waitForTask(ModalDialog::show(new PermissionDialog)), int(QDialog::Rejected));
    }

    // Over the attendance page the confirmation stands above a dimming barrier, and its card
    // has an edge that shows on white; both go when it closes.
    void officeOutConfirmationStandsAboveADimmedWindow()
    {
        LeavePageRig rig;
        rig.setUp(DateTime::local(2026, 12, 15, 18, 0));
        rig.frameAt(0);
        QVERIFY(QTest::qWaitForWindowExposed(rig.window.get()));
        const QImage before = rig.window->grab().toImage();
        QImage seen;
        QRect card;
        ModalDialog::setHookForTesting([&](QDialog &d) {
            // What a person sees: the window, and the dialog's own window where it sits.
            seen = rig.window->grab().toImage();
            card = QRect(rig.window->mapFromGlobal(d.mapToGlobal(QPoint(0, 0))), d.size());
            const QImage face = d.grab().toImage();
            QPainter(&seen).drawImage(card.topLeft(), face);
            if (const QString folder = artifactsFolder(); !folder.isEmpty())
                seen.save(folder + QStringLiteral("/office-out-confirmation.png"));
            d.findChild<QPushButton *>("cancel")->click();
        });
        QCOMPARE(waitForTask(ModalDialog::show(new PermissionDialog)), int(QDialog::Rejected));
        QVERIFY(!seen.isNull());
        QVERIFY2(rig.window->rect().contains(card), "the card is not over the window");
        const double light = lightnessOutside(before, card);
        const double dimmed = lightnessOutside(seen, card);
        QVERIFY2(dimmed < light - 60, qPrintable(QStringLiteral("%1 -> %2").arg(light).arg(dimmed)));
        // The card's edge stands out from its white face.
        const QColor face = seen.pixelColor(card.center().x(), card.top() + 6);
        for (const QPoint edge : {QPoint(card.left(), card.center().y()), QPoint(card.center().x(), card.top()),
                                  QPoint(card.right(), card.center().y()), QPoint(card.center().x(), card.bottom())})
            QVERIFY2(face.lightness() - seen.pixelColor(edge).lightness() > 40,
                     qPrintable(QStringLiteral("edge %1 vs face %2").arg(seen.pixelColor(edge).name(), face.name())));
        // Closed, the window is as it was.
        QTRY_VERIFY(qAbs(lightnessOutside(rig.window->grab().toImage(), card) - light) < 3);
        rig.tearDown();
        StringConstants::setMainNav(_root.get());
    }

    // The phone's mode options show their whole caption at the phone's width and at the
    // narrowest the phone window allows.
    void phoneModeOptionsShowTheirWholeCaption_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("maxLines");
        QTest::newRow("phone width") << int(RootWindow::kPhoneWidth) << 1;
        QTest::newRow("narrowest phone window") << int(RootWindow::kPhoneMinimumWidth) << 2;
    }
    void phoneModeOptionsShowTheirWholeCaption()
    {
        QFETCH(int, width);
        QFETCH(int, maxLines);
        LeavePageRig rig;
        rig.setUp(DateTime::local(2026, 12, 15, 10, 0));
        rig.window->setMinimumSize(0, 0);
        rig.window->resize(width, RootWindow::kPhoneHeight);
        auto *page = rig.show<MobileLeaveScreen>();
        QVERIFY(QTest::qWaitForWindowExposed(rig.window.get()));
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        if (const QString folder = artifactsFolder(); !folder.isEmpty())
            rig.window->grab().save(folder + QStringLiteral("/phone-mode-options-%1.png").arg(width));
        for (const ModeType mode : {ModeType::earlyOfficeOut, ModeType::forSpecificTime}) {
            MobileTabSelector *option = page->option(mode);
            const QStringList lines = option->labelLines(option->width());
            const QString seen = QStringLiteral("%1 drawn as %2 in %3 x %4")
                                     .arg(option->label(), lines.join(QLatin1Char('|')))
                                     .arg(option->width())
                                     .arg(option->height());
            QCOMPARE(lines.join(QLatin1Char(' ')), option->label());
            QVERIFY2(lines.size() <= maxLines, qPrintable(seen));
            QVERIFY2(option->height() >= option->heightForWidth(option->width()), qPrintable(seen));
        }
        rig.tearDown();
        StringConstants::setMainNav(_root.get());
    }

    void reasonDialog_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("closes");
        QTest::addColumn<QString>("reason");
        QTest::newRow("two characters") << "ab" << false << "";
        QTest::newRow("three blanks") << "   " << true << "";
        QTest::newRow("blanks around a word") << "  traffic \n" << true << "traffic";
    }
    void reasonDialog()
    {
        QFETCH(QString, typed);
        QFETCH(bool, closes);
        QFETCH(QString, reason);
        auto *dialog = new ReasonDialog(QStringLiteral("Reason For Late Office in"), _root.get());
        dialog->open();
        QTest::keyClick(dialog, Qt::Key_Escape); // no way out but Submit
        QVERIFY(dialog->isVisible());
        dialog->field()->setPlainText(typed);
        QTest::mouseClick(dialog->submitButton(), Qt::LeftButton);
        QCOMPARE(!dialog->isVisible(), closes);
        if (closes) {
            QCOMPARE(dialog->result(), int(QDialog::Accepted));
            QCOMPARE(dialog->reason(), reason);
            QVERIFY(_toasts.isEmpty());
        } else {
            QCOMPARE(_toasts, QStringList{"error: Kindly Enter Reason"});
        }
        delete dialog;
    }

    void menuEntriesShareHoverAndSelection()
    {
        HomeProvider home;
        QWidget menu;
        auto *layout = new QVBoxLayout(&menu);
        int refreshes = 0;
        SelectionButton::Options a;
        a.text = QStringLiteral("Attendance");
        a.type = WindowType::home;
        SelectionButton::Options late;
        late.text = QStringLiteral("Late");
        late.type = WindowType::late;
        SelectionButton::Options refresh;
        refresh.text = QStringLiteral("Refresh");
        refresh.type = WindowType::refresh;
        refresh.onTap = [&] {
            ++refreshes;
            // The action runs before the entry becomes the selected one.
            QVERIFY(home.state().selected == WindowType::home);
        };
        auto *ba = new SelectionButton(home, a);
        auto *bl = new SelectionButton(home, late);
        auto *br = new SelectionButton(home, refresh);
        for (auto *b : {ba, bl, br})
            layout->addWidget(b);
        menu.show();

        QCOMPARE(ba->highlight(), kBlack);
        QCOMPARE(bl->highlight(), kGrey);
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QApplication::sendEvent(bl, &enter);
        QVERIFY(home.state().hovered == WindowType::late);
        QCOMPARE(ba->highlight(), kBlack);
        QCOMPARE(bl->highlight(), kBlack);
        QCOMPARE(br->highlight(), kGrey);
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(bl, &leave);
        QCOMPARE(bl->highlight(), kGrey);
        QCOMPARE(ba->highlight(), kBlack);

        QTest::mouseClick(br, Qt::LeftButton);
        QCOMPARE(refreshes, 1);
        QVERIFY(home.state().selected == WindowType::refresh);
        QCOMPARE(br->highlight(), kBlack);
        QCOMPARE(ba->highlight(), kGrey);
    }

    void profileEntryAndPictures()
    {
        HomeProvider home;
        SelectionButton::Options profile;
        profile.text = QStringLiteral("Ann");
        profile.type = WindowType::profile;
        profile.fatherName = QStringLiteral("Bob");
        SelectionButton p(home, profile);
        QCOMPARE(p.secondLine(), QStringLiteral("S/O Bob"));

        SelectionButton::Options tinted;
        tinted.text = QStringLiteral("Late");
        tinted.type = WindowType::late;
        tinted.svgPath = QStringLiteral(":/assets/logo.svg");
        SelectionButton::Options own = tinted;
        own.keepSvgColors = true;
        SelectionButton t(home, tinted), o(home, own);
        // Sample the middle of the logo's outer ring, which is green in the picture itself.
        const QPoint at(SelectionButton::kPicture / 2, 1);
        QCOMPARE(QColor(t.picture().pixel(at)).rgb(), kGrey.rgb());
        const QColor ownColour = QColor(o.picture().pixel(at));
        QVERIFY2(ownColour.green() > ownColour.red() + 40, qPrintable(ownColour.name()));
        home.changeSelection(WindowType::late);
        QCOMPARE(QColor(t.picture().pixel(at)).rgb(), kBlack.rgb());
        QCOMPARE(QColor(o.picture().pixel(at)).rgb(), ownColour.rgb());
    }

    void homeSelectionCopiesAndNames()
    {
        const HomeSelection s;
        QVERIFY(s.selected == WindowType::home);
        QVERIFY(s.hovered == WindowType::none);
        QVERIFY((s.copyWith(std::nullopt, WindowType::late) == HomeSelection{WindowType::home, WindowType::late}));
        QCOMPARE(QString::fromStdString(toString(WindowType::allLeaves)), QStringLiteral("WindowType.allLeaves"));
    }

    void tabSelectorUnderlinesOnlyTheCurrentMode()
    {
        ModeType tapped = ModeType::sickLeave;
        TabSelector on(
            ModeType::earlyOfficeOut, ModeType::earlyOfficeOut, [&](ModeType m) { tapped = m; },
            QStringLiteral("Early Office Out"));
        TabSelector off(
            ModeType::forSpecificTime, ModeType::earlyOfficeOut, [&](ModeType m) { tapped = m; },
            QStringLiteral("For Specific Time"));
        on.resize(on.sizeHint());
        off.resize(off.sizeHint());
        const QRectF line = on.underline();
        QCOMPARE(line.height(), 1.5);
        QVERIFY(qAbs(line.width() - QFontMetricsF(on.labelFont()).horizontalAdvance(QStringLiteral("Early Office Out")))
                < 0.01);
        QVERIFY(on.labelFont().bold());
        QVERIFY(off.underline().isEmpty());
        QVERIFY(!off.labelFont().bold());
        QTest::mouseClick(&off, Qt::LeftButton);
        QVERIFY(tapped == ModeType::forSpecificTime);
    }
};

QTEST_MAIN(TestWidgets)
#include "tst_widgets.moc"
