// The program's window against a bare Qt Widgets window of the same size and flags, both as
// child processes on a private Xvfb, in the same run:
//  - time from spawn to the first painted frame, and to the first frame with the program's
//    content (target: program/bare <= 1.3x);
//  - resident memory once the start has settled (target: program/bare <= 1.5x);
//  - CPU while minimised, as a share of one core (target: the program < 0.2 %), with the
//    bare window beside it.
// A second baseline, the bare window with a line of text and Qt's TLS loaded, shows how much
// of the difference any Qt client of an HTTPS service that draws text carries.
// Launches take turns between the children, so drifts of the machine touch all alike.
// Run: build/bench/bench_window [--launches=10] [--idle-seconds=60] [--settle-ms=2000] [--keep-logs]
//                                [--smaps-dir=DIR] [--compare=PATH]
// --smaps-dir keeps /proc/<pid>/smaps of each child's last launch as DIR/<child>.smaps, for
// bench/window/smaps_compare.py to set side by side.
// --compare=PATH adds a fourth child, a copy of another build's bench/window/window_child_app,
// taking its turns with the others, so two builds are set side by side in one run.
// (PRESENTIA_BENCH_IDLE_SECONDS sets the idle period too.)
#include "window/bench_rig.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

using namespace benchchild;
using Kind = Rig::Kind;

namespace {

constexpr int kFrameTimeoutMs = 30000;
constexpr int kIdleSettleMs = 3000;
constexpr int kIdleSampleMs = 500;

// "--name=value" from the command line, or empty.
QString textOption(int argc, char *argv[], const char *name)
{
    const QByteArray flag = QByteArray("--") + name + '=';
    for (int i = 1; i < argc; ++i)
        if (QByteArray(argv[i]).startsWith(flag))
            return QString::fromLocal8Bit(argv[i] + flag.size());
    return {};
}

const char *nameOf(Kind kind)
{
    switch (kind) {
    case Kind::program:
        return "program";
    case Kind::bare:
        return "bare";
    case Kind::textTls:
        return "text+tls";
    case Kind::compared:
        return "compared";
    }
    return "?";
}

struct StartFigures {
    std::vector<double> firstMs, contentMs, mainCpuMs, processCpuMs, rss, anon, file, shmem;
    std::map<QString, double> lastMappings;
    int failures = 0;
};

// One launch: spawn, wait for the frames, let the start settle, read the memory, stop.
bool measureStart(Rig &rig, Kind kind, int index, int settleMs, StartFigures &out, const QString &smapsDir)
{
    const QString name = QStringLiteral("%1-start-%2").arg(QString::fromLatin1(nameOf(kind))).arg(index);
    auto child = rig.launch(kind, false, name);
    if (!child)
        return false;
    const auto firstFields = child->waitFor("first-frame", kFrameTimeoutMs);
    const auto first = child->msSinceSpawn("first-frame", kFrameTimeoutMs);
    const auto content = child->msSinceSpawn("content-frame", kFrameTimeoutMs);
    if (!first || !content || !firstFields || firstFields->size() < 4) {
        std::fprintf(stderr, "%s: no frame reported (see its log with --keep-logs)\n", qPrintable(name));
        ++out.failures;
        return false;
    }
    pause(settleMs);
    const Memory m = memoryOf(child->pid());
    out.lastMappings = residentByMapping(child->pid());
    if (!smapsDir.isEmpty()) {
        const QString copy = smapsDir + QLatin1Char('/') + QString::fromLatin1(nameOf(kind)) + QStringLiteral(".smaps");
        // /proc files report no size, so QFile::copy would copy nothing.
        QFile from(QStringLiteral("/proc/%1/smaps").arg(child->pid())), to(copy);
        if (from.open(QIODevice::ReadOnly) && to.open(QIODevice::WriteOnly | QIODevice::Truncate))
            to.write(from.readAll());
    }
    child->stop();
    out.firstMs.push_back(*first);
    out.contentMs.push_back(*content);
    out.mainCpuMs.push_back(static_cast<double>(firstFields->at(2).toLongLong()) / 1e6);
    out.processCpuMs.push_back(static_cast<double>(firstFields->at(3).toLongLong()) / 1e6);
    out.rss.push_back(m.rss / 1024);
    out.anon.push_back(m.anon / 1024);
    out.file.push_back(m.file / 1024);
    out.shmem.push_back(m.shmem / 1024);
    std::printf("  %-8s #%-2d first frame %7.1f ms   content %7.1f ms   VmRSS %6.1f MiB\n", nameOf(kind), index, *first,
                *content, m.rss / 1024);
    std::fflush(stdout);
    return true;
}

struct Idle {
    std::unique_ptr<Child> child;
    std::unique_ptr<CpuMeter> meter;
    double ticks0 = 0, switches0 = 0;
    double cpuShare = 0, ticksShare = 0, wakeupsPerSecond = 0;
    double rss = 0;
    int threads = 0;
};

// Starts a child minimised and hands its window to the stand-in window manager.
bool startMinimised(Rig &rig, Kind kind, Idle &idle)
{
    idle.child = rig.launch(kind, true, QString::fromLatin1(nameOf(kind)) + QStringLiteral("-idle"));
    if (!idle.child)
        return false;
    const auto first = idle.child->waitFor("first-frame", kFrameTimeoutMs);
    if (!first || first->size() < 2 || !idle.child->waitFor("minimised", kFrameTimeoutMs)) {
        std::fprintf(stderr, "%s child: not minimised (see its log with --keep-logs)\n", nameOf(kind));
        return false;
    }
    return iconify(rig.display(), first->at(1).toUInt());
}

// The mappings whose resident size differs most between the two, largest first.
void printMemoryDifference(const std::map<QString, double> &program, const std::map<QString, double> &bare)
{
    std::map<QString, double> difference = program;
    for (const auto &[name, kb] : bare)
        difference[name] -= kb;
    std::vector<std::pair<double, QString>> sorted;
    for (const auto &[name, kb] : difference)
        sorted.emplace_back(kb, name);
    std::sort(sorted.begin(), sorted.end(), [](const auto &x, const auto &y) { return x.first > y.first; });
    std::printf("\nwhere the program's extra resident memory lies (last launch, KiB more than the bare window):\n");
    for (size_t i = 0; i < sorted.size() && i < 16 && sorted[i].first >= 100; ++i)
        std::printf("  %7.0f  %s\n", sorted[i].first, qPrintable(sorted[i].second));
}

void printRow(const char *label, double program, double bare, double textTls, const char *target)
{
    auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    std::printf("%-40s %9.2f %9.2f %7.2fx %9.2f %7.2fx   %s\n", label, program, bare, ratio(program, bare), textTls,
                ratio(program, textTls), target);
}

void printIdleRow(const char *label, int decimals, double program, double bare, double textTls)
{
    std::printf("%-40s %9.*f %9.*f %18.*f\n", label, decimals, program, decimals, bare, decimals, textTls);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int launches = option(argc, argv, "launches", "PRESENTIA_BENCH_LAUNCHES", 10);
    const int idleSeconds = option(argc, argv, "idle-seconds", "PRESENTIA_BENCH_IDLE_SECONDS", 60);
    const int settleMs = option(argc, argv, "settle-ms", "PRESENTIA_BENCH_SETTLE_MS", 2000);
    const QString smapsDir = textOption(argc, argv, "smaps-dir");
    if (!smapsDir.isEmpty())
        QDir().mkpath(smapsDir);

    Rig rig;
    if (!rig.start(argc, argv))
        return 1;

    const QString compared = textOption(argc, argv, "compare");
    std::vector<Kind> kinds{Kind::program, Kind::bare, Kind::textTls};
    if (!compared.isEmpty()) {
        rig.setComparedProgram(compared);
        kinds.push_back(Kind::compared);
        std::printf("compared with: %s\n", qPrintable(compared));
    }
    std::printf("Window start: %d launches each, taking turns, Xvfb %dx%d, not signed in, settle %d ms\n", launches,
                Rig::kScreenWidth, Rig::kScreenHeight, settleMs);
    // One launch of each first, unmeasured: the first store, key and login entry are made,
    // and the libraries come into the page cache, as on any start after the first.
    StartFigures warmUp;
    for (Kind kind : kinds)
        if (!measureStart(rig, kind, 0, settleMs, warmUp, smapsDir))
            return 1;
    std::map<Kind, StartFigures> figures;
    // Each turn starts with the next child, so none always has the same place in the turn (right
    // after another child's stop, for one).
    for (int i = 1; i <= launches; ++i)
        for (size_t k = 0; k < kinds.size(); ++k) {
            const Kind kind = kinds[(k + static_cast<size_t>(i)) % kinds.size()];
            measureStart(rig, kind, i, settleMs, figures[kind], smapsDir);
        }
    for (Kind kind : kinds)
        if (figures[kind].firstMs.empty())
            return 1;

    std::printf("\nIdle while minimised: the three children at once, %d s after a %d s settle\n", idleSeconds,
                kIdleSettleMs / 1000);
    std::map<Kind, Idle> idle;
    for (Kind kind : {Kind::program, Kind::bare, Kind::textTls})
        if (!startMinimised(rig, kind, idle[kind]))
            return 1;
    pause(kIdleSettleMs);
    for (auto &[kind, i] : idle) {
        i.meter = std::make_unique<CpuMeter>(i.child->pid());
        i.ticks0 = cpuSecondsOf(i.child->pid());
        i.switches0 = static_cast<double>(contextSwitchesOf(i.child->pid()));
    }
    const long long t0 = monotonicNs();
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&idle] {
        for (auto &entry : idle)
            entry.second.meter->sample();
    });
    sampler.start(kIdleSampleMs);
    pause(idleSeconds * 1000);
    sampler.stop();
    const double seconds = static_cast<double>(monotonicNs() - t0) / 1e9;
    for (auto &[kind, i] : idle) {
        const pid_t pid = i.child->pid();
        i.cpuShare = 100.0 * i.meter->sample() / seconds;
        i.ticksShare = 100.0 * (cpuSecondsOf(pid) - i.ticks0) / seconds;
        i.wakeupsPerSecond = (static_cast<double>(contextSwitchesOf(pid)) - i.switches0) / seconds;
        i.rss = memoryOf(pid).rss / 1024;
        i.threads = threadsOf(pid);
        i.child->stop();
    }

    const StartFigures &p = figures[Kind::program], &b = figures[Kind::bare], &t = figures[Kind::textTls];
    std::printf("\n%-40s %9s %9s %8s %9s %8s\n", "median of the launches", "program", "bare", "ratio", "text+tls",
                "ratio");
    printRow("spawn -> first frame (ms)", median(p.firstMs), median(b.firstMs), median(t.firstMs),
             "target <= 1.3x (bare)");
    printRow("spawn -> first frame with content (ms)", median(p.contentMs), median(b.contentMs), median(t.contentMs),
             "target <= 1.3x (bare)");
    printRow("  main thread's CPU until then (ms)", median(p.mainCpuMs), median(b.mainCpuMs), median(t.mainCpuMs),
             "less moved by the machine's load");
    printRow("  all threads' CPU until then (ms)", median(p.processCpuMs), median(b.processCpuMs),
             median(t.processCpuMs), "");
    printRow("VmRSS after start (MiB)", median(p.rss), median(b.rss), median(t.rss), "target <= 1.5x (bare)");
    printRow("  of it anonymous (MiB)", median(p.anon), median(b.anon), median(t.anon), "heap, stacks");
    printRow("  of it file-backed (MiB)", median(p.file), median(b.file), median(t.file), "code and data of libraries");
    printRow("  of it shared memory (MiB)", median(p.shmem), median(b.shmem), median(t.shmem), "window backing store");

    if (!compared.isEmpty()) {
        const StartFigures &c = figures[Kind::compared];
        std::printf("\n%-40s %9s %9s %8s %9s %8s\n", "the compared build, same launches", "compared", "bare", "ratio",
                    "program", "ratio");
        printRow("spawn -> first frame (ms)", median(c.firstMs), median(b.firstMs), median(p.firstMs),
                 "last ratio: compared/program");
        printRow("  main thread's CPU until then (ms)", median(c.mainCpuMs), median(b.mainCpuMs), median(p.mainCpuMs),
                 "");
        printRow("VmRSS after start (MiB)", median(c.rss), median(b.rss), median(p.rss), "");
        if (c.failures)
            std::printf("compared build's launches without a frame: %d\n", c.failures);
    }

    const Idle &ip = idle[Kind::program], &ib = idle[Kind::bare], &it = idle[Kind::textTls];
    std::printf("\n%-40s %9s %9s %18s\n", "while minimised", "program", "bare", "text+tls");
    printIdleRow("CPU (% of one core; target program < 0.2)", 4, ip.cpuShare, ib.cpuShare, it.cpuShare);
    printIdleRow("  the same from the kernel's tick counts", 3, ip.ticksShare, ib.ticksShare, it.ticksShare);
    printIdleRow("  wake-ups per second", 2, ip.wakeupsPerSecond, ib.wakeupsPerSecond, it.wakeupsPerSecond);
    printIdleRow("  threads", 0, ip.threads, ib.threads, it.threads);
    printIdleRow("  VmRSS (MiB)", 1, ip.rss, ib.rss, it.rss);
    std::printf("(over %.1f s; tick counts have a resolution of 1/%ld s)\n", seconds, sysconf(_SC_CLK_TCK));

    printMemoryDifference(p.lastMappings, b.lastMappings);
    if (rig.peer().count() > 0) {
        std::printf("\nrequests the program sent while not signed in:");
        for (const RecordedRequest &r : rig.peer().requests())
            std::printf(" %s %s", r.method.constData(), qPrintable(r.path));
        std::printf("\n");
    }
    if (p.failures || b.failures || t.failures)
        std::printf("launches without a frame: program %d, bare %d, text+tls %d\n", p.failures, b.failures, t.failures);
    return 0;
}
