#pragma once
// Two sides of a comparison timed in pairs, for work whose medians, taken over separate runs
// of each side, drift apart on a shared machine: a pair is one sample of each side, right
// after the other (which goes first alternates), each timed on this thread's CPU clock, so both
// halves of a pair meet the same load. The median of the pairs' ratios is the figure.
//
// A benchmark runs one pair per iteration (with manual time and a fixed number of iterations);
// the program's main prints the ratio against its goal once the benchmarks have run.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace fwbench {

inline double threadCPUSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// One sample of a side: its CPU seconds, or nothing when its work failed.
using Sample = std::function<std::optional<double>()>;

// The CPU seconds `work` takes on this thread, or nothing when it answered false.
inline std::optional<double> timed(const std::function<bool()>& work) {
    const double start = threadCPUSeconds();
    const bool done = work();
    const double seconds = threadCPUSeconds() - start;
    if (!done)
        return std::nullopt;
    return seconds;
}

class PairedSamples {
public:
    // Runs one pair per iteration of `state`; stops the benchmark with an error when a side
    // fails. The medians of each side and of the ratios are set as its counters.
    void run(benchmark::State& state, const Sample& ours, const Sample& reference) {
        bool oursFirst = true;
        for (auto _ : state) {
            std::optional<double> a, b;
            if (oursFirst) {
                a = ours();
                b = reference();
            } else {
                b = reference();
                a = ours();
            }
            oursFirst = !oursFirst;
            if (!a || !b || *b <= 0) {
                state.SkipWithError("a sample failed");
                failed_ = true;
                return;
            }
            ours_.push_back(*a);
            references_.push_back(*b);
            ratios_.push_back(*a / *b);
            state.SetIterationTime(*a + *b);
        }
        state.counters["ours_ms"] = median(ours_) * 1e3;
        state.counters["reference_ms"] = median(references_) * 1e3;
        state.counters["ratio"] = median(ratios_);
    }

    // Prints the ratio line and answers the program's status: 1 when a sample failed or the
    // goal is missed, 0 when the goal is met or the benchmark was filtered out.
    int report(const char* ours, const char* reference, double goal) const {
        if (failed_) {
            std::printf("\n%s against %s: a sample failed\n", ours, reference);
            return 1;
        }
        if (ratios_.empty())
            return 0;
        const double ratio = median(ratios_);
        std::printf("\n%-40s %-40s %8s %6s\n", "ours", "reference", "ratio", "goal");
        std::printf("%-40s %-40s %8.2f %6.2f %s\n", ours, reference, ratio, goal,
                    ratio <= goal ? "met" : "NOT MET");
        return ratio <= goal ? 0 : 1;
    }

    // The median of our side's samples (0 before any pair).
    double oursMedian() const { return ours_.empty() ? 0 : median(ours_); }

private:
    std::vector<double> ours_, references_, ratios_;
    bool failed_ = false;
};

} // namespace fwbench
