#pragma once
// Runs the registered benchmarks, then prints each named pair as a ratio measured in the
// same run, so figures compare across machines.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> nsPerIteration;
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const auto &r : runs)
            nsPerIteration[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

// pairs: {label, numerator benchmark, denominator benchmark, target text}
struct Ratio {
    std::string label, numerator, denominator, target;
};

inline int runWithRatios(int argc, char **argv, const std::vector<Ratio> &ratios)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    for (const auto &r : ratios) {
        const auto n = reporter.nsPerIteration.find(r.numerator), d = reporter.nsPerIteration.find(r.denominator);
        if (n == reporter.nsPerIteration.end() || d == reporter.nsPerIteration.end() || d->second <= 0)
            continue;
        std::printf("%-40s %8.2fx   (%s)\n", r.label.c_str(), n->second / d->second, r.target.c_str());
    }
    benchmark::Shutdown();
    return 0;
}
