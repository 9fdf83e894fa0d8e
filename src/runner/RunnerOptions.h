#pragma once
// The command line of `ferrowick`: the options, one row each in runnerOptions(), the table the
// parser reads and `--help` prints (with the commands of CommandInterpreter::commands()).
// An option that takes a value is written "--name value" or "--name=value"; one whose value may
// be left out ("--launch-push[=JSON]") only with "=". "-h" or "--help" prints the help on
// standard output and ends (exit status 0); the options after it are not read.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Value.h"

namespace runner {

struct RunnerOptions {
    std::string home = "device";
    bool tablet = false;
    std::string servicesURL; // empty: start the embedded services
    std::optional<std::string> script; // "-": standard input
    std::optional<platform::Dictionary> launchPush;
    // Time moves only as the commands say: `wait N` by exactly N, `tap` while it waits for its
    // label, and each settle by what the command set off (see runner::settle), so scripted runs
    // are repeatable; its date goes on from where the last run on the device home left the clock
    // (Library/"ferrowick-clock"), else from the real time.
    bool manualClock = false;
    bool console = false; // the console lines on standard error, not in Library/Logs/console.log
    std::vector<std::string> installedSchemes; // lower case
    std::optional<int> columns;                // --columns: the text screen's width
    bool help = false; // -h or --help: print the help and end; the options after it are not read
};

// The text screen's width: --columns when given, else the width of the terminal that `output`
// (a file descriptor) is now, else (not a terminal, or one that tells no width) $COLUMNS when it
// holds a number of columns, else 80. Wider than kMaxColumns counts as kMaxColumns. The runner
// asks again before every command, so the screen follows a terminal that is resized.
int textScreenColumns(const RunnerOptions& options, int output);
// A width as $COLUMNS gives it: a whole number from 1 up (larger than kMaxColumns counts as
// kMaxColumns); nullopt for no value or anything else.
std::optional<int> columnsFromEnvironment(const char* text);
inline constexpr int kDefaultColumns = 80;

// Parses the arguments after the program name; on bad input answers nullopt and fills `error`.
std::optional<RunnerOptions> parseRunnerOptions(const std::vector<std::string>& args, std::string& error);

// One option of the command line, as the parser reads it and `--help` shows it.
struct RunnerOption {
    enum class Takes {
        Nothing,       // "--name"
        Value,         // "--name value" or "--name=value"
        OptionalValue, // "--name" or "--name=value"
    };
    std::string_view name;      // "--home"
    std::string_view shortName; // "-h", or empty
    Takes takes = Takes::Nothing;
    std::string_view value;   // what the value is, as the usage names it ("DIR"), or empty
    std::string_view summary; // one line for `--help`
    // Sets what the option says in `options`; a value it cannot take fills `error` and answers
    // false. `value` is nullopt when none was given.
    bool (*apply)(RunnerOptions& options, std::optional<std::string_view> value, std::string& error) = nullptr;
};
// Every option the parser accepts, in the order `--help` lists them.
std::span<const RunnerOption> runnerOptions();
// How an option is written in the usage: "--home DIR", "--launch-push[=JSON]", "-h, --help".
std::string optionSpelling(const RunnerOption& option);

// The usage line: the program and each option of runnerOptions() in brackets.
std::string runnerUsage();
// What `--help` prints: the usage, then every option and every command of
// CommandInterpreter::commands(), one line each.
std::string runnerHelp();

// The widest text screen asked for with --columns.
inline constexpr int kMaxColumns = 2000;

} // namespace runner
