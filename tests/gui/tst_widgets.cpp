#include "Dialogs/advance_leaves.h"
#include "Dialogs/modal_dialog.h"
#include "Providers/HomeProvider/home_provider.h"
#include "Toast/custom_toast.h"
#include "Ui/ReusableWidgets/permission_dialog.h"
#include "Ui/ReusableWidgets/tab_selector.h"
#include "Ui/Selectionbutton/selection_button.h"
#include "constants/string_constants.h"
#include "support/wait_for.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

namespace {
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
