#pragma once
// Brief mode: every benchmark program takes the flag --brief, with which it runs its work once,
// briefly (one pair or one repetition, the shortest times; a program whose work takes another
// path from its second round on, as a cache that must give room back, runs the rounds that
// reach it), judges no goal and fails only when the work itself fails. `make test` runs each benchmark so (a CTest entry per benchmark), so a
// benchmark that can no longer run fails the tests; `make bench` runs each to its figure.
//
// The flag is read from the process's own command line, so registrations made before main (the
// BENCHMARK macros) can size their runs by it too.
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace fwbench {

inline constexpr std::string_view kBriefFlag = "--brief";

inline bool brief() {
    static const bool on = [] {
        std::ifstream in("/proc/self/cmdline", std::ios::binary);
        const std::string line{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        std::size_t start = 0;
        // The program's name first, then each argument, each ended by a NUL.
        for (std::size_t end; (end = line.find('\0', start)) != std::string::npos; start = end + 1)
            if (start > 0 && std::string_view(line).substr(start, end - start) == kBriefFlag)
                return true;
        return false;
    }();
    return on;
}

// `full` in a run to the figure, `shortest` in a brief one.
template <typename T> T briefOr(T full, T shortest) { return brief() ? shortest : full; }

// The command line for Google Benchmark: without --brief, and in brief mode with one repetition
// each (whatever the program or the line asked for) and the shortest minimum time, so that a
// benchmark without a fixed count of iterations runs one.
inline std::vector<std::string> benchmarkArguments(std::vector<std::string> args) {
    std::vector<std::string> kept;
    for (auto& a : args) {
        const std::string_view view = a;
        if (view == kBriefFlag)
            continue;
        if (brief() && (view.starts_with("--benchmark_repetitions") || view.starts_with("--benchmark_min_time") ||
                        view.starts_with("--benchmark_enable_random_interleaving")))
            continue;
        kept.push_back(std::move(a));
    }
    if (brief()) {
        kept.push_back("--benchmark_repetitions=1");
        kept.push_back("--benchmark_min_time=0.000001");
    }
    return kept;
}

// Runs Google Benchmark's own set-up on the command line made by benchmarkArguments.
class BenchmarkCommandLine {
public:
    BenchmarkCommandLine(int argc, char** argv) : args_(benchmarkArguments({argv, argv + argc})) {
        for (auto& a : args_)
            pointers_.push_back(a.data());
        pointers_.push_back(nullptr);
        count_ = static_cast<int>(args_.size());
    }
    int& argc() { return count_; }
    char** argv() { return pointers_.data(); }

private:
    std::vector<std::string> args_;
    std::vector<char*> pointers_;
    int count_ = 0;
};

} // namespace fwbench
