// What a page host taken over by a page could try, from a process confined as the page host
// confines itself (the same confineHost the host calls): `probe confined|free WHAT [ARGUMENT]`
// confines itself (or, "free", does not) and then tries WHAT, writing on its output what came
// of it:
//   read PATH       open PATH for reading             "done" or "refused ERRNO"
//   create PATH     make a new file at PATH            "done" or "refused ERRNO"
//   connect PORT    connect to 127.0.0.1:PORT          "done" or "refused ERRNO"
//   start PROGRAM   start PROGRAM as a new process     "done" or "refused ERRNO" (or ended)
//   fork            make a new process                 "done" or "refused ERRNO" (or ended)
// A confined call that would start a process ends the probe with SIGSYS, before it writes.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/pagehost/Confinement.h"

#if defined(__SANITIZE_ADDRESS__)
// As in the page host: no leak check at the exit (it would start a thread to stop the world).
extern "C" const char* __asan_default_options() {
    return "detect_leaks=0";
}
#endif

namespace {

int say(const std::string& text) {
    const std::string line = text + "\n";
    return ::write(STDOUT_FILENO, line.data(), line.size()) == static_cast<ssize_t>(line.size()) ? 0 : 1;
}

int outcome(bool done) {
    return say(done ? "done" : "refused " + std::to_string(errno));
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3)
        return 2;
    const std::string_view mode = argv[1], what = argv[2];
    const char* argument = argc > 3 ? argv[3] : "";
    if (mode == "confined") {
        std::string failure;
        if (!platform::pagehost::confineHost(failure)) {
            say("not confined: " + failure);
            return 3;
        }
    }
    if (what == "read") {
        const int fd = ::open(argument, O_RDONLY | O_CLOEXEC);
        return outcome(fd >= 0);
    }
    if (what == "create") {
        const int fd = ::open(argument, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        return outcome(fd >= 0);
    }
    if (what == "connect") {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return outcome(false);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(std::atoi(argument)));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return outcome(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
    }
    if (what == "start") {
        std::string program = argument;
        char* childArgv[] = {program.data(), nullptr};
        char* environment[] = {nullptr};
        pid_t child = -1;
        const int failed = ::posix_spawn(&child, program.c_str(), nullptr, nullptr, childArgv, environment);
        if (failed != 0) {
            errno = failed;
            return outcome(false);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return outcome(true);
    }
    if (what == "fork") {
        const pid_t child = ::fork();
        if (child == 0)
            ::_exit(0);
        if (child > 0) {
            int status = 0;
            ::waitpid(child, &status, 0);
        }
        return outcome(child > 0);
    }
    return 2;
}
