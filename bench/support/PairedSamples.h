#pragma once
// Two sides of a comparison timed in pairs, for work whose medians, taken over separate runs
// of each side, drift apart on a shared machine: a pair is one sample of each side, right
// after the other (which goes first alternates), each timed on this thread's CPU clock, so both
// halves of a pair meet the same load. The median of the pairs' ratios is the figure.
//
// A benchmark runs one pair per iteration (with manual time and a fixed number of iterations,
// one in brief mode); the program's main prints the ratio against its goal once the benchmarks
// have run. A sample that fails stops the benchmark with its reason, and the program fails.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/Brief.h"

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

inline double wallSeconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// One sample of a side: its seconds, or why its work failed.
struct SampleOutcome {
    // The seconds measured, or a failure without a reason of its own.
    SampleOutcome(std::optional<double> measured) : seconds(measured) {
        if (!measured)
            failure = "its work failed";
    }
    SampleOutcome(double measured) : seconds(measured) {}
    static SampleOutcome failed(std::string why) {
        SampleOutcome outcome(std::nullopt);
        outcome.failure = std::move(why);
        return outcome;
    }
    std::optional<double> seconds;
    std::string failure;
};
using Sample = std::function<SampleOutcome()>;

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
    // Runs one pair per iteration of `state`; stops the benchmark with an error, naming the
    // side and its reason, when a side fails. The medians of each side and of the ratios are
    // set as its counters.
    void run(benchmark::State& state, const Sample& ours, const Sample& reference) {
        bool oursFirst = true;
        for (auto _ : state) {
            std::optional<SampleOutcome> a, b;
            if (oursFirst) {
                a = ours();
                b = reference();
            } else {
                b = reference();
                a = ours();
            }
            oursFirst = !oursFirst;
            if (!a->seconds)
                failure_ = "ours: " + a->failure;
            else if (!b->seconds)
                failure_ = "reference: " + b->failure;
            else if (*b->seconds <= 0)
                failure_ = "reference: took no time";
            if (!failure_.empty()) {
                state.SkipWithError(failure_.c_str());
                return;
            }
            ours_.push_back(*a->seconds);
            references_.push_back(*b->seconds);
            ratios_.push_back(*a->seconds / *b->seconds);
            state.SetIterationTime(*a->seconds + *b->seconds);
        }
        state.counters["ours_ms"] = median(ours_) * 1e3;
        state.counters["reference_ms"] = median(references_) * 1e3;
        state.counters["ratio"] = median(ratios_);
    }

    // Prints the ratio line and answers the program's status: 1 when a sample failed or the
    // goal is missed (outside brief mode), 0 when the goal is met, the run was brief or the
    // benchmark was filtered out.
    int report(const char* ours, const char* reference, double goal) const {
        if (!failure_.empty()) {
            std::printf("\n%s against %s: a sample failed (%s)\n", ours, reference, failure_.c_str());
            return 1;
        }
        if (ratios_.empty())
            return 0;
        const double ratio = median(ratios_);
        const bool met = ratio <= goal;
        std::printf("\n%-40s %-40s %8s %6s\n", "ours", "reference", "ratio", "goal");
        std::printf("%-40s %-40s %8.2f %6.2f %s\n", ours, reference, ratio, goal,
                    brief() ? "(brief run: not judged)" : met ? "met" : "NOT MET");
        return met || brief() ? 0 : 1;
    }

    // The median of our side's samples (0 before any pair).
    double oursMedian() const { return ours_.empty() ? 0 : median(ours_); }

private:
    std::vector<double> ours_, references_, ratios_;
    std::string failure_; // why the benchmark stopped, when a sample failed
};

} // namespace fwbench
