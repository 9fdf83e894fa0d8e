#pragma once
// `ferrowick`: sets up the device home, the device profile and the remote services, launches
// the drive application and drives it with commands from the terminal or a script, showing
// the screen as text. The main run loop runs on the system clock (or, with --manual-clock,
// on a clock that moves only with `wait`). Answers the process exit status.
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

#include "platform/runloop/RunLoop.h"
#include "runner/CommandInterpreter.h"

namespace runner {

int runFerrowick(int argc, char** argv);

// Gives the process's heap a megabyte of headroom: it grows by that much beyond each request
// and keeps that much when memory is freed. The start reads and builds many short-lived buffers
// on several threads at once (fixture files, replies, each request's buffers); with the
// allocator's defaults each burst hands its pages back to the system and faults fresh ones in
// moments later, and those round trips cost more than the work that uses them.
//
// It also holds the heap to kHeapArenas arenas, whatever the number of threads. By default each
// thread that allocates while another holds the heap gets an arena of its own, up to eight per
// core, and each arena keeps what was freed in it for its own thread's next requests: over days
// of use the app's worker threads, each with its own pattern of requests, left more and more freed
// memory behind in their arenas (the live heap stayed flat while resident memory rose). With few
// arenas the threads' freed memory is reused across threads. The runner (and anything that stands
// in for it) calls this first thing, before any thread starts.
void setUpProcessHeap();

// The marks of this moment (CommandMarks): what starts after them is the command's own.
CommandMarks commandMarks();

// How many times a settle has run out of silence and written off what was in flight (each is
// one budget spent waiting for work that never answered), since the process started.
std::uint64_t settleWriteOffs();

// Settles the main run loop after a command, so the next command sees what it brought: runs the
// loop until idle (RunLoop::runUntilIdle), then, while the command's work waits for a moment
// within its horizon, moves the clock there and runs until idle again. Its work: an animation it
// started or that changes the screen, ending within kAnimationSettleLimitSeconds; on the manual
// clock, a one-shot timer scheduled since it began (a check's re-arms aside), or a message a page
// holds. The horizon lies kTimerSettleLimitSeconds past the start and past each firing of a timer
// the command set or that one of those set, and then of each that carries held messages on; the
// clock never moves more than kSettleChainLimitSeconds. `settle()` counts nothing as a command's.
inline constexpr double kSettleLimitSeconds = platform::RunLoop::kSilenceLimitSeconds;
inline constexpr double kSettleTrickleLimitSeconds = platform::RunLoop::kTrickleLimitSeconds;
inline constexpr double kAnimationSettleLimitSeconds = 3.0;
inline constexpr double kTimerSettleLimitSeconds = 3.0;
inline constexpr double kSettleChainLimitSeconds = 20.0;
// What a settle came to: complete when what it followed ran out; otherwise it stopped at a
// limit, and `pending` says what was still under way then.
struct SettleResult {
    bool complete = true;
    std::string pending;
};
SettleResult settle(const CommandMarks& command);
SettleResult settle();
// Runs one command as the runner does: carries it out, then settles with its own marks; but
// `wait`, which moves the clock by exactly what it says (on the manual clock leaving the loop
// idle, RunLoop::passTime), is not settled after.
// A settle that stops at a limit adds a line to the command's output that says so.
CommandResult runCommand(CommandInterpreter& interpreter, std::string_view line);
// Reads commands from `input` (a terminal, a script) on a thread of its own and runs each on the
// main run loop with runCommand, writing what it answers to `output` and flushing after each
// command (interactive: a "> " prompt before each line, and the screen after each command but
// `screen`). The main run loop runs the application meanwhile, also while a line is awaited:
// timers fire and replies arrive then. Runs until `quit` or the end of the input has
// terminated the application; answers the application's exit status.
// `beforeEachCommand`, when given, runs on the main run loop before each command and before each
// screen shown after one (`ferrowick` reads the terminal's width there, so the screen follows a
// terminal that is resized).
int runCommands(std::istream& input, std::ostream& output, CommandInterpreter& interpreter, bool interactive,
                std::function<void()> beforeEachCommand = {});
// Runs the commands of a script already read whole (`script`) as runCommands does, each on the
// main run loop after the one before has ended, fed from the run loop itself rather than read on a
// thread of its own. Runs until `quit` or the end of the script has terminated the application;
// answers the application's exit status.
int runScript(std::istream& script, std::ostream& output, CommandInterpreter& interpreter,
              std::function<void()> beforeEachCommand = {});
// Lets `seconds` pass on the main run loop: in real time, or on the manual clock with
// RunLoop::passTime, so a scripted run sees what the replies bring as time passes, each at the
// moment its timer fired, and the clock moves by exactly `seconds`.
void waitFor(double seconds, bool manualClock);

} // namespace runner
