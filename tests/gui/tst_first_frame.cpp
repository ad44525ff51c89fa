// Work held back until a window has shown its first frame: start-up's network work waits for it.
#include "gui/first_frame.h"

#include <QPointer>
#include <QTest>
#include <QWidget>

#include <memory>

namespace {
// Notes paints of the window and runs of the work, in their order.
struct Order : QObject {
    QStringList events;
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::Paint)
            events << QStringLiteral("paint");
        return false;
    }
};
} // namespace

class TestFirstFrame : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void waitsForTheFirstPaint()
    {
        QWidget window;
        window.resize(200, 100);
        Order order;
        window.installEventFilter(&order);
        QObject context;
        AfterFirstFrame::run(&window, &context, [&] { order.events << QStringLiteral("work"); });
        QTest::qWait(100);
        QVERIFY(order.events.isEmpty());
        window.show();
        QTRY_VERIFY(order.events.contains(QStringLiteral("work")));
        QCOMPARE(order.events.first(), QStringLiteral("paint"));
        QCOMPARE(order.events.count(QStringLiteral("work")), 1);
    }

    void windowAlreadyOnScreen()
    {
        QWidget window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QObject context;
        int runs = 0;
        AfterFirstFrame::run(&window, &context, [&] { ++runs; });
        // Never inside the caller's own step.
        QCOMPARE(runs, 0);
        QTRY_COMPARE(runs, 1);
    }

    // A window that is never shown still gets its work, later.
    void neverShown()
    {
        QWidget window;
        QObject context;
        int runs = 0;
        AfterFirstFrame::run(&window, &context, [&] { ++runs; });
        QTRY_COMPARE_WITH_TIMEOUT(runs, 1, AfterFirstFrame::kLongestWaitMs * 4);
    }

    void contextGoneNothingRuns()
    {
        QWidget window;
        auto context = std::make_unique<QObject>();
        int runs = 0;
        AfterFirstFrame::run(&window, context.get(), [&] { ++runs; });
        context.reset();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTest::qWait(AfterFirstFrame::kLongestWaitMs + 500);
        QCOMPARE(runs, 0);
    }
};

QTEST_MAIN(TestFirstFrame)
#include "tst_first_frame.moc"
