/*
 * Runs a registered part of the test binary in a fresh process of its own. registerChildProgram
 * fills a name-to-function map during static initialisation; startChildProgram starts
 * /proc/self/exe again with FW_CHILD_PROGRAM set and sends its standard output and error into one
 * pipe. In the child, main calls runRequestedChildProgram, which finds the name and runs that
 * function. waitForChildProgram drains the pipe, reaps the process and decodes its status.
 */
#include "support/ChildProgram.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fwtest {
namespace {

constexpr const char* kProgramVariable = "FW_CHILD_PROGRAM";
constexpr const char* kSelf = "/proc/self/exe";

// A function-local static, so registrations made from other files' static initialisers find the
// map built, whatever order those initialisers run in.
std::map<std::string, ChildMain>& programs() {
    static std::map<std::string, ChildMain> registered;
    return registered;
}

// "KEY=value" gives "KEY"; an entry with no '=' is its own key.
std::string keyOf(const std::string& entry) {
    return entry.substr(0, entry.find('='));
}

} // namespace

bool registerChildProgram(const char* name, ChildMain main) {
    programs()[name] = main;
    return true;
}

bool runRequestedChildProgram(int& code) {
    const char* name = std::getenv(kProgramVariable);
    if (!name)
        return false;
    auto it = programs().find(name);
    if (it == programs().end()) {
        std::fprintf(stderr, "no child program named \"%s\"\n", name);
        // An unknown name still answers true, so main runs no tests and ends with code 2.
        code = 2;
        return true;
    }
    code = it->second();
    std::fflush(stdout);
    return true;
}

StartedChild startChildProgram(const std::string& name, const std::vector<std::string>& environment) {
    StartedChild child;
    // The environment: this process's, with the given variables and the program's name in
    // place of any of the same name.
    std::vector<std::string> entries = environment;
    entries.push_back(std::string(kProgramVariable) + "=" + name);
    // Keys of the given entries, so an inherited variable of the same name is left out and the
    // given value wins.
    std::map<std::string, bool> given;
    for (const auto& e : entries)
        given[keyOf(e)] = true;
    for (char** e = environ; *e; ++e)
        if (!given.count(keyOf(*e)))
            entries.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : entries)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    int pipeEnds[2];
    // O_CLOEXEC keeps both ends out of the child; only the dup2 copies on its output and error
    // survive the exec.
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
        return child;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDERR_FILENO);
    std::string self = kSelf;
    char* argv[] = {self.data(), nullptr};
    const int spawned = ::posix_spawn(&child.pid, kSelf, &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    if (spawned != 0) {
        ::close(pipeEnds[0]);
        child.pid = -1;
        return child;
    }
    child.output = pipeEnds[0];
    return child;
}

ChildRun waitForChildProgram(StartedChild& child) {
    ChildRun run;
    run.pid = child.pid;
    if (child.pid < 0)
        return run;
    char buffer[4096];
    for (;;) {
        // Reads to end of file, retrying reads interrupted by a signal; any other read error ends
        // the loop.
        ssize_t n = ::read(child.output, buffer, sizeof buffer);
        if (n > 0)
            run.output.append(buffer, static_cast<std::size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    ::close(child.output);
    child.output = -1;
    int status = 0;
    while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
    }
    child.pid = -1;
    run.exited = WIFEXITED(status);
    // The code stays -1 when a signal, not an exit, ended the child.
    run.code = run.exited ? WEXITSTATUS(status) : -1;
    run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return run;
}

ChildRun runChildProgram(const std::string& name, const std::vector<std::string>& environment) {
    auto child = startChildProgram(name, environment);
    return waitForChildProgram(child);
}

} // namespace fwtest
