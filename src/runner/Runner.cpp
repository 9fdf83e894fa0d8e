#include "runner/Runner.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "app/FerrowickMain.h"
#include "app/RootViewController.h"
#include "platform/foundation/Crypto.h"
#include "platform/foundation/DeviceHome.h"
#include "platform/foundation/Folder.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/foundation/Services.h"
#include "platform/foundation/WorkInFlight.h"
#include "platform/net/URLConnection.h"
#include "platform/runloop/Clock.h"
#include "platform/runloop/RunLoop.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/ui/Image.h"
#include "platform/ui/TextFonts.h"
#include "platform/ui/TextRenderer.h"
#include "platform/ui/TextSupport.h"
#include "platform/web/WebView.h"
#include "runner/CommandInterpreter.h"
#include "runner/ConsoleLog.h"
#include "runner/RunnerOptions.h"
#include "services/StandardEndpoints.h"

namespace runner {
namespace {

using platform::RunLoop;

// A little clock time past an animation's end, so the did-stop due at its end has run.
constexpr double kAnimationEndMargin = 0.01;
// Where the console lines go: Library/Logs/console.log under the device home.
constexpr const char* kConsoleLogFolder = "Logs";
constexpr const char* kConsoleLogFile = "console.log";
// How long after the launch's first screen the page hosts start ahead of later pages (on the
// app's clock): on a device the person is looking at the first screen by then.
constexpr double kPageHostsAfterFirstScreenSeconds = 1.0;

// The clock's date when a run on the device home ended: Library/"ferrowick-clock", the seconds
// since 1970 as text. The manual clock goes on from it (see manualClockStart).
constexpr const char* kClockDateFile = "ferrowick-clock";
constexpr std::uint64_t kMaxClockDateBytes = 64;
// A stored date outside these bounds (before 1970, after the year 9999) is not a date the
// clock could have shown, and is not taken.
constexpr double kLatestClockDate = 253'402'300'799.0;

// The largest script `--script` reads.
constexpr std::uint64_t kMaxScriptBytes = 16u << 20;

// The text of the script file the person named, read through its folder.
std::optional<std::string> readScript(const std::filesystem::path& given) {
    std::error_code ec;
    const auto file = std::filesystem::absolute(given, ec);
    if (ec || !file.has_filename())
        return std::nullopt;
    // The folder the person named, opened as given: the one path the runner opens.
    auto folder = platform::Folder::openPath(file.parent_path(), platform::Folder::PathLinks::Followed);
    if (!folder)
        return std::nullopt;
    // Not a file of the app's: a link the person keeps there is followed within its folder.
    return folder->readString(file.filename(), kMaxScriptBytes, nullptr, platform::Folder::Links::Beneath);
}

// Where the manual clock's date starts: where the clock of the last run on this device home
// left it, so that a run starting from a copy of a home sees the same dates whenever it is
// started, and the dates the app stored there (when a video last played, when the next
// configuration is due) lie in the same past for every such run. A home that no run left a date
// in starts at the real time.
double manualClockStart() {
    if (auto library = platform::DeviceHome::libraryFolder())
        if (auto text = library->readString(kClockDateFile, kMaxClockDateBytes)) {
            char* end = nullptr;
            const double stored = std::strtod(text->c_str(), &end);
            if (end != text->c_str() && std::isfinite(stored) && stored >= 0 && stored <= kLatestClockDate)
                return stored;
        }
    return platform::SystemClock().now();
}

// Keeps the clock's date as the run ends, for the next run's manual clock (manualClockStart).
// The file is replaced whole but not flushed to the disk: the exit does not wait for the disk
// (a flush took from a few to hundreds of milliseconds on a busy machine). What a power loss can
// cost is harmless: the older date, or no readable date, with which the next manual clock starts
// at the real time, as on a home that no run left a date in; nothing of the person's or of the
// app's stored state depends on it.
void storeClockDate() {
    char text[40];
    std::snprintf(text, sizeof text, "%.6f\n", platform::Clock::current().now());
    auto library = platform::DeviceHome::libraryFolder(true);
    if (!library || !library->writeAtomically(kClockDateFile, text, nullptr, /*durable=*/false))
        platform::logLine("ferrowick: cannot keep the clock's date in the device home");
}

// Seconds as a person reads them: "15", "0.5".
std::string formatSeconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", seconds);
    return text;
}

// Hands lines from the command source to the main thread one at a time: the next line is
// read only after the previous command has finished, so a `wait` is never overtaken. The
// reading happens on a thread of its own, so the main run loop goes on while it waits for a line.
class CommandFeeder {
public:
    CommandFeeder(std::istream& input, std::ostream& output, CommandInterpreter& interpreter,
                  bool interactive, std::function<void()> beforeEachCommand)
        : input_(input), output_(output), interpreter_(interpreter), interactive_(interactive),
          beforeEachCommand_(std::move(beforeEachCommand)) {}

    void start() {
        thread_ = std::thread([this] { readLoop(); });
    }

    // Answers false when the reader is still blocked on its input (the run ended another
    // way): the thread is then left to end with the process, and this object must outlive it.
    bool finish() {
        bool blocked;
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            blocked = reading_;
        }
        finished_.notify_all();
        if (!thread_.joinable())
            return true;
        if (blocked) {
            thread_.detach();
            return false;
        }
        thread_.join();
        return true;
    }

private:
    void readLoop() {
        std::string line;
        for (;;) {
            if (interactive_)
                output_ << "> " << std::flush;
            {
                std::lock_guard lock(mutex_);
                reading_ = true;
            }
            bool gotLine = static_cast<bool>(std::getline(input_, line));
            bool quit = !gotLine;
            {
                std::unique_lock lock(mutex_);
                reading_ = false;
                if (stopping_)
                    return;
                busy_ = true;
            }
            platform::performOnMain([this, line, quit] {
                if (beforeEachCommand_)
                    beforeEachCommand_();
                CommandResult result;
                result.quit = quit;
                if (!quit)
                    result = runCommand(interpreter_, line);
                output_ << result.output;
                if (interactive_ && !result.quit && result.ok && line.rfind("screen", 0) != 0) {
                    if (beforeEachCommand_)
                        beforeEachCommand_();
                    output_ << platform::TextRenderer::renderScreen() << "\n";
                }
                output_ << std::flush;
                if (result.quit)
                    platform::Application::shared().terminate();
                {
                    std::lock_guard lock(mutex_);
                    busy_ = false;
                    stopping_ = stopping_ || result.quit;
                }
                finished_.notify_all();
            });
            std::unique_lock lock(mutex_);
            finished_.wait(lock, [this] { return !busy_ || stopping_; });
            if (stopping_)
                return;
        }
    }

    std::istream& input_;
    std::ostream& output_;
    CommandInterpreter& interpreter_;
    bool interactive_;
    std::function<void()> beforeEachCommand_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable finished_;
    bool busy_ = false;
    bool reading_ = false;
    bool stopping_ = false;
};

// Hands the lines of a script already read whole to the main run loop one at a time, from the
// run loop itself: each command, once run, queues the next line, so the commands run in order
// with the loop turning between them, as lines from a terminal do (CommandFeeder), without a
// thread to read them and to wake the loop for each. The end of the script quits.
class ScriptFeeder : public std::enable_shared_from_this<ScriptFeeder> {
public:
    ScriptFeeder(std::istream& input, std::ostream& output, CommandInterpreter& interpreter,
                 std::function<void()> beforeEachCommand)
        : input_(input), output_(output), interpreter_(interpreter),
          beforeEachCommand_(std::move(beforeEachCommand)) {}

    void start() { queueNext(); }

private:
    void queueNext() {
        platform::RunLoop::main().perform([self = shared_from_this()] { self->runNext(); });
    }

    void runNext() {
        std::string line;
        CommandResult result;
        result.quit = true;
        if (std::getline(input_, line))
            platform::callGuarded("runner: command", [&] {
                if (beforeEachCommand_)
                    beforeEachCommand_();
                result = runCommand(interpreter_, line);
            });
        output_ << result.output << std::flush;
        if (result.quit)
            platform::Application::shared().terminate();
        else
            queueNext();
    }

    std::istream& input_;
    std::ostream& output_;
    CommandInterpreter& interpreter_;
    std::function<void()> beforeEachCommand_;
};

// Sends the system's console lines to `file` (bounded, see ConsoleLog), so they never
// interleave with the screen. The file stays open for the rest of the process: lines from
// other threads may come until its very end. Answers false, leaving the lines on standard
// error, when it cannot.
bool routeConsoleTo(const platform::Folder& folder) {
    // Never freed: the sink may be called until the process ends.
    ConsoleLog* log = ConsoleLog::open(folder, kConsoleLogFile).release();
    if (!log)
        return false;
    platform::setLogSink([log](std::string_view line) { log->write(line); });
    return true;
}

} // namespace

CommandMarks commandMarks() {
    auto last = platform::AnimationLog::shared().last();
    return {last ? last->id : 0, RunLoop::timerMark()};
}

std::uint64_t settleWriteOffs() {
    return RunLoop::writeOffCount();
}

SettleResult settle(const CommandMarks& command) {
    auto& loop = RunLoop::main();
    auto& clock = platform::Clock::current();
    // The system clock's bound: the whole settle waits at most this long in real time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                                   std::chrono::duration<double>(kSettleLimitSeconds));
    auto realSecondsLeft = [deadline] {
        return std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
    };
    const double start = clock.monotonic();
    // How far the settle follows: kTimerSettleLimitSeconds past the start, and past each
    // moment at which work it followed went on. The clock never passes the limit: work due
    // beyond it stops the settle early.
    double horizon = start + kTimerSettleLimitSeconds;
    const double limit = start + kSettleChainLimitSeconds;
    // When the awaited animations end, on the clock's monotonic time; none: nullopt.
    const std::uint64_t animationsEnd = commandMarks().animations;
    auto awaitedAnimationsEnd = [&]() -> std::optional<double> {
        std::optional<double> end;
        for (const auto& record : platform::AnimationLog::shared().runningRecords()) {
            bool commandsOwn = record.id > command.animations && record.id <= animationsEnd;
            bool changesTheScreen = record.kind != platform::AnimationKind::Property;
            if (!commandsOwn && !changesTheScreen)
                continue;
            // One that would outlast the limit (a long or repeating one) is not waited for.
            double at = record.startTime + record.totalDuration();
            if (std::isfinite(at) && at - clock.monotonic() <= kAnimationSettleLimitSeconds)
                end = std::max(end.value_or(at), at);
        }
        return end;
    };
    // The timers the command itself set, before this settle: those that descend from them are
    // what it set off, as opposed to what replies and other work set meanwhile.
    const std::uint64_t commandsOwnTimersEnd = RunLoop::timerMark();
    // Whether a timer the command set off has fired in this settle: from then on the messages
    // that pages hold are what it set off too.
    bool followingWhatItSetOff = false;
    // The manual clock moves to the timers the command set and to those that carry held messages
    // on, which costs no real time; on the system clock they fire while the next command is
    // awaited instead of keeping the person waiting for them.
    const bool followsTimers = clock.isManual();
    for (;;) {
        if (!loop.runUntilIdle(realSecondsLeft()))
            return {false, "replies or background work still under way after " +
                               formatSeconds(kSettleLimitSeconds) + " s"};
        const double now = clock.monotonic();
        std::optional<double> target;
        std::string pending;
        if (now < horizon)
            if (auto end = awaitedAnimationsEnd()) {
                // Their did-stop runs at their end: move just past it, within the horizon.
                target = std::min(std::max(*end, now) + kAnimationEndMargin, horizon);
                pending = "animations";
            }
        // Work that waits for a timer within the horizon (a one-shot timer scheduled since the
        // command began, a message a bridge holds): the clock moves to the next timer.
        const double nextOwn =
            followsTimers ? loop.nextOneShotSetAfter(command.timers) : std::numeric_limits<double>::infinity();
        const bool held = followsTimers && platform::WorkInFlight::anyMessageHeld();
        bool carriesHeldMessages = false;
        if (nextOwn <= horizon || held) {
            if (double next = loop.nextFireTime(); next <= horizon && next <= target.value_or(next)) {
                target = next;
                pending = held ? "messages a page holds" : "timers it set";
                carriesHeldMessages = held;
            }
        }
        const double nextSetOff = followsTimers ? loop.nextOneShotSetOff(command.timers, commandsOwnTimersEnd)
                                                : std::numeric_limits<double>::infinity();
        if (!target)
            return {};
        if (*target > limit)
            return {false, pending + " still under way after " + formatSeconds(kSettleChainLimitSeconds) +
                               " s of clock time"};
        const double step = std::max(*target - now, 0.0);
        if (clock.isManual()) {
            // Idle, every timer due by now has fired: one still due cannot be moved past.
            if (step <= 0)
                return {false, "work that kept coming back"};
            loop.passTime(step);
        } else {
            double until = now + step;
            loop.runUntil([&clock, until] { return clock.monotonic() >= until; },
                          std::max(0.0, std::min(step, realSecondsLeft())) + 0.1);
            if (realSecondsLeft() <= 0)
                return {false,
                        pending + " still under way after " + formatSeconds(kSettleLimitSeconds) + " s"};
        }
        // What the command set off went on: the settle follows it a horizon further.
        const double reached = clock.monotonic();
        if (nextSetOff <= reached)
            followingWhatItSetOff = true;
        if (nextSetOff <= reached || (followingWhatItSetOff && carriesHeldMessages))
            horizon = std::max(horizon, reached + kTimerSettleLimitSeconds);
    }
}

SettleResult settle() {
    return settle(CommandMarks{});
}

namespace {

// A settle that stopped before what it followed ran out says so: the screen may still change.
// The note is broken between words into lines as wide as the text screen, as its own lines are.
std::string stoppedEarlyNote(const SettleResult& settled) {
    if (settled.complete)
        return {};
    const std::string note = "note: stopped settling with " + settled.pending + "; the screen may still change";
    std::string out;
    for (const auto& line : platform::detail::wrapText(
             platform::detail::decodeUTF8(note), std::size_t(std::max(platform::TextRenderer::columns(), 1))))
        out += platform::detail::encodeUTF8(line) + "\n";
    return out;
}

} // namespace

CommandResult runCommand(CommandInterpreter& interpreter, std::string_view line) {
    CommandMarks marks = commandMarks();
    CommandResult result = interpreter.execute(line);
    // The next command sees what this one brought: replies, queued work, animations, what it
    // set off. A wait has moved the clock by what it said and left the loop idle there
    // (RunLoop::passTime); on the system clock it has let that much real time pass, and ends then.
    if (result.quit || result.movedTheClock)
        return result;
    // A command that waited before it acted (a `tap` whose label showed a moment later) set off
    // only what followed its act: what the waiting brought is the clock's, as in a `wait`.
    result.output += stoppedEarlyNote(settle(result.actedAt.value_or(marks)));
    return result;
}

void waitFor(double seconds, bool manualClock) {
    auto& loop = RunLoop::main();
    if (!manualClock) {
        loop.runUntil([] { return false; }, seconds);
        return;
    }
    // Time passes timer by timer with the loop idle after each, so replies arrive while it
    // passes, as they would on the system clock, instead of every timer of the span firing
    // before any reply is in. The clock moves by `seconds` exactly.
    loop.passTime(seconds);
}

int runScript(std::istream& script, std::ostream& output, CommandInterpreter& interpreter,
              std::function<void()> beforeEachCommand) {
    std::make_shared<ScriptFeeder>(script, output, interpreter, std::move(beforeEachCommand))->start();
    return platform::Application::shared().run();
}

int runCommands(std::istream& input, std::ostream& output, CommandInterpreter& interpreter,
                bool interactive, std::function<void()> beforeEachCommand) {
    auto feeder =
        std::make_unique<CommandFeeder>(input, output, interpreter, interactive, std::move(beforeEachCommand));
    feeder->start();
    int status = platform::Application::shared().run();
    if (!feeder->finish())
        feeder.release(); // still reading from the terminal: it ends with the process
    return status;
}

int runFerrowick(int argc, char** argv) {
    setUpProcessHeap();
    platform::ProcessInfo::setArguments(argc, argv);
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    std::string error;
    auto options = parseRunnerOptions(args, error);
    if (!options) {
        std::fprintf(stderr, "ferrowick: %s\n%s(--help lists every option and command)\n", error.c_str(),
                     runnerUsage().c_str());
        return 2;
    }
    if (options->help) {
        std::fputs(runnerHelp().c_str(), stdout);
        return 0;
    }
    // The fonts load on a thread of their own while the rest starts; the drive's first text
    // finds them ready instead of waiting for them on the main thread. The faces of the first
    // screen's rows and ad pages that the load has not reached by then are opened while the
    // launch waits for its first replies, not when the first screen is drawn.
    std::vector<platform::SystemFontFace> firstScreenFaces = app::RootViewController::rowFaces();
    firstScreenFaces.push_back({false, platform::WebView::kPageFontSize});
    platform::startLoadingFonts(firstScreenFaces, platform::FacesLeft::OpenedWhenIdle);
    // The network stack and the digests set themselves up on first use; they do so now, beside
    // the rest of the start, instead of in the way of the launch's first request; the PNG
    // reader's first use is last, before the first picture is downloaded. The page hosts
    // start once the first screen is drawn (below).
    platform::startPreparingNetwork();
    platform::startPreparingCrypto();
    platform::startPreparingImages();
    if (!platform::DeviceHome::setCurrent(options->home)) {
        std::fprintf(stderr, "ferrowick: cannot use \"%s\" as the device home\n", options->home.c_str());
        return 1;
    }
    // The log's folder is the app's own only as a real folder: a link or a file at its name is
    // left alone, and the lines stay on standard error.
    if (!options->console) {
        const auto library = platform::DeviceHome::libraryFolder(true);
        const auto logFolder = library ? library->makeSubfolder(kConsoleLogFolder) : std::nullopt;
        if (!logFolder || !routeConsoleTo(*logFolder))
            std::fprintf(stderr, "ferrowick: cannot write the console log; its lines stay on standard error\n");
    }
    platform::Device::setProfile(options->tablet ? platform::DeviceProfile::Tablet
                                                 : platform::DeviceProfile::Phone);
    // The text screen is as wide as where it is shown, read again before every command: a
    // terminal may be resized between two screens.
    const std::optional<int> askedColumns = options->columns;
    auto followTerminalWidth = [askedColumns] {
        RunnerOptions widthOptions;
        widthOptions.columns = askedColumns;
        platform::TextRenderer::setColumns(textScreenColumns(widthOptions, STDOUT_FILENO));
    };
    followTerminalWidth();
    if (options->manualClock) {
        platform::Clock::setCurrent(std::make_shared<platform::ManualClock>(manualClockStart()));
        // Answers of downloads and background work come back in the order the work began, so
        // a script sees the same sequence however fast the machine runs each piece.
        platform::WorkInFlight::setAnswersInStartOrder(true);
    }

    std::unique_ptr<services::ServiceHost> embedded;
    std::string servicesURL = options->servicesURL;
    if (servicesURL.empty()) {
        embedded = std::make_unique<services::ServiceHost>();
        // Nothing reads the embedded services' request log: kept, it would grow for as long as
        // the app runs.
        embedded->setKeepsRequestLog(false);
        services::installStandardEndpoints(*embedded);
        servicesURL = embedded->start();
        if (servicesURL.empty()) {
            std::fprintf(stderr, "ferrowick: cannot start the embedded services on loopback\n");
            return 1;
        }
        platform::logLine("ferrowick: embedded services at " + servicesURL);
    }
    platform::setServicesBaseURL(servicesURL);

    std::istringstream scriptFile;
    std::istream* input = &std::cin;
    if (options->script && *options->script != "-") {
        auto script = readScript(*options->script);
        if (!script) {
            std::fprintf(stderr, "ferrowick: cannot read the script \"%s\"\n", options->script->c_str());
            return 1;
        }
        scriptFile.str(std::move(*script));
        input = &scriptFile;
    }
    bool interactive = !options->script && isatty(STDIN_FILENO);

    platform::Dictionary launchOptions;
    if (options->launchPush)
        launchOptions[platform::kApplicationLaunchOptionsRemoteNotificationKey] = *options->launchPush;
    if (!options->installedSchemes.empty()) {
        auto& application = platform::Application::shared();
        auto schemes = application.installedSchemes();
        schemes.insert(options->installedSchemes.begin(), options->installedSchemes.end());
        application.setInstalledSchemes(std::move(schemes));
    }
    // The host of the first screen's page starts now, while the launch sets itself up and waits
    // for its first replies: the reply that brings the page finds it started.
    platform::startFirstPageHostAhead();
    CommandMarks launchMarks = commandMarks();
    app::launchFerrowick(launchOptions);
    // The first command sees the settled launch: the replies it asked for have arrived, and
    // on the manual clock what it set off for the next moments (a check of the stored key) has
    // happened; on the system clock that happens while the first line is awaited.
    std::cout << stoppedEarlyNote(settle(launchMarks)) << std::flush;
    // The first screen is drawn: the page hosts start ahead of later pages a moment after it,
    // instead of beside the launch, where each host's start (a process that loads its own
    // libraries and makes its engine) took processor time from the first screen and its spawn
    // held the main thread; only the first page's host was started with the launch.
    platform::RunLoop::main().performAfter(kPageHostsAfterFirstScreenSeconds,
                                           [] { platform::startPageHostsAhead(); });
    if (interactive) {
        followTerminalWidth();
        std::cout << platform::TextRenderer::renderScreen() << "\n";
    }

    bool manualClock = options->manualClock;
    CommandInterpreter interpreter([manualClock](double seconds) { waitFor(seconds, manualClock); });
    int status = input == &scriptFile
                     ? runScript(scriptFile, std::cout, interpreter, followTerminalWidth)
                     : runCommands(*input, std::cout, interpreter, interactive, followTerminalWidth);

    storeClockDate();
    if (embedded)
        embedded->stop();
    return status;
}

} // namespace runner
