/*
 * Checks how the runner reads its command line and how wide it makes the text screen.
 * `parseRunnerOptions` is tested on its defaults, on both "--opt value" and "--opt=value" forms,
 * and on bad input, which must be refused with a non-empty reason. `textScreenColumns` is tested
 * against a pipe and a pseudo-terminal of 97 columns, under each $COLUMNS value. `ColumnsVariable`
 * scopes $COLUMNS so that each case sees only its own value.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "runner/RunnerOptions.h"

using runner::parseRunnerOptions;

namespace {

// Sets $COLUMNS (or unsets it, for nullptr) while it lives, and puts back what was there.
class ColumnsVariable {
public:
    // The old value is copied into a string before `setenv` runs, because `setenv` may invalidate
    // the pointer `getenv` returned.
    explicit ColumnsVariable(const char* value) {
        if (const char* old = std::getenv("COLUMNS"))
            previous_ = old;
        if (value)
            ::setenv("COLUMNS", value, 1);
        else
            ::unsetenv("COLUMNS");
    }
    ~ColumnsVariable() {
        if (previous_)
            ::setenv("COLUMNS", previous_->c_str(), 1);
        else
            ::unsetenv("COLUMNS");
    }

private:
    // Left empty when $COLUMNS was unset, so the destructor unsets it rather than setting it to an
    // empty string.
    std::optional<std::string> previous_;
};

} // namespace

TEST(RunnerOptions, AcceptedForms) {
    std::string error;
    // An empty argument list gives the defaults: home "device", the phone, and no services URL,
    // script or launch push.
    auto defaults = parseRunnerOptions({}, error);
    ASSERT_TRUE(defaults);
    EXPECT_EQ(defaults->home, "device");
    EXPECT_FALSE(defaults->tablet);
    EXPECT_TRUE(defaults->servicesURL.empty());
    EXPECT_FALSE(defaults->script);
    EXPECT_FALSE(defaults->launchPush);

    auto all = parseRunnerOptions({"--home", "/tmp/h", "--device=tablet", "--services", "http://127.0.0.1:9",
                                   "--script", "-", "--launch-push={\"applink\":\"42\"}", "--manual-clock"},
                                  error);
    ASSERT_TRUE(all) << error;
    EXPECT_EQ(all->home, "/tmp/h");
    EXPECT_TRUE(all->tablet);
    EXPECT_EQ(all->servicesURL, "http://127.0.0.1:9");
    EXPECT_EQ(all->script, "-");
    ASSERT_TRUE(all->launchPush);
    EXPECT_EQ(all->launchPush->at("applink").stringOr(""), "42");
    EXPECT_TRUE(all->manualClock);
    EXPECT_TRUE(all->installedSchemes.empty());

    struct Schemes {
        std::vector<std::string> args;
        std::vector<std::string> expected;
    };
    // Scheme lists are split on commas, trimmed and lowercased, so "MoreApp, other-app2" gives
    // "moreapp" and "other-app2". An empty value after "=" gives an empty list.
    const Schemes schemes[] = {
        {{"--installed-schemes", "MoreApp, other-app2,x.y+z"}, {"moreapp", "other-app2", "x.y+z"}},
        {{"--installed-schemes=fb123"}, {"fb123"}},
        {{"--installed-schemes="}, {}},
    };
    for (const auto& c : schemes) {
        auto parsed = parseRunnerOptions(c.args, error);
        ASSERT_TRUE(parsed) << error;
        EXPECT_EQ(parsed->installedSchemes, c.expected) << c.args.front();
    }
}

TEST(RunnerOptions, BadInputIsRefusedWithAReason) {
    // These include options missing their value, empty values, an unknown option and a non-http
    // services URL. Also refused are a launch push that is not a JSON object or is not valid JSON,
    // empty or malformed scheme entries, and column counts that are zero, negative, non-numeric or
    // too large.
    const std::vector<std::vector<std::string>> cases = {
        {"--device", "watch"},        {"--device"},          {"--services", "ftp://x"},
        {"--home"},                   {"--home="},           {"--script"},
        {"--launch-push=[1]"},        {"--launch-push={"},   {"--colour"},
        {"--installed-schemes"},      {"--installed-schemes=a,,b"}, {"--installed-schemes=1app"},
        {"--installed-schemes=a:b"},
        {"--columns"},
        {"--columns=0"},
        {"--columns", "-3"},
        {"--columns=12x"},
        {"--columns=99999"},
    };
    for (const auto& args : cases) {
        // `error` is declared inside the loop so that a message left by an earlier case cannot
        // make the non-empty check pass.
        std::string error;
        EXPECT_FALSE(parseRunnerOptions(args, error)) << args.front();
        EXPECT_FALSE(error.empty()) << args.front();
    }
}

// The text screen's width: as asked, else the terminal's, else 80 (a file or a pipe).
TEST(RunnerOptions, TheTextScreenIsAsWideAsWhereItIsShown) {
    std::string error;
    auto asked = parseRunnerOptions({"--columns", "120"}, error);
    ASSERT_TRUE(asked) << error;
    EXPECT_EQ(asked->columns, 120);
    auto plain = parseRunnerOptions({}, error);
    ASSERT_TRUE(plain) << error;
    // Without --columns the field stays unset, and `textScreenColumns` chooses the width.
    EXPECT_FALSE(plain->columns);

    // Unsets $COLUMNS so the test process's own environment cannot give the pipe a width.
    ColumnsVariable noColumns(nullptr);
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    // The pipe's write end is no terminal and reports no width, so the default applies.
    EXPECT_EQ(runner::textScreenColumns(*plain, pipe[1]), runner::kDefaultColumns);
    EXPECT_EQ(runner::textScreenColumns(*asked, pipe[1]), 120);
    ::close(pipe[0]);
    ::close(pipe[1]);

    // A terminal of 97 columns.
    int controller = -1, terminal = -1;
    winsize size{};
    size.ws_col = 97;
    size.ws_row = 40;
    // The terminal end reports the 97 columns set in `size`, as a program writing to it would see.
    ASSERT_EQ(::openpty(&controller, &terminal, nullptr, nullptr, &size), 0);
    EXPECT_EQ(runner::textScreenColumns(*plain, terminal), 97);
    EXPECT_EQ(runner::textScreenColumns(*asked, terminal), 120);
    ::close(controller);
    ::close(terminal);
}

// Where the terminal tells no width (a pipe, a file), $COLUMNS gives it when it holds a number of
// columns; --columns always wins, and a terminal's own width wins over $COLUMNS.
TEST(RunnerOptions, ColumnsVariableGivesTheWidthWhereTheTerminalTellsNone) {
    struct Case {
        const char* columns; // $COLUMNS; nullptr: unset
        int onAPipe;
        int onATerminalOf97;
    };
    // $COLUMNS counts only as a plain positive decimal. "99999" is clamped to kMaxColumns, while
    // --columns=99999 is refused. Empty, zero, negative, trailing text, a leading space or too
    // many digits fall back to the default.
    const Case cases[] = {
        {nullptr, runner::kDefaultColumns, 97},
        {"60", 60, 97},
        {"150", 150, 97},
        {"1", 1, 97},
        {"99999", runner::kMaxColumns, 97},
        {"", runner::kDefaultColumns, 97},
        {"0", runner::kDefaultColumns, 97},
        {"-40", runner::kDefaultColumns, 97},
        {"60x", runner::kDefaultColumns, 97},
        {" 60", runner::kDefaultColumns, 97},
        {"12345678901234567890", runner::kDefaultColumns, 97},
    };
    std::string error;
    auto plain = parseRunnerOptions({}, error);
    auto asked = parseRunnerOptions({"--columns", "120"}, error);
    ASSERT_TRUE(plain && asked) << error;

    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    int controller = -1, terminal = -1;
    winsize size{};
    size.ws_col = 97;
    size.ws_row = 40;
    ASSERT_EQ(::openpty(&controller, &terminal, nullptr, nullptr, &size), 0);
    for (const Case& c : cases) {
        // Scoped to one iteration, so the value before the loop is restored once the loop ends.
        ColumnsVariable variable(c.columns);
        const std::string name = c.columns ? std::string("COLUMNS=\"") + c.columns + "\"" : "no COLUMNS";
        EXPECT_EQ(runner::textScreenColumns(*plain, pipe[1]), c.onAPipe) << name;
        EXPECT_EQ(runner::textScreenColumns(*plain, terminal), c.onATerminalOf97) << name;
        EXPECT_EQ(runner::textScreenColumns(*asked, pipe[1]), 120) << name;
        EXPECT_EQ(runner::textScreenColumns(*asked, terminal), 120) << name;
    }
    ::close(pipe[0]);
    ::close(pipe[1]);
    ::close(controller);
    ::close(terminal);
}
