// The late-arrival page, the one page with a live clock, against the attendance page and
// the settings page, each shown by the real program as a child process on a private Xvfb,
// all at the same time so drifts of the machine touch them alike. Over the measured period
// (default 60 s):
//  - CPU as a share of one core (target for the late page < 0.3 %);
//  - wake-ups per second of the main thread and of the whole process (target for the late
//    page: no more than one per second above the settings page; none while minimised);
//  - how long after each whole second the clock's new text is painted.
// The children are not signed in (so the activity monitor is not in the figures); the
// attendance page then has no list, but its pulse runs as it does for a person signed in.
// Run: build/bench/bench_late_page [--seconds=60] [--keep-logs]
// (PRESENTIA_BENCH_PAGE_SECONDS sets the period too.)
#include "window/bench_rig.h"

#include <QCoreApplication>

#include <cstdio>
#include <vector>

using namespace benchchild;

namespace {

constexpr int kStartTimeoutMs = 30000;
constexpr int kSettleMs = 3000;
constexpr int kSampleMs = 500;

struct Case {
    const char *label = "";
    int page = 0;
    bool minimise = false;
    bool watchClock = false;
    std::unique_ptr<Child> child;
    std::unique_ptr<CpuMeter> meter;
    double switches0 = 0, mainSwitches0 = 0;
    double cpuShare = 0, wakeups = 0, mainWakeups = 0;
};

// Context switches of the main thread alone: the event loop's wake-ups.
long long mainThreadSwitchesOf(pid_t pid)
{
    QFile f(QStringLiteral("/proc/%1/task/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    long long total = 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("voluntary_ctxt_switches:") || line.startsWith("nonvoluntary_ctxt_switches:"))
            total += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
    return total;
}

bool launch(Rig &rig, Case &c, int watchSeconds)
{
    QStringList args{QStringLiteral("--page=%1").arg(c.page)};
    if (c.minimise)
        args << QStringLiteral("--minimise");
    if (c.watchClock)
        args << QStringLiteral("--watch-clock=%1").arg(watchSeconds);
    c.child = std::make_unique<Child>();
    const QString log = rig.path("logs")
                        + QStringLiteral("/%1.log").arg(QString::fromLatin1(c.label).replace(' ', '-'));
    // One program runs per data folder: the four pages run side by side, each in its own.
    auto environment = rig.environment();
    const QString data = rig.path("data") + QStringLiteral("/page-") + QString::fromLatin1(c.label).replace(' ', '-');
    environment["PRESENTIA_DATA_DIR"] = data.toStdString();
    if (!c.child->start(QString::fromLatin1(PRESENTIA_BENCH_PAGE_CHILD), args, environment, log)) {
        std::fprintf(stderr, "%s\n", qPrintable(c.child->error()));
        return false;
    }
    const auto first = c.child->waitFor("first-frame", kStartTimeoutMs);
    if (!first || first->size() < 2 || !c.child->waitFor("content-frame", kStartTimeoutMs)
        || (c.minimise && !c.child->waitFor("minimised", kStartTimeoutMs))) {
        std::fprintf(stderr, "%s: the page did not show (see its log with --keep-logs)\n", c.label);
        return false;
    }
    return !c.minimise || iconify(rig.display(), first->at(1).toUInt());
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int seconds = option(argc, argv, "seconds", "PRESENTIA_BENCH_PAGE_SECONDS", 60);

    Rig rig;
    if (!rig.start(argc, argv))
        return 1;
    rig.peer().script("POST", QStringLiteral("/api/get-application"),
                      Scripted::json(200, Json{{"url", nullptr}, {"active", false}}));

    std::vector<Case> cases(4);
    cases[0].label = "late page", cases[0].page = 3, cases[0].watchClock = true;
    cases[1].label = "late page, minimised", cases[1].page = 3, cases[1].minimise = true;
    cases[2].label = "attendance page", cases[2].page = 0;
    cases[3].label = "settings page", cases[3].page = 5;
    // The clock is watched from the start of the period to its end.
    const int watchSeconds = seconds + kSettleMs / 1000 + 1;
    for (Case &c : cases)
        if (!launch(rig, c, watchSeconds))
            return 1;
    pause(kSettleMs);

    for (Case &c : cases) {
        c.meter = std::make_unique<CpuMeter>(c.child->pid());
        c.switches0 = static_cast<double>(contextSwitchesOf(c.child->pid()));
        c.mainSwitches0 = static_cast<double>(mainThreadSwitchesOf(c.child->pid()));
    }
    const long long t0 = monotonicNs();
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&cases] {
        for (Case &c : cases)
            c.meter->sample();
    });
    sampler.start(kSampleMs);
    pause(seconds * 1000);
    sampler.stop();
    const double span = static_cast<double>(monotonicNs() - t0) / 1e9;
    for (Case &c : cases) {
        const pid_t pid = c.child->pid();
        c.cpuShare = 100.0 * c.meter->sample() / span;
        c.wakeups = (static_cast<double>(contextSwitchesOf(pid)) - c.switches0) / span;
        c.mainWakeups = (static_cast<double>(mainThreadSwitchesOf(pid)) - c.mainSwitches0) / span;
    }
    const auto clock = cases.front().child->waitFor("clock", 10000);
    for (Case &c : cases)
        c.child->stop();

    std::printf("Desktop pages at rest, not signed in, Xvfb %dx%d, %.1f s after a %d s settle\n\n", Rig::kScreenWidth,
                Rig::kScreenHeight, span, kSettleMs / 1000);
    std::printf("%-24s %14s %20s %22s\n", "", "CPU (% core)", "wake-ups/s (main)", "wake-ups/s (process)");
    for (const Case &c : cases)
        std::printf("%-24s %14.4f %20.2f %22.2f\n", c.label, c.cpuShare, c.mainWakeups, c.wakeups);
    const Case &late = cases[0], &minimised = cases[1], &settings = cases[3];
    std::printf("\nlate page: CPU %.4f %% of one core (target < 0.3 %%)\n", late.cpuShare);
    if (!clock || clock->size() != 4) {
        std::printf("the late page reported no clock figures (see its log with --keep-logs)\n");
        return 1;
    }
    const double repaints = clock->at(0).toDouble();
    const double perSecond = repaints / watchSeconds;
    const double extra = late.mainWakeups - settings.mainWakeups;
    std::printf("late page: the clock's text changed %.0f times in %d s: %.2f per second (target 1)\n", repaints,
                watchSeconds, perSecond);
    std::printf("late page: %.2f main-thread wake-ups/s above the settings page, %.2f per clock change (its tick and\n"
                "           the repaint's exchanges with the X server)\n",
                extra, perSecond > 0 ? extra / perSecond : 0.0);
    std::printf("late page minimised: %.2f main-thread wake-ups/s above the settings page (target 0)\n",
                minimised.mainWakeups - settings.mainWakeups);
    std::printf("clock repaints after the whole second: median %.2f ms, 90th percentile %.2f ms, most %.2f ms\n",
                clock->at(1).toDouble() / 1000, clock->at(2).toDouble() / 1000, clock->at(3).toDouble() / 1000);
    return 0;
}
