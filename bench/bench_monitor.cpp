// The activity monitor of the real program at rest: the program signed in (a session in its
// store before it starts), its window minimised, on a private Xvfb, against a scripted HTTPS
// tracking service in this process that answers every tracking path and asks for a
// screenshot every minute. Over the measured period (default 60 s):
//  - CPU as a share of one core (target < 0.2 %), and the same without the seconds around
//    each screenshot capture and upload;
//  - what the service received: statuses (about 2 a minute) and screenshots.
// The period starts a few seconds after the first screenshot arrived, so with a period of a
// minute or more the next one falls inside it.
// Run: build/bench/bench_monitor [--seconds=60] [--keep-logs]
// (PRESENTIA_BENCH_MONITOR_SECONDS sets the period too.)
#include "window/bench_rig.h"

#include "Models/User/user_model.h"
#include "StorageService/hive_service.h"
#include "support/wait_for.h"

#include <QCoreApplication>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <vector>

using namespace benchchild;

namespace {

constexpr int kStartTimeoutMs = 30000;
constexpr int kFirstShotTimeoutMs = 60000;
constexpr int kSettleMs = 3000;
constexpr int kSampleMs = 500;
// CPU this close to a screenshot's arrival counts as the screenshot's.
constexpr double kShotBeforeS = 2.0;
constexpr double kShotAfterS = 1.5;

const char *const kTrackingPaths[] = {"/api/app/screenshot", "/api/app/screen-on", "/api/app/screen-off",
                                      "/api/app/get-active-status", "/api/app/set-user-app-version"};
const QString kScreenshotPath = QStringLiteral("/api/app/screenshot");
const QString kStatusPath = QStringLiteral("/api/app/get-active-status");

struct Arrival {
    double at; // seconds on the monotonic clock
    QString path;
};

struct Sample {
    double at;
    double cpu;
};

double nowSeconds() { return static_cast<double>(monotonicNs()) / 1e9; }

// The session the program restores at start, written through the program's own store into
// the data folder the child will open.
bool storeSession(const QString &dataDir)
{
    const UserModel session{"tok-bench", User{Number(qint64(7)), "ann@example.com", "Ann", "Bob"}};
    try {
        HiveService store(dataDir);
        waitForTask(store.init());
        store.set("userData", Json(session.toJson().dump()));
        return true;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "cannot write the session into the store: %s\n", e.what());
        return false;
    }
}

int countIn(const std::vector<Arrival> &arrivals, const QString &path, double from, double to)
{
    int n = 0;
    for (const Arrival &a : arrivals)
        n += (a.path == path && a.at >= from && a.at <= to) ? 1 : 0;
    return n;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int seconds = option(argc, argv, "seconds", "PRESENTIA_BENCH_MONITOR_SECONDS", 60);

    Rig rig;
    if (!rig.start(argc, argv))
        return 1;

    HttpsPeer &peer = rig.peer();
    for (const char *path : kTrackingPaths)
        peer.script("POST", QString::fromLatin1(path), Scripted::json(200, Json{{"status", true}}));
    peer.script("POST", QStringLiteral("/api/app/get-frequency"), Scripted::json(200, Json{{"frequency", 1}}));
    // The attendance page of a signed-in start asks for the month: none yet.
    peer.script("POST", QStringLiteral("/api/user-attendance"), Scripted::json(200, Json{{"data", Json::array()}}));
    std::vector<Arrival> arrivals;
    QObject::connect(&peer, &HttpsPeer::requestArrived, &peer, [&] {
        arrivals.push_back({nowSeconds(), peer.last().path});
    });

    // This process meets the same credential store as the child: the private bus, none on it.
    qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray::fromStdString(rig.busAddress()));
    if (!storeSession(rig.dataDir()))
        return 1;

    const double spawnedAt = nowSeconds();
    auto child = rig.launch(Rig::Kind::program, true, QStringLiteral("program-monitor"));
    if (!child)
        return 1;
    const auto first = child->waitFor("first-frame", kStartTimeoutMs);
    if (!first || first->size() < 2 || !child->waitFor("minimised", kStartTimeoutMs)) {
        std::fprintf(stderr, "the program did not show and minimise its window (see its log with --keep-logs)\n");
        return 1;
    }
    iconify(rig.display(), first->at(1).toUInt());

    const double shotWaitEnd = nowSeconds() + kFirstShotTimeoutMs / 1000.0;
    while (countIn(arrivals, kScreenshotPath, 0, 1e18) == 0 && nowSeconds() < shotWaitEnd)
        pause(100);
    const bool firstShot = countIn(arrivals, kScreenshotPath, 0, 1e18) > 0;
    if (!firstShot)
        std::printf("no screenshot arrived within %d s of the start\n", kFirstShotTimeoutMs / 1000);
    pause(kSettleMs);

    const pid_t pid = child->pid();
    CpuMeter meter(pid);
    const double ticks0 = cpuSecondsOf(pid);
    std::vector<Sample> samples{{nowSeconds(), 0}};
    const double switches0 = static_cast<double>(contextSwitchesOf(pid));
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] { samples.push_back({nowSeconds(), meter.sample()}); });
    sampler.start(kSampleMs);
    pause(seconds * 1000);
    sampler.stop();
    samples.push_back({nowSeconds(), meter.sample()});
    const double ticksCpu = cpuSecondsOf(pid) - ticks0;
    const double switches = static_cast<double>(contextSwitchesOf(pid)) - switches0;
    const Memory memory = memoryOf(pid);
    const int threads = threadsOf(pid);
    child->stop();

    const double from = samples.front().at, to = samples.back().at, span = to - from;
    const double cpu = samples.back().cpu - samples.front().cpu;

    // Split the period into the intervals near a screenshot and the rest.
    std::vector<double> shots;
    for (const Arrival &a : arrivals)
        if (a.path == kScreenshotPath && a.at >= from && a.at <= to)
            shots.push_back(a.at);
    double nearCpu = 0, nearTime = 0;
    for (size_t i = 1; i < samples.size(); ++i) {
        const double a = samples[i - 1].at, b = samples[i].at;
        bool near = false;
        for (double s : shots)
            near = near || (b >= s - kShotBeforeS && a <= s + kShotAfterS);
        if (near) {
            nearCpu += samples[i].cpu - samples[i - 1].cpu;
            nearTime += b - a;
        }
    }
    const double restShare = span > nearTime ? 100.0 * (cpu - nearCpu) / (span - nearTime) : 0;
    const double restRate = span > nearTime ? (cpu - nearCpu) / (span - nearTime) : 0;

    std::printf("Activity monitor at rest: signed in, window minimised, Xvfb %dx%d, screenshot every minute\n",
                Rig::kScreenWidth, Rig::kScreenHeight);
    std::printf("measured period %.1f s, from %.1f s after the program was started\n\n", span, from - spawnedAt);
    std::printf("%-52s %8.3f %%   (target < 0.2 %%)\n", "CPU, share of one core (all threads, kernel ticks)",
                100.0 * ticksCpu / span);
    std::printf("%-52s %8.4f %%\n", "  the same from per-thread scheduler times", 100.0 * cpu / span);
    if (!shots.empty()) {
        std::printf("%-52s %8.4f %%   (%.1f s of %.1f s left out)\n", "CPU without the seconds around the screenshots",
                    restShare, nearTime, span);
        std::printf("%-52s %8.0f ms\n", "CPU of one screenshot (capture, JPEG, upload)",
                    1000.0 * (nearCpu - restRate * nearTime) / static_cast<double>(shots.size()));
    } else {
        std::printf("no screenshot fell in the period (it needs 60 s or more)\n");
    }
    std::printf("%-52s %8.2f\n", "wake-ups per second", switches / span);
    std::printf("%-52s %8d\n", "threads at the end", threads);
    std::printf("%-52s %8.1f MiB\n", "VmRSS at the end", memory.rss / 1024);
    std::printf("(scheduler times are exact but miss threads that live less than %d ms; the split\n"
                " around the screenshots uses them)\n\n",
                kSampleMs);

    std::printf("requests the service received          in the period   since the start\n");
    QStringList paths;
    for (const Arrival &a : arrivals)
        if (!paths.contains(a.path))
            paths << a.path;
    for (const QString &path : paths)
        std::printf("  %-36s %13d %17d\n", qPrintable(path), countIn(arrivals, path, from, to),
                    countIn(arrivals, path, 0, 1e18));
    std::printf("statuses in the period: %d (one every 30 s: %d expected)\n", countIn(arrivals, kStatusPath, from, to),
                static_cast<int>(std::lround(span / 30)));
    return firstShot ? 0 : 1;
}
