/*
 * Answers questions about the running process from one mutex-guarded state and from the kernel's
 * files under /proc. Environment reads check test overrides first: a stored value replaces the
 * real variable and a stored nullopt hides it, in single lookups and in the merged map alike.
 * Arguments exist only in that state, so arguments() is empty until setArguments runs and again
 * after resetForTesting. The identifier pair draws random version-4 identifiers and checks text
 * against the same shape.
 */
#include "platform/foundation/ProcessInfo.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <time.h>
#include <unistd.h>

#include "platform/foundation/SystemFile.h"

extern char** environ;

namespace platform {
namespace {

// A process name is at most 16 bytes; the cap leaves room.
constexpr std::size_t kMaximumProcessNameBytes = 256;

struct State {
    std::mutex mutex;
    // std::less<> lets find look up a string_view without building a string; nullopt marks a
    // hidden variable.
    std::map<std::string, std::optional<std::string>, std::less<>> overrides;
    std::vector<std::string> arguments;
};

State& state() {
    static State s;
    return s;
}

} // namespace

std::optional<std::string> ProcessInfo::environmentValue(std::string_view name) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (auto it = s.overrides.find(name); it != s.overrides.end())
        return it->second;
    // getenv reads a process-wide table that this program never changes after start-up.
    if (const char* v = std::getenv(std::string(name).c_str()))
        return std::string(v);
    return std::nullopt;
}

std::map<std::string, std::string, std::less<>> ProcessInfo::environment() {
    std::map<std::string, std::string, std::less<>> out;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        auto eq = entry.find('=');
        // An entry with no '=', or with an empty name, is skipped; if a name repeats, emplace
        // keeps its first value.
        if (eq == std::string_view::npos || eq == 0)
            continue;
        out.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
    }
    State& s = state();
    std::lock_guard lock(s.mutex);
    // Overrides go on after the real entries, so a set value wins and a hidden name is erased even
    // when it is really set.
    for (const auto& [name, value] : s.overrides) {
        if (value)
            out[name] = *value;
        else
            out.erase(name);
    }
    return out;
}

void ProcessInfo::setEnvironmentValueForTesting(std::string_view name, std::optional<std::string> value) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.overrides.insert_or_assign(std::string(name), std::move(value));
}

void ProcessInfo::resetForTesting() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.overrides.clear();
    s.arguments.clear();
}

std::vector<std::string> ProcessInfo::arguments() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.arguments;
}

void ProcessInfo::setArguments(int argc, const char* const* argv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc && argv; ++i)
        if (argv[i])
            args.emplace_back(argv[i]);
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.arguments = std::move(args);
}

double ProcessInfo::threadProcessorSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

std::optional<double> ProcessInfo::processorWaitSeconds(int schedstat) {
    if (schedstat < 0)
        return std::nullopt;
    // "<time on a processor> <time waiting for one> <slices>", in nanoseconds.
    char text[128];
    // pread at offset 0 lets the same descriptor be read again on every call without seeking; one
    // byte is kept for the terminator.
    const ssize_t n = ::pread(schedstat, text, sizeof text - 1, 0);
    if (n <= 0)
        return std::nullopt;
    text[n] = '\0';
    unsigned long long ran = 0, waited = 0;
    if (std::sscanf(text, "%llu %llu", &ran, &waited) != 2)
        return std::nullopt;
    // Only the second field counts: "1500000 2500000000 12" gives 2.5 seconds.
    return static_cast<double>(waited) / 1e9;
}

std::optional<double> ProcessInfo::threadProcessorWaitSeconds() {
    // Opened once for each thread that asks, and read again at each call.
    thread_local const UniqueFd schedstat =
        openSystemFile("/proc/self/task/" + std::to_string(::gettid()) + "/schedstat");
    return processorWaitSeconds(schedstat ? schedstat.get() : -1);
}

std::string ProcessInfo::processName() {
    if (auto comm = readSystemFile("/proc/self/comm", kMaximumProcessNameBytes)) {
        // The file ends in a newline, which this drops; an empty result falls back to the short
        // invocation name.
        std::string name = comm->substr(0, comm->find('\n'));
        if (!name.empty())
            return name;
    }
    return program_invocation_short_name ? program_invocation_short_name : "";
}

int ProcessInfo::processIdentifier() {
    return static_cast<int>(getpid());
}

std::string ProcessInfo::hostName() {
    char buffer[256] = {};
    if (gethostname(buffer, sizeof buffer - 1) != 0 || buffer[0] == '\0')
        return "localhost";
    return buffer;
}

std::string ProcessInfo::globallyUniqueString() {
    // Version 4 (random) identifier.
    static std::mutex m;
    static std::mt19937_64 engine{std::random_device{}()};
    std::uint64_t hi, lo;
    {
        std::lock_guard lock(m);
        hi = engine();
        lo = engine();
    }
    // The top digit of the third group becomes 4 and the top two bits of the fourth group become
    // 10, so that group's first digit is 8, 9, A or B.
    hi = (hi & 0xFFFFFFFFFFFF0FFFull) | 0x0000000000004000ull;
    lo = (lo & 0x3FFFFFFFFFFFFFFFull) | 0x8000000000000000ull;
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (int i = 0; i < 32; ++i) {
        std::uint64_t word = i < 16 ? hi : lo;
        // Each 64-bit half gives 16 digits from the top down: i=0 takes bits 60 to 63, i=15 bits 0
        // to 3; hyphens before digits 8, 12, 16 and 20 give the 8-4-4-4-12 groups.
        int shift = (15 - (i % 16)) * 4;
        if (i == 8 || i == 12 || i == 16 || i == 20)
            out += '-';
        out += kDigits[(word >> shift) & 0xF];
    }
    return out;
}

bool ProcessInfo::isGloballyUniqueString(std::string_view text) {
    constexpr std::size_t kLength = 36;
    constexpr std::size_t kVersionAt = 14;
    constexpr std::size_t kVariantAt = 19;
    if (text.size() != kLength)
        return false;
    for (std::size_t i = 0; i < kLength; ++i) {
        char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-')
                return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    // Index 14 is the first digit of the third group (8 digits, hyphen, 4 digits, hyphen) and 19
    // the first of the fourth.
    return text[kVersionAt] == '4' &&
           std::string_view("89AB").find(text[kVariantAt]) != std::string_view::npos;
}

} // namespace platform
