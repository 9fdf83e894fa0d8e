#include "platform/pagehost/Confinement.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include <seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace platform::pagehost {

namespace {

// What a host that answers on its channel calls once it runs pages: I/O on the descriptors it
// has, memory, clocks, waiting on futexes, its own signals (an abort raises one), exit.
constexpr const char* kAllowed[] = {
    "read", "write", "readv", "writev", "pread64", "recvfrom", "recvmsg", "sendto", "sendmsg", "close",
    "fstat", "newfstatat", "lseek", "mmap", "munmap", "mremap", "mprotect", "brk", "madvise", "futex",
    "clock_gettime", "clock_getres", "gettimeofday", "time", "nanosleep", "clock_nanosleep", "sched_yield",
    "getrusage", "getpid", "gettid", "getppid", "rt_sigaction", "rt_sigprocmask", "rt_sigreturn",
    "sigaltstack", "restart_syscall", "exit", "exit_group", "getrandom", "poll", "ppoll",
};
#if defined(__SANITIZE_ADDRESS__)
// The sanitizers' runtime asks whether memory is readable by writing it into a pipe of its own
// (the undefined-behaviour checker's test of an object's dynamic type does).
constexpr const char* kAllowedToSanitizers[] = {"pipe", "pipe2"};
#endif
// Calls that start a program or a process: the host ends there.
constexpr const char* kEnding[] = {
    "execve", "execveat", "fork", "vfork", "clone", "clone3",
};

bool limit(int resource, rlim_t most, std::string& failure, const char* name) {
    const rlimit value{most, most};
    if (::setrlimit(resource, &value) == 0)
        return true;
    failure = std::string("cannot set ") + name + ": " + std::strerror(errno);
    return false;
}

bool installFilter(std::string& failure) {
    scmp_filter_ctx filter = ::seccomp_init(SCMP_ACT_ERRNO(EPERM));
    if (!filter) {
        failure = "cannot make a system-call filter";
        return false;
    }
    int status = 0;
    const auto add = [&](const char* name, uint32_t action) {
        const int number = ::seccomp_syscall_resolve_name(name);
        // A call this machine does not have is not allowed by leaving it out.
        if (status == 0 && number != __NR_SCMP_ERROR)
            status = ::seccomp_rule_add(filter, action, number, 0);
    };
    for (const char* name : kAllowed)
        add(name, SCMP_ACT_ALLOW);
#if defined(__SANITIZE_ADDRESS__)
    for (const char* name : kAllowedToSanitizers)
        add(name, SCMP_ACT_ALLOW);
#endif
    // Signals only to itself: kill and tgkill name the host's own process.
    const auto self = static_cast<scmp_datum_t>(::getpid());
    if (status == 0)
        status = ::seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(tgkill), 1, SCMP_A0(SCMP_CMP_EQ, self));
    if (status == 0)
        status = ::seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(kill), 1, SCMP_A0(SCMP_CMP_EQ, self));
    for (const char* name : kEnding)
        add(name, SCMP_ACT_KILL_PROCESS);
    if (status == 0)
        status = ::seccomp_load(filter);
    ::seccomp_release(filter);
    if (status != 0) {
        failure = std::string("cannot install the system-call filter: ") + std::strerror(-status);
        return false;
    }
    return true;
}

} // namespace

bool confineHost(std::string& failure) {
    if (::clearenv() != 0) {
        failure = "cannot empty the environment";
        return false;
    }
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        failure = std::string("cannot refuse new privileges: ") + std::strerror(errno);
        return false;
    }
    if (!limit(RLIMIT_CORE, 0, failure, "the core limit") ||
        !limit(RLIMIT_NOFILE, kMaximumDescriptors, failure, "the descriptor limit") ||
        !limit(RLIMIT_NPROC, 0, failure, "the process limit"))
        return false;
#if !defined(__SANITIZE_ADDRESS__)
    if (!limit(RLIMIT_DATA, kMaximumDataBytes, failure, "the data limit") ||
        !limit(RLIMIT_AS, kMaximumAddressBytes, failure, "the address space limit"))
        return false;
#endif
    return installFilter(failure);
}

} // namespace platform::pagehost
