/*
 * Answers sysctl-style named facts and a list of network interfaces from the Linux machine: uname,
 * files under /sys, sysconf, clock_gettime and getifaddrs. Each query first checks a process-wide
 * override table under its mutex, which the testing setters fill and resetForTesting empties, and
 * asks the machine only when no override is found. An override holding nothing makes the answer
 * absent rather than falling through to the machine. Facts are either strings or integers, and a
 * typed getter answers nothing for a fact of the other kind.
 */
#include "platform/foundation/SystemFacts.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <mutex>
#include <variant>

#include "platform/foundation/Strings.h"
#include "platform/foundation/SystemFile.h"

namespace platform {
namespace {

constexpr const char* kWiFiInterfacePrefix = "en";
constexpr const char* kLoopbackInterfaceName = "lo0";
constexpr const char* kProductNameFile = "/sys/class/dmi/id/product_name";
constexpr const char* kCurrentFrequencyFile = "/sys/devices/system/cpu/cpu0/cpufreq/scaling_cur_freq";
constexpr const char* kMaximumFrequencyFile = "/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq";
// The facts are one short line each.
constexpr std::size_t kMaximumSystemFileBytes = 4096;
// The cpufreq files give frequencies in kilohertz.
constexpr std::int64_t kHertzPerKilohertz = 1000;

// The platform's processor family numbers, by the kernel's machine name.
struct CpuType {
    const char* machine;
    std::int64_t type;
    std::int64_t subtype;
};
// A machine name that is not in this table gets no type or subtype; "aarch64" and "arm64" give the
// same values.
constexpr CpuType kCpuTypes[] = {
    {"x86_64", 0x01000007, 3}, {"aarch64", 0x0100000c, 0}, {"arm64", 0x0100000c, 0},
    {"i686", 7, 3},            {"i386", 7, 3},             {"armv7l", 12, 9},
};

using Fact = std::variant<std::string, std::int64_t>;

// In facts, a key holding nullopt hides the machine's answer; std::less<> allows lookup by
// string_view without building a string. In interfaces, an empty outer optional means no override,
// and an empty inner one is an override that reports the listing as failed.
struct Overrides {
    std::mutex mutex;
    std::map<std::string, std::optional<Fact>, std::less<>> facts;
    std::optional<std::optional<std::vector<NetworkInterface>>> interfaces;
};

Overrides& overrides() {
    // The table is allocated and never destroyed, so it stays usable from code that runs during
    // static destruction at exit.
    static auto* o = new Overrides();
    return *o;
}

std::string machineName() {
    utsname names{};
    // An empty name means uname failed; machineFact turns it into no answer.
    return uname(&names) == 0 ? std::string(names.machine) : std::string();
}

std::optional<std::string> firstLineOf(const char* path) {
    auto contents = readSystemFile(path, kMaximumSystemFileBytes);
    if (!contents)
        return std::nullopt;
    // When there is no newline, find answers npos and substr keeps the whole text.
    std::string text(trim(contents->substr(0, contents->find('\n'))));
    if (text.empty())
        return std::nullopt;
    return text;
}

std::optional<std::int64_t> integerIn(const char* path) {
    auto text = firstLineOf(path);
    if (!text)
        return std::nullopt;
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
    // The whole line must be the number: "1200000" reads, "1200000 kHz" does not.
    if (ec != std::errc() || end != text->data() + text->size())
        return std::nullopt;
    return value;
}

const CpuType* cpuType() {
    const std::string machine = machineName();
    for (const auto& row : kCpuTypes)
        if (machine == row.machine)
            return &row;
    return nullptr;
}

// The machine's own answer for a key.
std::optional<Fact> machineFact(std::string_view name) {
    if (name == "hw.machine") {
        std::string machine = machineName();
        if (machine.empty())
            return std::nullopt;
        return Fact(machine);
    }
    if (name == "hw.model") {
        if (auto product = firstLineOf(kProductNameFile))
            return Fact(*product);
        return std::nullopt;
    }
    if (name == "hw.cputype" || name == "hw.cpusubtype") {
        const CpuType* row = cpuType();
        if (!row)
            return std::nullopt;
        return Fact(name == "hw.cputype" ? row->type : row->subtype);
    }
    if (name == "hw.cpufrequency" || name == "hw.cpufrequency_max") {
        auto khz = integerIn(name == "hw.cpufrequency" ? kCurrentFrequencyFile : kMaximumFrequencyFile);
        if (!khz)
            return std::nullopt;
        // 2400000 kHz gives 2400000000 Hz.
        return Fact(*khz * kHertzPerKilohertz);
    }
    if (name == "hw.memsize") {
        const long pages = sysconf(_SC_PHYS_PAGES);
        const long pageSize = sysconf(_SC_PAGESIZE);
        if (pages <= 0 || pageSize <= 0)
            return std::nullopt;
        // 4194304 pages of 4096 bytes give 17179869184 bytes.
        return Fact(static_cast<std::int64_t>(pages) * pageSize);
    }
    if (name == "hw.ncpu") {
        // Counts the processors online, not every processor configured.
        const long count = sysconf(_SC_NPROCESSORS_ONLN);
        if (count <= 0)
            return std::nullopt;
        return Fact(static_cast<std::int64_t>(count));
    }
    return std::nullopt;
}

std::optional<Fact> fact(std::string_view name) {
    {
        auto& o = overrides();
        std::lock_guard lock(o.mutex);
        // An override that holds nullopt is returned as is, so the machine is not asked. The lock
        // is released before the machine is read.
        if (auto it = o.facts.find(name); it != o.facts.end())
            return it->second;
    }
    return machineFact(name);
}

std::optional<std::vector<NetworkInterface>> machineInterfaces() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return std::nullopt;
    std::vector<NetworkInterface> out;
    std::map<std::string, std::string> shownAs; // the machine's name -> "enN"
    // Each address of an interface that is up is its own entry, so an interface with both IPv4 and
    // IPv6 appears twice under one shown name.
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || !(i->ifa_flags & IFF_UP))
            continue;
        NetworkInterface itf;
        char text[INET6_ADDRSTRLEN] = {};
        if (i->ifa_addr->sa_family == AF_INET) {
            itf.family = NetworkInterface::Family::IPv4;
            inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text);
        } else if (i->ifa_addr->sa_family == AF_INET6) {
            itf.family = NetworkInterface::Family::IPv6;
            inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(i->ifa_addr)->sin6_addr, text, sizeof text);
        } else {
            continue;
        }
        itf.address = text;
        itf.loopback = (i->ifa_flags & IFF_LOOPBACK) != 0;
        if (itf.loopback) {
            itf.name = kLoopbackInterfaceName;
        } else {
            const std::string own = i->ifa_name ? i->ifa_name : "";
            // The first time a machine name is seen it takes the next index, which is the map's
            // size minus one after the insertion: eth0 gives en0, wlan0 gives en1, and a second
            // eth0 address gives en0 again.
            auto [it, added] = shownAs.try_emplace(own, "");
            if (added)
                it->second = kWiFiInterfacePrefix + std::to_string(shownAs.size() - 1);
            itf.name = it->second;
        }
        out.push_back(std::move(itf));
    }
    // The list is freed only after every address has been copied into strings.
    freeifaddrs(list);
    return out;
}

} // namespace

std::optional<std::string> SystemFacts::sysctlString(std::string_view name) {
    auto f = fact(name);
    if (!f)
        return std::nullopt;
    // A fact of the other kind answers nothing: sysctlString("hw.ncpu") gives nullopt.
    if (auto s = std::get_if<std::string>(&*f))
        return *s;
    return std::nullopt;
}

std::optional<std::int64_t> SystemFacts::sysctlInteger(std::string_view name) {
    auto f = fact(name);
    if (!f)
        return std::nullopt;
    if (auto i = std::get_if<std::int64_t>(&*f))
        return *i;
    return std::nullopt;
}

std::optional<std::int64_t> SystemFacts::kernBootTime() {
    if (auto f = fact("kern.boottime"))
        if (auto i = std::get_if<std::int64_t>(&*f))
            return *i;
    timespec sinceBoot{};
    timespec now{};
    // CLOCK_BOOTTIME counts time spent suspended as well, so real time minus it gives the moment
    // of boot in epoch seconds.
    if (clock_gettime(CLOCK_BOOTTIME, &sinceBoot) != 0 || clock_gettime(CLOCK_REALTIME, &now) != 0)
        return std::nullopt;
    return bootTimeFromReadings(now, sinceBoot);
}

std::int64_t SystemFacts::bootTimeFromReadings(const timespec& now, const timespec& sinceBoot) {
    // The difference is taken whole before it is cut to seconds: cutting each reading first
    // makes the answer jump by a second from one call to the next, as the two readings' own
    // fractions fall.
    constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;
    const std::int64_t seconds = static_cast<std::int64_t>(now.tv_sec) - sinceBoot.tv_sec;
    const std::int64_t nanoseconds =
        seconds * kNanosecondsPerSecond + (static_cast<std::int64_t>(now.tv_nsec) - sinceBoot.tv_nsec);
    // Rounds toward negative infinity: 100.2 s minus 40.5 s is 59.7, which gives 59; a difference
    // of -0.3 s gives -1.
    return nanoseconds >= 0 ? nanoseconds / kNanosecondsPerSecond
                            : -((-nanoseconds + kNanosecondsPerSecond - 1) / kNanosecondsPerSecond);
}

std::optional<std::vector<NetworkInterface>> SystemFacts::networkInterfaces() {
    {
        auto& o = overrides();
        std::lock_guard lock(o.mutex);
        // An override is returned even when it holds nullopt.
        if (o.interfaces)
            return *o.interfaces;
    }
    return machineInterfaces();
}

void SystemFacts::setSysctlStringForTesting(std::string name, std::optional<std::string> value) {
    auto& o = overrides();
    std::lock_guard lock(o.mutex);
    // insert_or_assign replaces any earlier override for the name. A string set for a name makes
    // sysctlInteger answer nothing for it, and nullopt makes the fact absent until reset.
    o.facts.insert_or_assign(std::move(name), value ? std::optional<Fact>(Fact(*value)) : std::nullopt);
}

void SystemFacts::setSysctlIntegerForTesting(std::string name, std::optional<std::int64_t> value) {
    auto& o = overrides();
    std::lock_guard lock(o.mutex);
    o.facts.insert_or_assign(std::move(name), value ? std::optional<Fact>(Fact(*value)) : std::nullopt);
}

void SystemFacts::setNetworkInterfacesForTesting(std::optional<std::vector<NetworkInterface>> interfaces) {
    auto& o = overrides();
    std::lock_guard lock(o.mutex);
    // Passing nullopt does not reset: the listing then reads as failed instead of asking the
    // machine.
    o.interfaces = std::move(interfaces);
}

void SystemFacts::resetForTesting() {
    auto& o = overrides();
    std::lock_guard lock(o.mutex);
    // After this, every answer comes from the machine again.
    o.facts.clear();
    o.interfaces.reset();
}

} // namespace platform
