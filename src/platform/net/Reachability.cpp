/*
 * Works out reachability flags for a host name or a numeric address and delivers changes to the
 * run loops an object is scheduled on. An address is judged against the machine's up-and-running
 * interfaces read with getifaddrs; a name is first resolved with getaddrinfo, and only its first
 * answer is judged. A process-wide test override is checked before any real evaluation and
 * replaces it. Scheduled objects are kept as weak pointers in one shared list. A detached
 * background thread re-evaluates that list every five seconds, or at once when kicked. Each
 * refresh posts the callback only to loops whose last posted flags differ from the new ones.
 */
#include "platform/net/Reachability.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <optional>
#include <thread>

#include "platform/foundation/WorkInFlight.h"
#include "platform/foundation/Strings.h"
#include "platform/runloop/RunLoop.h"

namespace platform {
namespace {

// How often scheduled objects are re-evaluated for changes, in real seconds.
constexpr auto kRecheckInterval = std::chrono::seconds(5);

// Given to loopback addresses and to the machine's own interface addresses.
constexpr ReachabilityFlags kLocalFlags =
    kReachabilityFlagsReachable | kReachabilityFlagsIsLocalAddress | kReachabilityFlagsIsDirect;
// Given to addresses on the subnet of an attached non-loopback interface.
constexpr ReachabilityFlags kDirectFlags = kReachabilityFlagsReachable | kReachabilityFlagsIsDirect;

struct FlagName {
    ReachabilityFlags flag;
    const char* name;
};
// describeFlags names set bits in this order, so kLocalFlags reads
// "reachable|is-local-address|is-direct".
constexpr FlagName kFlagNames[] = {
    {kReachabilityFlagsTransientConnection, "transient-connection"},
    {kReachabilityFlagsReachable, "reachable"},
    {kReachabilityFlagsConnectionRequired, "connection-required"},
    {kReachabilityFlagsConnectionOnTraffic, "connection-on-traffic"},
    {kReachabilityFlagsInterventionRequired, "intervention-required"},
    {kReachabilityFlagsConnectionOnDemand, "connection-on-demand"},
    {kReachabilityFlagsIsLocalAddress, "is-local-address"},
    {kReachabilityFlagsIsDirect, "is-direct"},
    {kReachabilityFlagsIsWWAN, "is-WWAN"},
};

// ---- Test override ----

struct Override {
    std::mutex mutex;
    std::map<std::string, ReachabilityFlags> perHost; // keys lower-cased
    std::optional<ReachabilityFlags> allHosts;
    Reachability::TestFailures failures;
};

// Allocated once and never deleted, so calls from the detached monitor thread still find it late
// in the process.
Override& testOverride() {
    static Override* o = new Override();
    return *o;
}

// A per-host entry, matched on lower-cased text, beats the all-hosts flags; nullopt when neither
// is set means real evaluation.
std::optional<ReachabilityFlags> overrideFor(const std::string& target) {
    auto& o = testOverride();
    std::lock_guard lock(o.mutex);
    auto it = o.perHost.find(toLower(target));
    if (it != o.perHost.end())
        return it->second;
    return o.allHosts;
}

Reachability::TestFailures currentFailures() {
    auto& o = testOverride();
    std::lock_guard lock(o.mutex);
    return o.failures;
}

// ---- Scheduled objects and the background re-check ----

struct Scheduled {
    std::mutex mutex;
    std::condition_variable wake;
    // Set by kickMonitor and cleared by the monitor thread when it wakes, so several kicks before
    // it wakes merge into one pass.
    bool kicked = false;
    // The asked-for pass: in flight until its answers are queued, which come back in the main
    // thread's line of answers.
    WorkInFlight::Token kickWork;
    // Guards against starting a second monitor thread.
    bool threadStarted = false;
    // Weak so the list never keeps an object alive; expired and unscheduled entries are pruned by
    // scheduledSnapshot.
    std::vector<std::weak_ptr<Reachability>> objects;
};

Scheduled& scheduled() {
    static Scheduled* s = new Scheduled();
    return *s;
}

// Copies strong references under the lock so the refreshes run with s.mutex released. An object
// dropped here for having no loops is listed again by its next scheduleWithRunLoop.
std::vector<std::shared_ptr<Reachability>> scheduledSnapshot() {
    auto& s = scheduled();
    std::lock_guard lock(s.mutex);
    std::vector<std::shared_ptr<Reachability>> out;
    std::erase_if(s.objects, [&](const std::weak_ptr<Reachability>& w) {
        auto r = w.lock();
        if (!r || !r->isScheduled())
            return true; // gone, or no longer listened to
        out.push_back(std::move(r));
        return false;
    });
    return out;
}

// The asked-for pass the monitor thread is making (empty for a periodic pass).
thread_local WorkInFlight::Token passWork;

// The body of the background thread; it never returns.
void monitorLoop() {
    auto& s = scheduled();
    for (;;) {
        bool kicked;
        {
            std::unique_lock lock(s.mutex);
            // The predicate makes a kick that came before the wait return at once, and keeps
            // spurious wake-ups from counting as kicks.
            s.wake.wait_for(lock, kRecheckInterval, [&] { return s.kicked; });
            kicked = s.kicked;
            s.kicked = false;
            // The token is taken under the same lock that clears `kicked`, so a kick arriving
            // during this pass begins a new token for the next pass.
            passWork = std::move(s.kickWork);
        }
        {
            // An asked-for pass, which is waited for, computes (the interfaces read, the names
            // looked up): whoever waits for it sees it run. A periodic pass is not waited for.
            std::optional<WorkInFlight::Computing> computing;
            if (kicked)
                computing.emplace();
            // s.mutex must not be held here: scheduledSnapshot locks it itself, and std::mutex is
            // not recursive.
            for (auto& r : scheduledSnapshot())
                r->refresh();
        }
        // The answers of an asked-for pass are queued on their run loops by now.
        passWork = WorkInFlight::Token();
    }
}

// Starts the background thread, which re-checks every scheduled object every few seconds; it
// lives for the process. Called with the lock held.
void startMonitorLocked(Scheduled& s) {
    if (!s.threadStarted) {
        s.threadStarted = true;
        // The thread is never joined; the two registries it uses are never destroyed.
        std::thread(monitorLoop).detach();
    }
}

// Ensures periodic re-checks when the status has already been posted and no pass needs to be asked
// for.
void startMonitor() {
    auto& s = scheduled();
    std::lock_guard lock(s.mutex);
    startMonitorLocked(s);
}

// Asks the background thread (started on first use) to evaluate now.
void kickMonitor() {
    auto& s = scheduled();
    {
        std::lock_guard lock(s.mutex);
        // An asked-for pass is in flight until its answers are queued, so whoever waits for the
        // program to come to rest also waits for them.
        if (!s.kicked)
            s.kickWork = WorkInFlight::begin(WorkInFlight::Busy | WorkInFlight::InLine);
        s.kicked = true;
        startMonitorLocked(s);
    }
    // Notified after the lock is released, so the woken thread can take it at once.
    s.wake.notify_all();
}

// ---- Real evaluation ----

struct Address {
    int family = AF_UNSPEC;
    std::array<std::uint8_t, 16> bytes{};
    std::size_t length = 0;
};

// Only IPv4 and IPv6 are kept; other families, and a null pointer, give nullopt, so interfaces()
// skips them.
std::optional<Address> fromSockaddr(const sockaddr* sa) {
    if (!sa)
        return std::nullopt;
    Address a;
    a.family = sa->sa_family;
    if (sa->sa_family == AF_INET) {
        a.length = 4;
        std::memcpy(a.bytes.data(), &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, 4);
    } else if (sa->sa_family == AF_INET6) {
        a.length = 16;
        std::memcpy(a.bytes.data(), &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, 16);
    } else {
        return std::nullopt;
    }
    return a;
}

// Brackets are stripped, so "[::1]" parses as "::1"; the size check leaves "[]" alone, and it then
// fails to parse.
std::optional<Address> parseNumeric(std::string_view text) {
    std::string t(text);
    if (t.size() > 2 && t.front() == '[' && t.back() == ']')
        t = t.substr(1, t.size() - 2);
    Address a;
    if (inet_pton(AF_INET, t.c_str(), a.bytes.data()) == 1) {
        a.family = AF_INET;
        a.length = 4;
        return a;
    }
    if (inet_pton(AF_INET6, t.c_str(), a.bytes.data()) == 1) {
        a.family = AF_INET6;
        a.length = 16;
        return a;
    }
    return std::nullopt;
}

bool isUnspecified(const Address& a) {
    return std::all_of(a.bytes.begin(), a.bytes.begin() + static_cast<long>(a.length),
                       [](auto b) { return b == 0; });
}

bool isLoopback(const Address& a) {
    if (a.family == AF_INET)
        return a.bytes[0] == 127;
    static constexpr std::array<std::uint8_t, 16> kLoopback6{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return a.bytes == kLoopback6;
}

// fe80::/10: the first byte is 0xfe and the top two bits of the second are 10.
bool isLinkLocal6(const Address& a) {
    return a.family == AF_INET6 && a.bytes[0] == 0xfe && (a.bytes[1] & 0xc0) == 0x80;
}

struct Interface {
    Address address;
    Address mask;
    bool loopback = false;
};

// Answers empty when getifaddrs fails. An interface without a netmask gets an AF_UNSPEC mask,
// which sameSubnet never matches.
std::vector<Interface> interfaces() {
    std::vector<Interface> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return out;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        if (!(i->ifa_flags & IFF_UP) || !(i->ifa_flags & IFF_RUNNING))
            continue;
        auto address = fromSockaddr(i->ifa_addr);
        if (!address)
            continue;
        Interface itf;
        itf.address = *address;
        itf.mask = fromSockaddr(i->ifa_netmask).value_or(Address{});
        itf.loopback = (i->ifa_flags & IFF_LOOPBACK) != 0;
        out.push_back(itf);
    }
    freeifaddrs(list);
    return out;
}

bool sameSubnet(const Address& a, const Interface& itf) {
    if (a.family != itf.address.family || itf.mask.family != a.family)
        return false;
    for (std::size_t i = 0; i < a.length; ++i)
        if ((a.bytes[i] & itf.mask.bytes[i]) != (itf.address.bytes[i] & itf.mask.bytes[i]))
            return false;
    return true;
}

// Checks are made in order: loopback, then unspecified, then own address, then attached subnet,
// then any route. Any route means a non-loopback interface whose address is not IPv6 link-local;
// without one, the answer is 0.
ReachabilityFlags flagsForAddress(const Address& a) {
    if (isLoopback(a))
        return kLocalFlags;
    auto itfs = interfaces();
    bool anyRoute = std::any_of(itfs.begin(), itfs.end(),
                                [](const Interface& i) { return !i.loopback && !isLinkLocal6(i.address); });
    if (isUnspecified(a))
        return anyRoute ? kReachabilityFlagsReachable : 0;
    // This scan includes loopback interfaces, so an address bound to one is local too.
    for (const auto& itf : itfs)
        if (itf.address.family == a.family && itf.address.bytes == a.bytes)
            return kLocalFlags;
    for (const auto& itf : itfs)
        if (!itf.loopback && sameSubnet(a, itf))
            return kDirectFlags;
    return anyRoute ? kReachabilityFlagsReachable : 0;
}

// A failed lookup, or a first answer of an unknown family, gives 0. The SOCK_STREAM hint keeps
// getaddrinfo from repeating each address once per socket type.
ReachabilityFlags flagsForName(const std::string& name) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &result) != 0 || !result)
        return 0;
    auto address = fromSockaddr(result->ai_addr);
    freeaddrinfo(result);
    return address ? flagsForAddress(*address) : 0;
}

} // namespace

// ---- Reachability ----

std::shared_ptr<Reachability> Reachability::createWithName(std::string_view hostName) {
    // Any non-empty text is accepted, numeric text included; evaluate then judges numeric text as
    // an address without a lookup.
    if (hostName.empty() || currentFailures().creation)
        return nullptr;
    return std::shared_ptr<Reachability>(new Reachability(std::string(hostName), false));
}

std::shared_ptr<Reachability> Reachability::createWithAddress(std::string_view numericAddress) {
    // The text is kept as given, brackets included, and evaluate parses it again on each call.
    if (!parseNumeric(numericAddress) || currentFailures().creation)
        return nullptr;
    return std::shared_ptr<Reachability>(new Reachability(std::string(numericAddress), true));
}

Reachability::~Reachability() = default;

// When a test makes this fail, the previous callback stays installed.
bool Reachability::setCallback(Callback callback) {
    if (currentFailures().setCallback)
        return false;
    std::lock_guard lock(mutex_);
    callback_ = std::move(callback);
    return true;
}

// The caller holds mutex_.
bool Reachability::hasLoop(const RunLoop* loop) const {
    return std::any_of(loops_.begin(), loops_.end(), [&](const ScheduledLoop& s) { return s.loop == loop; });
}

// The new loop entry starts with no lastPosted, so the next refresh posts to it even when other
// loops already heard the same flags.
bool Reachability::scheduleWithRunLoop(RunLoop& loop) {
    if (currentFailures().scheduling)
        return false;
    {
        std::lock_guard lock(mutex_);
        if (hasLoop(&loop))
            return false;
        loops_.push_back({&loop, std::nullopt}); // hears the status once it is known
    }
    {
        auto& s = scheduled();
        std::lock_guard lock(s.mutex);
        // The object may already be listed from another loop, or from an earlier scheduling not
        // yet pruned; listing it twice would refresh it twice per pass.
        bool listed =
            std::any_of(s.objects.begin(), s.objects.end(),
                        [this](const std::weak_ptr<Reachability>& w) { return w.lock().get() == this; });
        if (!listed)
            s.objects.push_back(weak_from_this());
    }
    // Names go to the background thread so that resolution never runs on the scheduling thread.
    if (overrideFor(target_) || parseNumeric(target_)) {
        // Known at once: a test's flags, or an address, which is judged from the machine's
        // interfaces without any name to resolve. The status is delivered on a later turn of
        // the loop, as every callback is; the background thread still re-checks it.
        refresh();
        startMonitor();
    } else {
        kickMonitor();
    }
    return true;
}

// The object stays in the scheduled list until a snapshot finds it has no loops. A task already
// posted to this loop finds the loop gone and does nothing.
bool Reachability::unscheduleFromRunLoop(RunLoop& loop) {
    std::lock_guard lock(mutex_);
    auto it =
        std::find_if(loops_.begin(), loops_.end(), [&](const ScheduledLoop& s) { return s.loop == &loop; });
    if (it == loops_.end())
        return false;
    loops_.erase(it);
    return true;
}

bool Reachability::isScheduled() const {
    std::lock_guard lock(mutex_);
    return !loops_.empty();
}

bool Reachability::isScheduledOn(RunLoop& loop) const {
    std::lock_guard lock(mutex_);
    return hasLoop(&loop);
}

// isAddress_ objects passed parseNumeric at creation, so the dereference has a value to use.
ReachabilityFlags Reachability::evaluate() const {
    if (auto flags = overrideFor(target_))
        return *flags;
    if (isAddress_)
        return flagsForAddress(*parseNumeric(target_));
    if (auto numeric = parseNumeric(target_))
        return flagsForAddress(*numeric);
    return flagsForName(target_);
}

// Runs on the caller's thread and may block on getaddrinfo.
std::optional<ReachabilityFlags> Reachability::getFlags() const {
    if (currentFailures().getFlags)
        return std::nullopt;
    return evaluate();
}

// A real evaluation ends by checking the override again under the lock. A test that took over
// during a slow lookup then keeps its flags, rather than having the stale real result posted over
// them.
void Reachability::refresh() {
    if (auto flags = overrideFor(target_)) {
        std::lock_guard lock(mutex_);
        postChanges(*flags);
        return;
    }
    ReachabilityFlags flags = evaluate(); // may block on name resolution: outside the lock
    std::lock_guard lock(mutex_);
    if (overrideFor(target_))
        return; // a test took over meanwhile; its flags win
    postChanges(flags);
}

// Called with mutex_ held: posts the callback to each loop that has not yet heard `flags`.
void Reachability::postChanges(ReachabilityFlags flags) {
    // Queued tasks hold only a weak reference, so an object destroyed before its task runs gets no
    // callback.
    std::weak_ptr<Reachability> weak = weak_from_this();
    for (auto& entry : loops_) {
        // Deduplication is per loop. If loop A already heard "reachable" and loop B was just
        // added, a refresh giving "reachable" posts only to B.
        if (entry.lastPosted == flags)
            continue;
        entry.lastPosted = flags;
        RunLoop* loop = entry.loop;
        // The callback is copied under mutex_ and called without it, so it may call setCallback or
        // unschedule without deadlock.
        auto task = [weak, loop, flags] {
            auto self = weak.lock();
            if (!self)
                return;
            Callback callback;
            {
                std::lock_guard lock(self->mutex_);
                if (!self->hasLoop(loop))
                    return; // unscheduled meanwhile
                callback = self->callback_;
            }
            if (callback)
                callback(*self, flags);
        };
        // Tasks for the main loop go through the current pass's token, which keeps that pass in
        // flight until they are queued.
        if (loop == &RunLoop::main())
            passWork.handBack(std::move(task));
        else
            loop->perform(std::move(task));
    }
}

// Bits missing from kFlagNames are ignored; 0x30002 gives "reachable|is-local-address|is-direct",
// and any set of unknown bits gives "none".
std::string Reachability::describeFlags(ReachabilityFlags flags) {
    std::string out;
    for (const auto& f : kFlagNames) {
        if (!(flags & f.flag))
            continue;
        if (!out.empty())
            out += '|';
        out += f.name;
    }
    return out.empty() ? "none" : out;
}

// ---- Test override ----

namespace {

// Lets every scheduled object that the override now concerns hear its flags.
void notifyOverrideChanged() {
    // Objects the override now covers refresh on this thread at once. Any object left to real
    // evaluation, one whose override was cleared for example, needs one kick for all of them.
    bool anyReal = false;
    for (auto& r : scheduledSnapshot()) {
        if (overrideFor(r->target()))
            r->refresh();
        else
            anyReal = true;
    }
    if (anyReal)
        kickMonitor();
}

} // namespace

// The override lock is released before notifying, because refresh calls overrideFor, which takes
// the same lock.
void Reachability::setTestFlags(std::string_view host, ReachabilityFlags flags) {
    {
        auto& o = testOverride();
        std::lock_guard lock(o.mutex);
        o.perHost[toLower(host)] = flags;
    }
    notifyOverrideChanged();
}

// A cleared host falls back to the all-hosts flags when those are set; otherwise it goes back to
// real evaluation.
void Reachability::clearTestFlags(std::string_view host) {
    {
        auto& o = testOverride();
        std::lock_guard lock(o.mutex);
        o.perHost.erase(toLower(host));
    }
    notifyOverrideChanged();
}

void Reachability::setTestFlagsForAllHosts(ReachabilityFlags flags) {
    {
        auto& o = testOverride();
        std::lock_guard lock(o.mutex);
        o.allHosts = flags;
    }
    notifyOverrideChanged();
}

// Takes effect on the next call that checks it; scheduled objects are not notified.
void Reachability::setTestFailures(TestFailures failures) {
    auto& o = testOverride();
    std::lock_guard lock(o.mutex);
    o.failures = failures;
}

// Notifies no scheduled object; each one hears the real flags on the next background pass, and
// only if they differ from what it last heard.
void Reachability::resetForTesting() {
    auto& o = testOverride();
    std::lock_guard lock(o.mutex);
    o.perHost.clear();
    o.allHosts.reset();
    o.failures = {};
}

} // namespace platform
