#pragma once
// A part of a test that has to run in a process of its own, started afresh: nothing of the
// platform made yet, and ending as a program ends (its static objects destroyed at the exit,
// under the sanitizers' watch). A test file registers the part under a name:
//
//   FW_CHILD_PROGRAM(WritesAtExit) { ...; return 0; }
//
// and the test runs it with runChildProgram("WritesAtExit", {"KEY=value"}): the test binary is
// started again with those variables added to its environment, and its main runs the named
// program instead of the tests and returns what it returns. The run's standard output and error
// come back together, with its exit status. A test that must act on the run while it goes on
// (kill it at a chosen moment) starts it with startChildProgram and waits for it with
// waitForChildProgram.
#include <string>
#include <sys/types.h>
#include <vector>

namespace fwtest {

using ChildMain = int (*)();

struct ChildRun {
    pid_t pid = -1;
    bool exited = false; // ended by returning or exiting (not by a signal)
    int code = -1;       // its exit code, when it exited
    int signal = 0;      // the signal that ended it, when one did
    std::string output;  // standard output and error, interleaved
};

// A child program started and not yet waited for; pid -1 when it could not be started.
struct StartedChild {
    pid_t pid = -1;
    int output = -1; // the read end of its standard output and error
};

// Starts the test binary as the named program and waits for it to end.
ChildRun runChildProgram(const std::string& name, const std::vector<std::string>& environment = {});
// Starts it and returns at once. Its output waits in a pipe until waitForChildProgram reads
// it, so a program run this way writes little.
StartedChild startChildProgram(const std::string& name, const std::vector<std::string>& environment = {});
// Reads the program's output to its end and waits for it to end (once per started child).
ChildRun waitForChildProgram(StartedChild& child);

// Called by main: when this process was started as a child program, runs it and answers true
// with its code in `code`.
bool runRequestedChildProgram(int& code);

bool registerChildProgram(const char* name, ChildMain main);

} // namespace fwtest

#define FW_CHILD_PROGRAM(name)                                                                     \
    static int fwChildProgram_##name();                                                            \
    [[maybe_unused]] static const bool fwChildProgramRegistered_##name =                           \
        ::fwtest::registerChildProgram(#name, &fwChildProgram_##name);                             \
    static int fwChildProgram_##name()
