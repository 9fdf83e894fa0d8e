#pragma once
// A benchmark main that, after the usual console report, prints the ratio of each pair of
// benchmarks it is given (ours over the floor or peer), so every run shows the comparison.
// A pair whose ratio is above its goal makes the program fail, so `make bench` reports it; in
// brief mode (Brief.h) only a benchmark that failed does.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/Brief.h"

namespace fwbench {

struct RatioPair {
    std::string ours;
    std::string reference;
    double goal; // ours / reference must stay at or below this
    // Compare wall-clock times instead of CPU times: for a reference that runs in a child
    // process (whose CPU time this process does not see); both benchmarks should UseRealTime().
    bool realTime = false;
    // Also print ours minus the reference, in milliseconds: against a floor that does all that
    // ours does around its own work, that is ours' own time, whose growth shows whatever the
    // floor's time does.
    bool showDifference = false;
};

class RecordingReporter : public benchmark::ConsoleReporter {
public:
    // With --benchmark_repetitions the median of the repetitions stands for a benchmark;
    // otherwise its one run does.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs) {
            if (r.error_occurred) {
                failed.insert(r.run_name.str());
                continue;
            }
            const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
            const bool single = r.run_type == Run::RT_Iteration && r.iterations > 0;
            if (!median && !single)
                continue;
            const std::string name = r.run_name.str();
            if (single && medianSeen.count(name))
                continue;
            if (median)
                medianSeen.insert(name);
            timeNs[name] = r.GetAdjustedCPUTime();
            realNs[name] = r.GetAdjustedRealTime();
            unitMultiplier[name] = benchmark::GetTimeUnitMultiplier(r.time_unit);
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> timeNs;
    std::map<std::string, double> realNs;
    // Per second, in the unit each benchmark reports its times in.
    std::map<std::string, double> unitMultiplier;
    std::set<std::string> medianSeen;
    std::set<std::string> failed; // benchmarks that stopped with an error
};

struct RunOptions {
    // Repetitions run by default, in random interleaved order, for pairs whose timings are
    // noisy: each side then has this many samples, spread over the same span of time, and
    // the median of each side stands for it. 0 runs each benchmark once. The command line's
    // own --benchmark_repetitions wins.
    int repetitions = 0;
};

// The command line with the default repetitions added, unless it sets its own (brief mode then
// makes it one of each).
inline std::vector<std::string> argumentsWith(int argc, char** argv, const RunOptions& options) {
    std::vector<std::string> args(argv, argv + argc);
    bool ownRepetitions = false;
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]).starts_with("--benchmark_repetitions"))
            ownRepetitions = true;
    if (options.repetitions > 0 && !ownRepetitions) {
        args.push_back("--benchmark_repetitions=" + std::to_string(options.repetitions));
        args.push_back("--benchmark_enable_random_interleaving=true");
    }
    return benchmarkArguments(std::move(args));
}

inline int runWithRatios(int argc, char** argv, const std::vector<RatioPair>& pairs,
                         const RunOptions& options = {}) {
    std::vector<std::string> args = argumentsWith(argc, argv, options);
    std::vector<char*> pointers;
    for (auto& a : args)
        pointers.push_back(a.data());
    pointers.push_back(nullptr);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, pointers.data());
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n%-50s %-40s %8s %6s\n", "ours", "reference", "ratio", "goal");
    // A pair whose benchmarks did not both run to the end (an error, or a filter that left one
    // out) has no ratio; an error makes the program fail, so `make bench` reports it, as does
    // a goal not met outside brief mode.
    int status = reporter.failed.empty() ? 0 : 1;
    for (const auto& p : pairs) {
        const auto& times = p.realTime ? reporter.realNs : reporter.timeNs;
        auto a = times.find(p.ours), b = times.find(p.reference);
        if (a == times.end() || b == times.end() || b->second <= 0) {
            if (reporter.failed.count(p.ours) || reporter.failed.count(p.reference))
                std::printf("%-50s %-40s %8s %6.2f FAILED\n", p.ours.c_str(), p.reference.c_str(), "-", p.goal);
            continue;
        }
        double ratio = a->second / b->second;
        std::string difference;
        if (p.showDifference) {
            const double ms = (a->second / reporter.unitMultiplier[p.ours] -
                               b->second / reporter.unitMultiplier[p.reference]) *
                              1e3;
            char text[64];
            std::snprintf(text, sizeof text, " (own time %.1f ms)", ms);
            difference = text;
        }
        const bool met = ratio <= p.goal;
        std::printf("%-50s %-40s %8.2f %6.2f %s%s\n", p.ours.c_str(), p.reference.c_str(), ratio, p.goal,
                    brief() ? "(brief run: not judged)" : met ? "met" : "NOT MET", difference.c_str());
        if (!met && !brief())
            status = 1;
    }
    benchmark::Shutdown();
    return status;
}

} // namespace fwbench
