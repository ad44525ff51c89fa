#pragma once
// What the leave-page tests share: a signed-in container against the HTTPS test peer, a
// real root window with its loading overlay, the toasts as they were asked for, and
// pickers answered as a person would answer them.
#include "Dialogs/modal_dialog.h"
#include "Providers/UserProvider/user_provider.h"
#include "Providers/provider_container.h"
#include "Service/Location/geolocation_service.h"
#include "Support/clock.h"
#include "Toast/custom_toast.h"
#include "Toast/loading_overlay.h"
#include "Ui/ReusableWidgets/pickers.h"
#include "adaptive_scaffold.h"
#include "constants/string_constants.h"
#include "gui/root_window.h"
#include "support/https_peer.h"
#include "support/temp_store.h"
#include "page_doubles.h"

#include <QCalendarWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QTimeEdit>

#include <deque>
#include <memory>
#include <optional>

struct LeavePageRig {
    std::unique_ptr<TempStore> temp;
    std::unique_ptr<HttpsPeer> peer;
    std::unique_ptr<ProviderContainer> container;
    std::unique_ptr<RootWindow> window;
    QStringList toasts;
    int overlayOpened = 0;

    // Each picker that opens takes the next answer: a value it confirms with its OK
    // button, or none, which dismisses it with Cancel.
    std::deque<std::optional<QTime>> timeAnswers;
    std::deque<std::optional<QDate>> dateAnswers;
    QList<QTime> timePickerStarts;
    QList<QDate> datePickerStarts;
    QList<std::pair<QDate, QDate>> datePickerRanges;
    int pickersWithoutAnswer = 0;

    // Types `reason`, presses Submit and expects only the error toast: nothing sent, no overlay.
    void expectRefused(QPlainTextEdit *field, const QString &reason, QPushButton *submit, const QString &toast)
    {
        field->setPlainText(reason);
        QTest::mouseClick(submit, Qt::LeftButton);
        QTRY_COMPARE(toasts, QStringList{"error: " + toast});
        QTest::qWait(50);
        QCOMPARE(peer->count(), 0);
        QCOMPARE(overlayOpened, 0);
    }

    void setUp(const DateTime &now)
    {
        Clock::setNowForTesting(now);
        temp = std::make_unique<TempStore>();
        temp->install();
        peer = std::make_unique<HttpsPeer>();
        pointServicesAt(*peer);
        peer->script("POST", "/api/shortLeave", Scripted::json(200, Json{{"msg", "Saved"}}));
        container = std::make_unique<ProviderContainer>();
        container->userProvider().setState(
            UserModel{"tok-secret-7", User{Number(7), "ann@example.com", std::string("Ann"), std::string("Bob")}});
        window = std::make_unique<RootWindow>();
        window->resize(RootWindow::kWidth, RootWindow::kHeight);
        window->show();
        StringConstants::setMainNav(window.get());
        toasts.clear();
        overlayOpened = 0;
        timeAnswers.clear();
        dateAnswers.clear();
        timePickerStarts.clear();
        datePickerStarts.clear();
        datePickerRanges.clear();
        pickersWithoutAnswer = 0;
        StringConstants::installHooks({[this](bool ok, const QString &m) { toasts << (ok ? "ok: " : "error: ") + m; },
                                       [this] {
                                           ++overlayOpened;
                                           LoadingOverlay::open();
                                       },
                                       [] { LoadingOverlay::close(); }, [] { return LoadingOverlay::isOpen(); }});
        ModalDialog::setHookForTesting([this](QDialog &d) { answer(d); });
    }

    void tearDown()
    {
        ModalDialog::setHookForTesting(nullptr);
        LoadingOverlay::close();
        Clock::setNowForTesting(std::nullopt);
        window.reset();
        container.reset();
        peer.reset();
        resetStorageServiceForTesting();
        temp.reset();
    }

    // A page placed in the root window as the frame would place it.
    template<typename Page>
    Page *show()
    {
        auto *page = new Page(*container);
        window->navigator()->addWidget(page);
        window->navigator()->setCurrentWidget(page);
        return page;
    }

    // The desktop frame showing the page of this index.
    AdaptiveScaffoldPage *frameAt(int index)
    {
        container->indexP().setState(index);
        auto *frame = new AdaptiveScaffoldPage(*container, std::make_shared<NoGeolocation>());
        window->navigator()->addWidget(frame);
        window->navigator()->setCurrentWidget(frame);
        QTest::qWait(20); // the first frame and the start work after it
        return frame;
    }

    void answer(QDialog &d)
    {
        if (auto *t = qobject_cast<TimePickerDialog *>(&d)) {
            timePickerStarts << t->time();
            if (timeAnswers.empty()) {
                ++pickersWithoutAnswer;
                QTest::mouseClick(t->cancelButton(), Qt::LeftButton);
                return;
            }
            const std::optional<QTime> a = timeAnswers.front();
            timeAnswers.pop_front();
            if (a)
                t->setTime(*a);
            QTest::mouseClick(a ? t->okButton() : t->cancelButton(), Qt::LeftButton);
        } else if (auto *c = qobject_cast<DatePickerDialog *>(&d)) {
            datePickerStarts << c->date();
            datePickerRanges << std::pair{c->calendar()->minimumDate(), c->calendar()->maximumDate()};
            if (dateAnswers.empty()) {
                ++pickersWithoutAnswer;
                QTest::mouseClick(c->cancelButton(), Qt::LeftButton);
                return;
            }
            const std::optional<QDate> a = dateAnswers.front();
            dateAnswers.pop_front();
            if (a)
                c->setDate(*a);
            QTest::mouseClick(a ? c->okButton() : c->cancelButton(), Qt::LeftButton);
        }
    }
};

// A QTime column value that stands for "none chosen".
inline std::optional<QTime> chosenTime(const QTime &t) { return t.isValid() ? std::optional<QTime>(t) : std::nullopt; }
inline std::optional<QDate> chosenDate(const QDate &d) { return d.isValid() ? std::optional<QDate>(d) : std::nullopt; }
