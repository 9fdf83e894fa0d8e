// The text screen is as wide as the terminal it is shown in, as the terminal is now: the real
// `ferrowick` binary, its output a pseudo-terminal that is resized between two screens, draws
// each screen at the width of that moment. Where the output tells no width (a pipe), $COLUMNS
// gives it, and --columns wins over both.
#include <gtest/gtest.h>

#include "ProgramOutput.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The reply of `adapters`, written after each screen asked for: where that screen ends.
constexpr std::string_view kScreenEnd = "adapters: ";
// A cap in real time on the wait for the binary's output (it starts, then draws a screen).
constexpr double kOutputLimitSeconds = 120;
// The tablet's text screen is 192 columns at most: both widths below are narrower.
constexpr unsigned short kWideTerminal = 150;
constexpr unsigned short kNarrowTerminal = 70;
constexpr int kColumnsVariable = 64;

// The widest line of `screen`, in characters (UTF-8 continuation bytes do not count).
int widestLine(const std::string& screen) {
    int widest = 0;
    std::istringstream lines(screen);
    for (std::string line; std::getline(lines, line);) {
        int width = 0;
        for (unsigned char c : line)
            if ((c & 0xC0) != 0x80 && c != '\r')
                ++width;
        widest = std::max(widest, width);
    }
    return widest;
}

class TerminalWidth : public ::testing::Test {
protected:
    std::string binaryArguments() const {
        return std::string(FERROWICK_BINARY) + " --home '" + scratch_.home().string() +
               "' --device tablet --manual-clock";
    }

    // Runs `script` with the output on a pipe, under `environment` ("NAME=value ..."); answers
    // the output.
    std::string runOnAPipe(const std::string& environment, const std::string& options, const std::string& script) {
        const fs::path scriptFile = scratch_.folder() / "script.txt";
        std::ofstream(scriptFile) << script;
        const std::string command = "env -u COLUMNS " + environment + " " + binaryArguments() + " " + options +
                                    " --script '" + scriptFile.string() + "' 2>/dev/null";
        int status = 0;
        std::string output = fwtest::programOutput(command, status);
        EXPECT_EQ(status, 0);
        return output;
    }

    fwtest::ScratchHome scratch_{"fw-width-"};
};

// The binary with its output on a pseudo-terminal and its commands on a pipe.
class OnATerminal {
public:
    OnATerminal(const std::string& command, unsigned short columns) {
        winsize size{};
        size.ws_col = columns;
        size.ws_row = 50;
        termios raw{};
        ::cfmakeraw(&raw);
        int terminal = -1;
        if (::openpty(&controller_, &terminal, nullptr, &raw, &size) != 0)
            return;
        int commands[2];
        if (::pipe(commands) != 0)
            return;
        const std::string shellCommand = "unset COLUMNS; exec " + command;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(commands[0], STDIN_FILENO);
            ::dup2(terminal, STDOUT_FILENO);
            int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDERR_FILENO);
            ::execl("/bin/sh", "sh", "-c", shellCommand.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(terminal);
        ::close(commands[0]);
        commands_ = commands[1];
    }
    ~OnATerminal() {
        if (commands_ >= 0)
            ::close(commands_);
        if (pid_ > 0) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == 0) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
            }
        }
        if (controller_ >= 0)
            ::close(controller_);
    }

    bool started() const { return pid_ > 0 && commands_ >= 0; }

    void resize(unsigned short columns) {
        winsize size{};
        size.ws_col = columns;
        size.ws_row = 50;
        ASSERT_EQ(::ioctl(controller_, TIOCSWINSZ, &size), 0);
    }

    // Sends `screen`, then `adapters`, and answers the screen drawn (empty when none came).
    std::string screen() {
        const std::string commands = "screen\nadapters\n";
        if (::write(commands_, commands.data(), commands.size()) != static_cast<ssize_t>(commands.size()))
            return {};
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::duration<double>(kOutputLimitSeconds);
        for (;;) {
            if (auto end = output_.find(kScreenEnd); end != std::string::npos) {
                if (auto lineEnd = output_.find('\n', end); lineEnd != std::string::npos) {
                    std::string screen = output_.substr(0, end);
                    output_.erase(0, lineEnd + 1);
                    return screen;
                }
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return {};
            pollfd readable{controller_, POLLIN, 0};
            if (::poll(&readable, 1, static_cast<int>(left.count())) <= 0)
                continue;
            std::array<char, 4096> buffer;
            const ssize_t n = ::read(controller_, buffer.data(), buffer.size());
            if (n <= 0)
                return {};
            output_.append(buffer.data(), static_cast<std::size_t>(n));
        }
    }

private:
    int controller_ = -1;
    int commands_ = -1;
    pid_t pid_ = -1;
    std::string output_;
};

} // namespace

TEST_F(TerminalWidth, EachScreenTakesTheTerminalsWidthOfTheMoment) {
    OnATerminal run(binaryArguments() + " --script -", kWideTerminal);
    ASSERT_TRUE(run.started());
    const std::string wide = run.screen();
    ASSERT_FALSE(wide.empty()) << "no screen came";
    run.resize(kNarrowTerminal);
    const std::string narrow = run.screen();
    ASSERT_FALSE(narrow.empty()) << "no screen came after the resize";
    run.resize(kWideTerminal);
    const std::string wideAgain = run.screen();
    ASSERT_FALSE(wideAgain.empty()) << "no screen came after the second resize";

    // The drive's banner and buttons reach its right side: each screen is as wide as its terminal.
    EXPECT_LE(widestLine(wide), kWideTerminal) << wide;
    EXPECT_GT(widestLine(wide), kNarrowTerminal) << wide;
    EXPECT_LE(widestLine(narrow), kNarrowTerminal) << narrow;
    EXPECT_LE(widestLine(wideAgain), kWideTerminal) << wideAgain;
    EXPECT_GT(widestLine(wideAgain), kNarrowTerminal) << wideAgain;
}

TEST_F(TerminalWidth, ColumnsVariableGivesThePipesWidthAndColumnsOptionWins) {
    const std::string byVariable =
        runOnAPipe("COLUMNS=" + std::to_string(kColumnsVariable), "", "screen\nquit\n");
    ASSERT_FALSE(byVariable.empty());
    EXPECT_LE(widestLine(byVariable), kColumnsVariable) << byVariable;

    const std::string byOption =
        runOnAPipe("COLUMNS=" + std::to_string(kColumnsVariable), "--columns 150", "screen\nquit\n");
    ASSERT_FALSE(byOption.empty());
    EXPECT_GT(widestLine(byOption), kColumnsVariable + 20) << byOption;
    EXPECT_LE(widestLine(byOption), 150) << byOption;

    // Without either, a pipe's screen is 80 wide, as before.
    const std::string plain = runOnAPipe("", "", "screen\nquit\n");
    ASSERT_FALSE(plain.empty());
    EXPECT_GT(widestLine(plain), kColumnsVariable) << plain;
    EXPECT_LE(widestLine(plain), 80) << plain;
}
