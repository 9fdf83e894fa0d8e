#pragma once
// The runner's commands, one line each, carried out on the main thread against the running
// application: the rows of CommandInterpreter::commands(), the table `execute` dispatches by and
// `help` and `ferrowick --help` list (the README gives the longer account of each).
//
// Every command answers a text for the terminal; an unknown command or a target that is not
// on screen answers an error line and changes nothing.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace runner {

// What a command (or the launch) starts is told apart from what was there before it by marks
// taken just before it runs: animations recorded and timers scheduled after them are its own
// (runner::commandMarks).
struct CommandMarks {
    std::uint64_t animations = UINT64_MAX;
    std::uint64_t timers = UINT64_MAX;
};

struct CommandResult {
    bool ok = true;
    std::string output; // printed as is; ends with a newline when not empty
    bool quit = false;
    // The command moved the clock by an exact amount itself (`wait`): the settle after it
    // must not move it further.
    bool movedTheClock = false;
    // The command let time pass before it acted (`tap` waiting for its label): the marks taken
    // as it acted, which tell what it set off from what came while it waited.
    std::optional<CommandMarks> actedAt;
};

class CommandInterpreter {
public:
    // `waitFor(seconds)` lets time pass on the main run loop (real or manual).
    explicit CommandInterpreter(std::function<void(double)> waitFor) : waitFor_(std::move(waitFor)) {}

    CommandResult execute(std::string_view line);

    // One command: its name, what follows it ("<label>"), one line of what it does, and what
    // runs it (`waitFor` lets time pass, as given to the interpreter).
    struct Command {
        std::string_view name;
        std::string_view arguments;
        std::string_view summary;
        CommandResult (*run)(std::string_view argument, const std::function<void(double)>& waitFor) = nullptr;
    };
    // Every command `execute` carries out, in the order `help` lists them.
    static std::span<const Command> commands();
    // How a command is written in the help: "tap <label>".
    static std::string commandSpelling(const Command& command);

private:
    std::function<void(double)> waitFor_;
};

} // namespace runner
