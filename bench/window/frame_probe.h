#pragma once
// Child side of the window benchmarks. Watches the paint events of the program's top-level
// window and tells the parent, over the descriptor named by PRESENTIA_BENCH_REPORT_FD, when
// a frame has reached the X server:
//   "first-frame <monotonic ns> <window id> <main thread CPU ns> <process CPU ns>"
//                                              the window's first painted frame
//   "content-frame <monotonic ns>"             the first frame painted with its content
//   "minimised <monotonic ns>"                 (with --minimise) after showMinimized()
// CLOCK_MONOTONIC is one clock for every process of the machine, so the parent subtracts
// its own spawn time from these stamps.
#include <QApplication>
#include <QByteArray>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <unistd.h>

namespace frameprobe {

inline long long monotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// CPU time of the calling thread, or of the whole process, since it started (the dynamic
// loader's work included): unlike wall time, hardly moved by other load on the machine.
inline long long cpuNs(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

inline void report(const std::string &line)
{
    const char *fd = std::getenv("PRESENTIA_BENCH_REPORT_FD");
    if (!fd)
        return;
    const std::string text = line + "\n";
    // One write of a short line into a pipe is atomic.
    const ssize_t written = ::write(std::atoi(fd), text.data(), text.size());
    (void)written;
}

// Waits until the X server has processed every request this process sent so far: X handles
// one client's requests in order, so the reply to a request sent last means the frame's
// image upload before it is done.
inline void roundTripToServer()
{
    auto *x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection())
        return;
    xcb_connection_t *c = x11->connection();
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

class FrameProbe : public QObject {
public:
    using ContentCheck = std::function<bool(QWidget *window)>;

    FrameProbe(ContentCheck hasContent, bool minimise) : _hasContent(std::move(hasContent)), _minimise(minimise)
    {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Paint || !watched->isWidgetType())
            return false;
        QWidget *window = static_cast<QWidget *>(watched)->window();
        if (window->windowType() != Qt::Window)
            return false;
        // The paint event comes before the painting; the backing store is flushed to X at the
        // end of the same repaint pass, so the report waits for the next loop iteration.
        if (!_firstSeen) {
            _firstSeen = true;
            QTimer::singleShot(0, this, [window = QPointer<QWidget>(window)] {
                roundTripToServer();
                const long long now = monotonicNs();
                report("first-frame " + std::to_string(now) + " " + std::to_string(window ? window->winId() : 0) + " "
                       + std::to_string(cpuNs(CLOCK_THREAD_CPUTIME_ID)) + " "
                       + std::to_string(cpuNs(CLOCK_PROCESS_CPUTIME_ID)));
            });
        }
        if (!_contentSeen && _hasContent(window)) {
            _contentSeen = true;
            qApp->removeEventFilter(this);
            QTimer::singleShot(0, this, [this, window = QPointer<QWidget>(window)] {
                roundTripToServer();
                report("content-frame " + std::to_string(monotonicNs()));
                if (_minimise && window) {
                    window->showMinimized();
                    roundTripToServer();
                    report("minimised " + std::to_string(monotonicNs()));
                }
            });
        }
        return false;
    }

private:
    ContentCheck _hasContent;
    bool _minimise;
    bool _firstSeen = false;
    bool _contentSeen = false;
};

inline bool wantsMinimise(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--minimise")
            return true;
    return false;
}

} // namespace frameprobe
