/*
 * Parses the runner's command line against one table of options. Each row gives an option's
 * spellings, whether it takes a value, and a setter that checks the value and stores it in
 * RunnerOptions. parseRunnerOptions finds each argument's row by the name before any "=" (or by
 * the whole short spelling) and passes the setter the text after "=" or the next argument. It
 * stops at the first error or at help. The same table also builds the usage line and the `--help`
 * text, which adds the interpreter's commands. The text screen's width comes from --columns, the
 * terminal, $COLUMNS or the default, in that order.
 */
#include "runner/RunnerOptions.h"

#include "runner/CommandInterpreter.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string_view>

#include <sys/ioctl.h>
#include <unistd.h>

namespace runner {
namespace {

// A URL scheme: a letter, then letters, digits, "+", "-" or ".".
bool isScheme(std::string_view s) {
    // The first character must be a letter, so "" and "3d" are refused. The unsigned char cast
    // keeps isalpha defined for bytes above 127.
    if (s.empty() || !std::isalpha(static_cast<unsigned char>(s.front())))
        return false;
    // This checks the first character again too, which passes because a letter is also
    // alphanumeric.
    return std::all_of(s.begin(), s.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    });
}

// "a,b,c" (spaces around names allowed; an empty list is allowed); nullopt when a name is
// not a scheme.
std::optional<std::vector<std::string>> schemeList(std::string_view text) {
    std::vector<std::string> out;
    // Each pass cuts the text at the next comma. A trailing comma leaves the text empty and ends
    // the loop, so "a,b," gives ["a", "b"]. An empty item between commas, as in "a,,b", fails
    // isScheme below and voids the whole list.
    while (!text.empty()) {
        auto comma = text.find(',');
        std::string_view item = text.substr(0, comma);
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
        while (!item.empty() && item.front() == ' ')
            item.remove_prefix(1);
        while (!item.empty() && item.back() == ' ')
            item.remove_suffix(1);
        // An item that is only spaces trims to empty and is refused here.
        if (!isScheme(item))
            return std::nullopt;
        std::string scheme(item);
        // The names are stored in lower case, so " HTTP , Fb+x " becomes ["http", "fb+x"].
        std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        out.push_back(std::move(scheme));
    }
    return out;
}

} // namespace

std::optional<int> columnsFromEnvironment(const char* text) {
    if (!text)
        return std::nullopt;
    const std::string_view value(text);
    // At most nine digits keeps std::stoi inside int range (999999999 is below 2^31), so it cannot
    // throw. Signs, spaces and anything else not a digit are refused by the digit check.
    if (value.empty() || value.size() > 9 ||
        !std::all_of(value.begin(), value.end(), [](unsigned char c) { return std::isdigit(c); }))
        return std::nullopt;
    const int columns = std::stoi(std::string(value));
    // "0" and "000" parse to zero and are refused.
    if (columns < 1)
        return std::nullopt;
    // A larger width is clamped rather than refused, so "5000" gives kMaxColumns (2000).
    return std::min(columns, kMaxColumns);
}

int textScreenColumns(const RunnerOptions& options, int output) {
    // --columns, when given, wins over the terminal and the environment.
    if (options.columns)
        return *options.columns;
    winsize size{};
    // isatty is checked before the ioctl. A terminal that reports a width of 0 falls through to
    // $COLUMNS, like output that is not a terminal.
    if (isatty(output) && ::ioctl(output, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return std::min(int(size.ws_col), kMaxColumns);
    if (auto columns = columnsFromEnvironment(std::getenv("COLUMNS")))
        return *columns;
    return kDefaultColumns;
}

namespace {

using Takes = RunnerOption::Takes;

bool setHome(RunnerOptions& options, std::optional<std::string_view> value, std::string& error) {
    // "--home=" passes an empty value and gets the same error as a missing one.
    if (!value || value->empty()) {
        error = "--home needs a folder";
        return false;
    }
    options.home = std::string(*value);
    return true;
}

bool setDevice(RunnerOptions& options, std::optional<std::string_view> value, std::string& error) {
    // The match is exact and case-sensitive, so "Phone" is refused.
    if (!value || (*value != "phone" && *value != "tablet")) {
        error = "--device must be phone or tablet";
        return false;
    }
    options.tablet = *value == "tablet";
    return true;
}

bool setServices(RunnerOptions& options, std::optional<std::string_view> value, std::string& error) {
    // Only the prefix is checked, and it is case-sensitive; the rest of the URL is stored as
    // given.
    if (!value || !(value->starts_with("http://") || value->starts_with("https://"))) {
        error = "--services needs an http or https URL";
        return false;
    }
    options.servicesURL = std::string(*value);
    return true;
}

bool setScript(RunnerOptions& options, std::optional<std::string_view> value, std::string& error) {
    // "-" passes like any other non-empty name and is stored as it is.
    if (!value || value->empty()) {
        error = "--script needs a file, or - for standard input";
        return false;
    }
    options.script = std::string(*value);
    return true;
}

bool setLaunchPush(RunnerOptions& options, std::optional<std::string_view> value, std::string& error) {
    // A bare --launch-push, with no "=", launches with an empty payload.
    if (!value) {
        options.launchPush = platform::Dictionary{};
        return true;
    }
    auto payload = platform::Value::fromJSON(*value);
    // The text must parse as JSON and be an object, so "[1]" or "42" is refused.
    if (!payload || !payload->dictionary()) {
        error = "--launch-push needs a JSON object";
        return false;
    }
    options.launchPush = *payload->dictionary();
    return true;
}

bool setManualClock(RunnerOptions& options, std::optional<std::string_view>, std::string&) {
    options.manualClock = true;
    return true;
}

bool setColumns(RunnerOptions& options, std::optional<std::string_view> value, std::string& error) {
    // At most four digits keeps stoi from overflowing. Text that is not all digits becomes 0, so
    // "abc", "0" and "2001" all end in the same range error.
    const bool digits = value && !value->empty() && value->size() <= 4 &&
                        std::all_of(value->begin(), value->end(), [](unsigned char c) { return std::isdigit(c); });
    const int columns = digits ? std::stoi(std::string(*value)) : 0;
    if (columns < 1 || columns > kMaxColumns) {
        error = "--columns needs a number of columns from 1 to " + std::to_string(kMaxColumns);
        return false;
    }
    options.columns = columns;
    return true;
}

bool setInstalledSchemes(RunnerOptions& options, std::optional<std::string_view> value, std::string& error) {
    // A missing value yields nullopt and the error. "--installed-schemes=" passes an empty value,
    // which schemeList accepts as an empty list.
    auto schemes = value ? schemeList(*value) : std::nullopt;
    if (!schemes) {
        error = "--installed-schemes needs a comma-separated list of URL schemes";
        return false;
    }
    options.installedSchemes = std::move(*schemes);
    return true;
}

bool setConsole(RunnerOptions& options, std::optional<std::string_view>, std::string&) {
    options.console = true;
    return true;
}

bool setHelp(RunnerOptions& options, std::optional<std::string_view>, std::string&) {
    options.help = true;
    return true;
}

// The options, as `--help` lists them; the README gives the longer account of each.
constexpr RunnerOption kOptions[] = {
    {"--home", "", Takes::Value, "DIR", "the device home, with Documents, the drive (default: ./device)", setHome},
    {"--device", "", Takes::Value, "phone|tablet", "the device the app runs on (default: phone)", setDevice},
    {"--services", "", Takes::Value, "URL",
     "use the remote services at URL instead of starting the embedded ones on loopback", setServices},
    {"--script", "", Takes::Value, "FILE",
     "read the commands from FILE (- for standard input) instead of the terminal", setScript},
    {"--launch-push", "", Takes::OptionalValue, "JSON",
     "launch as if a push notification (this payload, else {}) started the app", setLaunchPush},
    {"--manual-clock", "", Takes::Nothing, "",
     "time moves only as the commands say (wait N: exactly N s), for repeatable scripts", setManualClock},
    {"--columns", "", Takes::Value, "N",
     "the text screen's width (default: the terminal's, else $COLUMNS, else 80)", setColumns},
    {"--installed-schemes", "", Takes::Value, "LIST",
     "comma-separated URL schemes of other applications that count as installed", setInstalledSchemes},
    {"--console", "", Takes::Nothing, "",
     "show the system's console lines on standard error (else Library/Logs/console.log)", setConsole},
    {"--help", "-h", Takes::Nothing, "", "print this help and end", setHelp},
};

// Where the summaries of `--help` start, past the widest spelling.
constexpr std::size_t kHelpIndent = 2;
// This is the gap after the widest spelling. Each row is padded by widest minus its own length
// plus this gap.
constexpr std::size_t kHelpGap = 2;

// `rows` of (spelling, summary) as `--help` lists them, the summaries in one column.
std::string helpRows(const std::vector<std::pair<std::string, std::string_view>>& rows) {
    // The widest spelling is found before any row is written, so every summary starts in one
    // column. For example, with "--console" (9) and "--home DIR" (10), widest is 10 and
    // "--console" gets 3 spaces. Every summary then starts at column 14.
    std::size_t widest = 0;
    for (const auto& [spelling, summary] : rows)
        widest = std::max(widest, spelling.size());
    std::string out;
    for (const auto& [spelling, summary] : rows) {
        out += std::string(kHelpIndent, ' ') + spelling;
        out += std::string(widest - spelling.size() + kHelpGap, ' ');
        out += summary;
        out += '\n';
    }
    return out;
}

} // namespace

// The span views the static table, so it stays valid for the whole run.
std::span<const RunnerOption> runnerOptions() {
    return kOptions;
}

std::string optionSpelling(const RunnerOption& option) {
    std::string out;
    if (!option.shortName.empty())
        out = std::string(option.shortName) + ", ";
    out += option.name;
    switch (option.takes) {
    case Takes::Nothing:
        break;
    case Takes::Value:
        out += " " + std::string(option.value);
        break;
    case Takes::OptionalValue:
        // An optional value is shown glued with "=" because the parser takes such a value only
        // from the same argument, never from the next one.
        out += "[=" + std::string(option.value) + "]";
        break;
    }
    return out;
}

std::string runnerUsage() {
    constexpr std::string_view kProgram = "usage: ferrowick";
    constexpr std::size_t kUsageWidth = 100;
    std::string out(kProgram);
    std::size_t lineStart = 0;
    for (const RunnerOption& option : kOptions) {
        std::string item = optionSpelling(option);
        // In the usage, a row with a short name shows both names joined by "|" and drops any
        // value, as in "[-h|--help]". Only --help has a short name.
        if (!option.shortName.empty())
            item = std::string(option.shortName) + "|" + std::string(option.name);
        item = "[" + item + "]";
        // The 1 counts the space before the item. lineStart starts at 0, so the first line's width
        // includes "usage: ferrowick". Each continuation line is indented by that prefix's length,
        // so the items line up under the first one.
        if (out.size() - lineStart + 1 + item.size() > kUsageWidth) {
            out += '\n';
            lineStart = out.size();
            out += std::string(kProgram.size(), ' ');
        }
        out += " " + item;
    }
    return out + "\n";
}

std::string runnerHelp() {
    std::string out = runnerUsage();
    out += "\nRuns the drive on a stand-in device and shows its screen as text; reads one command a line\n"
           "from the terminal or a script. The README gives the longer account.\n\noptions:\n";
    std::vector<std::pair<std::string, std::string_view>> rows;
    for (const RunnerOption& option : kOptions)
        rows.emplace_back(optionSpelling(option), option.summary);
    out += helpRows(rows);
    out += "\ncommands:\n";
    // Options and commands go through helpRows separately, so each section aligns its summaries to
    // its own widest spelling.
    rows.clear();
    for (const CommandInterpreter::Command& command : CommandInterpreter::commands())
        rows.emplace_back(CommandInterpreter::commandSpelling(command), command.summary);
    out += helpRows(rows);
    return out;
}

std::optional<RunnerOptions> parseRunnerOptions(const std::vector<std::string>& args, std::string& error) {
    RunnerOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        // The name ends at the first "=", so in "--home=a=b" the name is "--home" and the value is
        // "a=b".
        const std::string_view name = arg.substr(0, arg.find('='));
        const RunnerOption* option = nullptr;
        // Long names are matched against the part before "=", but the short name only against the
        // whole argument. So "-h=1" matches no row and is reported as unknown.
        for (const RunnerOption& row : kOptions)
            if (name == row.name || (!row.shortName.empty() && arg == row.shortName))
                option = &row;
        // An option that takes nothing but is given "=value", as in "--console=yes", is reported
        // as an unknown option.
        if (!option || (option->takes == Takes::Nothing && name != arg)) {
            error = "unknown option \"" + std::string(arg) + "\"";
            return std::nullopt;
        }
        std::optional<std::string_view> value;
        if (name != arg)
            value = arg.substr(name.size() + 1);
        else if (option->takes == Takes::Value && i + 1 < args.size())
            value = args[++i];
        if (!option->apply(options, value, error))
            return std::nullopt;
        // Parsing stops at help, so "-h --bogus" answers the help options without reporting the
        // unknown option.
        if (options.help)
            return options;
    }
    return options;
}

} // namespace runner
