#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/foundation/LaunchMarks.h"

using namespace platform;

namespace {

struct Marked {
    std::string lines;
    bool keptFromChildren = false; // the descriptor was closed-on-exec after the marks
    bool ended = false;
};

// In a child process whose FW_MARK_FD is `given` ("" leaves it unset; "$" names the pipe's
// descriptor): writes two marks, and answers what reached the pipe.
Marked marksOf(const std::string& given) {
    Marked result;
    int channel[2];
    if (::pipe(channel) != 0)
        return result;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        if (given == "$")
            ::setenv("FW_MARK_FD", std::to_string(channel[1]).c_str(), 1);
        else if (!given.empty())
            ::setenv("FW_MARK_FD", given.c_str(), 1);
        else
            ::unsetenv("FW_MARK_FD");
        launchMark(kMarkMoviePrepared);
        launchMark(kMarkMediaModuleLoaded, 0.25);
        const int flags = ::fcntl(channel[1], F_GETFD);
        ::_exit(flags >= 0 && (flags & FD_CLOEXEC) ? 0 : 3);
    }
    ::close(channel[1]);
    char buffer[256];
    for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;)
        result.lines.append(buffer, static_cast<std::size_t>(n));
    ::close(channel[0]);
    int status = 0;
    if (::waitpid(child, &status, 0) == child && WIFEXITED(status)) {
        result.ended = true;
        result.keptFromChildren = WEXITSTATUS(status) == 0;
    }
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
