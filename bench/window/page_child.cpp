// The program itself (runProgram, as app/main.cpp runs it) showing one desktop page,
// "--page=N" (the index of the frame's menu), for the page benchmark. It is not signed in:
// once the frame's start work has moved to the settings page, the child moves to page N, so
// the activity monitor stays out of the figures. With "--minimise" the window is minimised
// once the page is on screen; with "--watch-clock=S" the live clock's repaints are timed
// against the whole second for S seconds and reported as
//   "clock <repaints> <median us> <90th percentile us> <max us>".
#include "frame_probe.h"

#include "Providers/provider_container.h"
#include "Support/clock.h"
#include "Ui/ReusableWidgets/live_clock.h"
#include "adaptive_scaffold.h"
#include "gui/root_window.h"
#include "gui/startup.h"

#include <QStackedWidget>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

int intOption(int argc, char *argv[], const std::string &name, int fallback)
{
    const std::string flag = "--" + name + "=";
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]).rfind(flag, 0) == 0)
            return std::atoi(argv[i] + flag.size());
    return fallback;
}

AdaptiveScaffoldPage *frameOf(QWidget *window)
{
    return window ? window->findChild<AdaptiveScaffoldPage *>() : nullptr;
}

// Times each repaint of the clock that shows a new text, in microseconds after the whole
// second of the program's clock.
class ClockWatch : public QObject {
public:
    ClockWatch(LiveClock *clock, int seconds) : _clock(clock)
    {
        clock->installEventFilter(this);
        QTimer::singleShot(seconds * 1000, this, [this] { reportFigures(); });
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == _clock && event->type() == QEvent::Paint && _clock->text() != _lastText) {
            _lastText = _clock->text();
            const long long us = Clock::now().microsSinceEpoch() % 1000000;
            if (_seenFirst)
                _lateness.push_back(us);
            _seenFirst = true; // the first paint is the page's, not a tick's
        }
        return false;
    }

private:
    void reportFigures()
    {
        _clock->removeEventFilter(this);
        std::sort(_lateness.begin(), _lateness.end());
        const auto at = [this](double q) {
            return _lateness.empty() ? 0LL
                                     : _lateness[static_cast<size_t>(q * static_cast<double>(_lateness.size() - 1))];
        };
        frameprobe::report("clock " + std::to_string(_lateness.size()) + " " + std::to_string(at(0.5)) + " "
                           + std::to_string(at(0.9)) + " " + std::to_string(_lateness.empty() ? 0 : _lateness.back()));
    }

    QPointer<LiveClock> _clock;
    QString _lastText;
    bool _seenFirst = false;
    std::vector<long long> _lateness;
};

} // namespace

int main(int argc, char *argv[])
{
    const int page = intOption(argc, argv, "page", 3);
    const int watchSeconds = intOption(argc, argv, "watch-clock", 0);
    std::unique_ptr<frameprobe::FrameProbe> probe;
    std::unique_ptr<ClockWatch> watch;
    QTimer mover;
    return runProgram(argc, argv, [&](Startup &startup) {
        // Waits for the start work's move to the settings page, then moves on to the page.
        mover.setInterval(50);
        QObject::connect(&mover, &QTimer::timeout, [&startup, &mover, page] {
            ProviderContainer *container = startup.container();
            if (!container || !frameOf(startup.window()) || container->indexP().state() != 5)
                return;
            mover.stop();
            container->indexP().setState(page);
        });
        mover.start();
        probe = std::make_unique<frameprobe::FrameProbe>(
            [&startup, &watch, page, watchSeconds](QWidget *window) {
                AdaptiveScaffoldPage *frame = frameOf(window);
                if (window != startup.window() || !frame || !frame->currentPage()
                    || frame->currentPage()->objectName() != QStringLiteral("page%1").arg(page))
                    return false;
                if (watchSeconds > 0 && !watch)
                    if (auto *clock = frame->currentPage()->findChild<LiveClock *>())
                        watch = std::make_unique<ClockWatch>(clock, watchSeconds);
                return true;
            },
            frameprobe::wantsMinimise(argc, argv));
    });
}
