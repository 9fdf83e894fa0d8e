#pragma once
// The command line of `ferrowick`:
//   --home DIR             the device home (default "./device")
//   --device phone|tablet  the device profile (default phone)
//   --services URL         use these remote services instead of starting the embedded ones
//   --script FILE          read commands from FILE ("-" for standard input) instead of the terminal
//   --launch-push[=JSON]   launch as if a remote notification started the application
//   --manual-clock         time moves only as the commands say: `wait N` by exactly N, `tap`
//                          while it waits for its label, and each settle by what the command
//                          set off (see runner::settle), so scripted runs are repeatable;
//                          its date goes on from where the last run on the device home left
//                          the clock (Library/"ferrowick-clock"), else from the real time
//   --console              show the system's console lines on standard error (by default they
//                          go to Library/Logs/console.log under the device home)
//   --installed-schemes LIST  comma-separated URL schemes of other applications that count as
//                          installed (canOpenURL answers yes), besides the system's own
//   --columns N            the text screen's width in columns (by default the terminal's as it
//                          is at each command when the output is a terminal, else $COLUMNS, else
//                          80; never wider than the screen's own)
//   -h, --help             print the usage on standard output and end (exit status 0)
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"

namespace runner {

struct RunnerOptions {
    std::string home = "device";
    bool tablet = false;
    std::string servicesURL; // empty: start the embedded services
    std::optional<std::string> script;
    std::optional<platform::Dictionary> launchPush;
    bool manualClock = false;
    bool console = false;
    std::vector<std::string> installedSchemes; // lower case
    std::optional<int> columns;                // --columns: the text screen's width
    bool help = false; // -h or --help: print the usage and end; the options after it are not read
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

inline constexpr const char* kRunnerUsage =
    "usage: ferrowick [--home DIR] [--device phone|tablet] [--services URL] [--script FILE|-]\n"
    "                 [--launch-push[=JSON]] [--manual-clock] [--console] [--installed-schemes LIST]\n"
    "                 [--columns N] [-h|--help]\n"
    "  --columns N  the text screen's width (default: the terminal's, else $COLUMNS, else 80)\n";

// The widest text screen asked for with --columns.
inline constexpr int kMaxColumns = 2000;

} // namespace runner
