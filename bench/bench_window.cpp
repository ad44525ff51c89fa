// The program's window against a bare Qt Widgets window of the same size and flags, both as
// child processes on a private Xvfb, in the same run:
//  - time from spawn to the first painted frame, and to the first frame with the program's
//    content (target: program/bare <= 1.5x);
//  - resident memory once the start has settled (target: program/bare <= 1.5x);
//  - CPU while minimised, as a share of one core (target: the program < 0.2 %), with the
//    bare window beside it.
// Launches alternate between the two, so drifts of the machine touch both alike.
// Run: build/bench/bench_window [--launches=10] [--idle-seconds=60] [--settle-ms=2000] [--keep-logs]
// (PRESENTIA_BENCH_IDLE_SECONDS sets the idle period too.)
#include "window/bench_rig.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

using namespace benchchild;

namespace {

constexpr int kFrameTimeoutMs = 30000;

struct StartFigures {
    std::vector<double> firstMs, contentMs, rss, anon, file, shmem;
    std::map<QString, double> lastMappings;
    int failures = 0;
};

// One launch: spawn, wait for the frames, let the start settle, read the memory, stop.
bool measureStart(Rig &rig, bool app, int index, int settleMs, StartFigures &out)
{
    const QString name = QStringLiteral("%1-start-%2").arg(app ? QStringLiteral("program") : QStringLiteral("bare")).arg(index);
    auto child = rig.launch(app, false, name);
    if (!child)
        return false;
    const auto first = child->msSinceSpawn("first-frame", kFrameTimeoutMs);
    const auto content = child->msSinceSpawn("content-frame", kFrameTimeoutMs);
    if (!first || !content) {
        std::fprintf(stderr, "%s: no frame reported (see its log)\n", qPrintable(name));
        ++out.failures;
        return false;
    }
    pause(settleMs);
    const Memory m = memoryOf(child->pid());
    out.lastMappings = residentByMapping(child->pid());
    child->stop();
    out.firstMs.push_back(*first);
    out.contentMs.push_back(*content);
    out.rss.push_back(m.rss / 1024);
    out.anon.push_back(m.anon / 1024);
    out.file.push_back(m.file / 1024);
    out.shmem.push_back(m.shmem / 1024);
    std::printf("  %-8s #%-2d first frame %7.1f ms   content %7.1f ms   VmRSS %6.1f MiB\n", app ? "program" : "bare", index,
                *first, *content, m.rss / 1024);
    std::fflush(stdout);
    return true;
}

struct Idle {
    std::unique_ptr<Child> child;
    double cpu0 = 0, switches0 = 0;
    double cpuShare = 0, wakeupsPerSecond = 0;
    double rss = 0;
    int threads = 0;
};

// Starts a child minimised and hands its window to the stand-in window manager.
bool startMinimised(Rig &rig, bool app, Idle &idle)
{
    idle.child = rig.launch(app, true, app ? QStringLiteral("program-idle") : QStringLiteral("bare-idle"));
    if (!idle.child)
        return false;
    const auto first = idle.child->waitFor("first-frame", kFrameTimeoutMs);
    if (!first || first->size() < 2 || !idle.child->waitFor("minimised", kFrameTimeoutMs)) {
        std::fprintf(stderr, "%s child: not minimised (see its log)\n", app ? "program" : "bare");
        return false;
    }
    return iconify(rig.display(), first->at(1).toUInt());
}

// The mappings whose resident size differs most between the two, largest first.
void printMemoryDifference(const std::map<QString, double> &program, const std::map<QString, double> &bare)
{
    std::vector<std::pair<double, QString>> differences;
    std::map<QString, double> all = program;
    for (const auto &[name, kb] : bare)
        all.emplace(name, 0);
    for (const auto &entry : all) {
        const QString &name = entry.first;
        const auto p = program.find(name), b = bare.find(name);
        const double d = (p != program.end() ? p->second : 0) - (b != bare.end() ? b->second : 0);
        differences.emplace_back(d, name);
    }
    std::sort(differences.begin(), differences.end(), [](const auto &x, const auto &y) { return x.first > y.first; });
    std::printf("\nwhere the program's extra resident memory lies (last launch, KiB more than the bare window):\n");
    for (size_t i = 0; i < differences.size() && i < 16 && differences[i].first >= 100; ++i)
        std::printf("  %7.0f  %s\n", differences[i].first, qPrintable(differences[i].second));
}

void printRow(const char *label, double program, double bare, const char *target)
{
    std::printf("%-40s %10.2f %10.2f %8.2fx   (%s)\n", label, program, bare, bare > 0 ? program / bare : 0.0, target);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int launches = option(argc, argv, "launches", "PRESENTIA_BENCH_LAUNCHES", 10);
    const int idleSeconds = option(argc, argv, "idle-seconds", "PRESENTIA_BENCH_IDLE_SECONDS", 60);
    const int settleMs = option(argc, argv, "settle-ms", "PRESENTIA_BENCH_SETTLE_MS", 2000);
    bool keepLogs = false;
    for (int i = 1; i < argc; ++i)
        keepLogs = keepLogs || std::strcmp(argv[i], "--keep-logs") == 0;

    Rig rig;
    if (!rig.start())
        return 1;
    if (keepLogs) {
        rig.keep();
        std::printf("children's logs: %s\n", qPrintable(rig.path("logs")));
    }

    std::printf("Window start: %d launches each, alternating, Xvfb %dx%d, not signed in, settle %d ms\n", launches,
                Rig::kScreenWidth, Rig::kScreenHeight, settleMs);
    // One launch of each first, unmeasured: the first store, key and login entry are made,
    // and the libraries come into the page cache, as on any start after the first.
    StartFigures warmUp;
    if (!measureStart(rig, true, 0, settleMs, warmUp) || !measureStart(rig, false, 0, settleMs, warmUp))
        return 1;
    StartFigures program, bare;
    for (int i = 1; i <= launches; ++i) {
        measureStart(rig, true, i, settleMs, program);
        measureStart(rig, false, i, settleMs, bare);
    }
    if (program.firstMs.empty() || bare.firstMs.empty())
        return 1;

    std::printf("\nIdle while minimised: both children at once, %d s after a 3 s settle\n", idleSeconds);
    Idle idleProgram, idleBare;
    if (!startMinimised(rig, true, idleProgram) || !startMinimised(rig, false, idleBare))
        return 1;
    pause(3000);
    for (Idle *idle : {&idleProgram, &idleBare}) {
        idle->cpu0 = cpuSecondsOf(idle->child->pid());
        idle->switches0 = static_cast<double>(contextSwitchesOf(idle->child->pid()));
    }
    const long long t0 = monotonicNs();
    pause(idleSeconds * 1000);
    const double seconds = static_cast<double>(monotonicNs() - t0) / 1e9;
    for (Idle *idle : {&idleProgram, &idleBare}) {
        const pid_t pid = idle->child->pid();
        idle->cpuShare = 100.0 * (cpuSecondsOf(pid) - idle->cpu0) / seconds;
        idle->wakeupsPerSecond = (static_cast<double>(contextSwitchesOf(pid)) - idle->switches0) / seconds;
        idle->rss = memoryOf(pid).rss / 1024;
        idle->threads = threadsOf(pid);
        idle->child->stop();
    }

    std::printf("\n%-40s %10s %10s %9s\n", "median of the launches", "program", "bare", "ratio");
    printRow("spawn -> first frame (ms)", median(program.firstMs), median(bare.firstMs), "target <= 1.5x");
    printRow("spawn -> first frame with content (ms)", median(program.contentMs), median(bare.contentMs), "target <= 1.5x");
    printRow("VmRSS after start (MiB)", median(program.rss), median(bare.rss), "target <= 1.5x");
    printRow("  of it anonymous (MiB)", median(program.anon), median(bare.anon), "heap, stacks");
    printRow("  of it file-backed (MiB)", median(program.file), median(bare.file), "code and data of the libraries");
    printRow("  of it shared memory (MiB)", median(program.shmem), median(bare.shmem), "window backing store");
    std::printf("%-40s %10.3f %10.3f %9s   (target: program < 0.2 %%)\n", "CPU while minimised (% of one core)",
                idleProgram.cpuShare, idleBare.cpuShare, "");
    std::printf("%-40s %10.2f %10.2f\n", "  wake-ups per second while minimised", idleProgram.wakeupsPerSecond,
                idleBare.wakeupsPerSecond);
    std::printf("%-40s %10d %10d\n", "  threads while minimised", idleProgram.threads, idleBare.threads);
    std::printf("%-40s %10.1f %10.1f\n", "  VmRSS while minimised (MiB)", idleProgram.rss, idleBare.rss);
    printMemoryDifference(program.lastMappings, bare.lastMappings);
    std::printf("\n(idle period %.1f s; CPU times have the kernel's 1/%ld s resolution)\n", seconds, sysconf(_SC_CLK_TCK));
    if (rig.peer().count() > 0) {
        std::printf("requests the program sent while not signed in:");
        for (const RecordedRequest &r : rig.peer().requests())
            std::printf(" %s %s", r.method.constData(), qPrintable(r.path));
        std::printf("\n");
    }
    if (program.failures || bare.failures)
        std::printf("launches without a frame: program %d, bare %d\n", program.failures, bare.failures);
    return 0;
}
