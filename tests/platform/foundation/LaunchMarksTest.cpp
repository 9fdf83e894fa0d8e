#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/foundation/LaunchMarks.h"
#include "support/ChildProgram.h"

using namespace platform;

namespace {

struct Marked {
    std::string lines;
    bool keptFromChildren = false; // the descriptor was closed-on-exec after the marks
    bool ended = false;
};

// Writes two marks, and answers 0 when the descriptor they went to is now kept from programs
// this one starts (3 when it is not).
FW_CHILD_PROGRAM(WritesTwoMarks) {
    launchMark(kMarkMoviePrepared);
    launchMark(kMarkMediaModuleLoaded, 0.25);
    const char* given = std::getenv("FW_TEST_PIPE_FD");
    const int flags = given ? ::fcntl(std::atoi(given), F_GETFD) : -1;
    return flags >= 0 && (flags & FD_CLOEXEC) ? 0 : 3;
}

// In a fresh process (started as a program is, so that nothing of this one's threads goes with
// it) whose FW_MARK_FD is `given` ("" leaves it unset; "$" names the pipe's descriptor): writes
// two marks, and answers what reached the pipe.
Marked marksOf(const std::string& given) {
    Marked result;
    int channel[2];
    // The write end is left to the child program; the test starts no other program meanwhile.
    if (::pipe(channel) != 0)
        return result;
    ::fcntl(channel[0], F_SETFD, FD_CLOEXEC);
    std::vector<std::string> environment = {"FW_TEST_PIPE_FD=" + std::to_string(channel[1])};
    if (given == "$")
        environment.push_back("FW_MARK_FD=" + std::to_string(channel[1]));
    else if (!given.empty())
        environment.push_back("FW_MARK_FD=" + given);
    const fwtest::ChildRun run = fwtest::runChildProgram("WritesTwoMarks", environment);
    ::close(channel[1]);
    char buffer[256];
    for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;)
        result.lines.append(buffer, static_cast<std::size_t>(n));
    ::close(channel[0]);
    result.ended = run.exited;
    result.keptFromChildren = run.exited && run.code == 0;
    return result;
}

TEST(LaunchMarks, GoToTheNamedDescriptorOnlyAndAreKeptFromPrograms) {
    const Marked named = marksOf("$");
    ASSERT_TRUE(named.ended);
    EXPECT_EQ(named.lines, "movie-prepared\nmedia-module-loaded 0.250000\n");
    EXPECT_TRUE(named.keptFromChildren);

    // Unset, or naming no descriptor a process may be given, writes nowhere.
    for (const std::string given : {"", "x", "2", "-5", "9999999999"}) {
        const Marked none = marksOf(given);
        ASSERT_TRUE(none.ended) << given;
        EXPECT_EQ(none.lines, "") << given;
    }
}

} // namespace
