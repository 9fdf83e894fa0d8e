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

#include "runner/CommandInterpreter.h"

namespace runner {

int runFerrowick(int argc, char** argv);

// Gives the process's heap a megabyte of headroom: it grows by that much beyond each request
// and keeps that much when memory is freed. The start reads and builds many short-lived buffers
// on several threads at once (fixture files, replies, each request's buffers); with the
// allocator's defaults each burst hands its pages back to the system and faults fresh ones in
// moments later, and those round trips cost more than the work that uses them. The runner (and
// anything that stands in for it) calls this first thing.
void setUpProcessHeap();

// What a command (or the launch) starts is told apart from what was there before it by marks
// taken just before it runs: animations recorded and timers scheduled after them are its own.
struct CommandMarks {
    std::uint64_t animations = UINT64_MAX;
    std::uint64_t timers = UINT64_MAX;
};
CommandMarks commandMarks();

// How many times a settle has run out of silence and written off what was in flight (each is
// one budget spent waiting for work that never answered), since the process started.
std::uint64_t settleWriteOffs();

// Lets the main run loop settle before the next command is read. Always: the requests in
// flight and the work on background threads finish, and the work they queue runs. They are
// waited for in real time: on the system clock at most kSettleLimitSeconds per settle; on the
// manual clock until kSettleLimitSeconds pass in which nothing comes of them (no answer, no
// result, no work run, none of the work the app marks as computing running or waiting for a
// processor, see platform::ComputingWork), so a busy machine, which makes them late but not silent, never lets
// the clock move past them, while a request whose server is silent costs one such wait however
// busy the machine is (a service that keeps answering without end, or work that computes without
// end, is cut off after kSettleTrickleLimitSeconds). A request whose server stayed silent
// through such a wait is not waited for again until it answers or ends, nor is background work
// still going when one ran out. Then, while any of these holds, the clock moves on to it:
//  - running animations end: the command's own (a panel sliding, a row going) and every
//    presentation, push, pop or transition, whoever started it (a landing page that arrives
//    and slides in), when they end within kAnimationSettleLimitSeconds, so a long or
//    repeating animation (the blinking upgrade button) cannot hold it, and within the horizon;
// and, on the manual clock only:
//  - a one-shot timer or delayed call that the command set falls due within the horizon; a
//    timer that a timer of its own kind set again from its firing (a check that looks again
//    every second) is not counted, so such a chain counts once;
//  - a bridge holds a message that a timer will carry on (platform::WaitingMessages).
// For the last two the clock moves to the next timer due within the horizon. The horizon lies
// kTimerSettleLimitSeconds past the settle's start and past each firing of a timer that the
// command itself set or that descends from one (platform::Timer::originSerial); once such a
// timer has fired, also past each timer that carries held messages on. So what the command's
// timers set off in turn (a banner shown again 3 s after its page closes, fading out while its
// page's messages are carried on, then fading in) is followed to its end. The clock never
// moves more than kSettleChainLimitSeconds in one settle. The manual clock is advanced.
// On the system clock the loop runs in real time until the animations end, within the
// real-time budget, and the settle ends once they, the replies and the queued work are done:
// the timers a command set for later fire while the next command is awaited (the main run loop
// goes on then), and the next `screen` shows what they did. Following them in the settle would
// make the person wait for them in real time.
// `settle()` alone counts no animation or timer as its own. The runner settles after the
// launch and after every command but `wait`.
inline constexpr double kSettleLimitSeconds = 5.0;
inline constexpr double kSettleTrickleLimitSeconds = 60.0;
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
// Runs one command as the runner does: carries it out, then settles with its own marks; after
// `wait`, which moves the clock by exactly what it says, the manual clock's settle does not
// move the clock, and on the system clock there is none (the wait takes what it says).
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
// Lets `seconds` pass on the main run loop: in real time, or on the manual clock from one moment
// a timer falls due to the next, each followed by a settle that does not move the clock, so a
// scripted run sees what the replies bring as time passes, each at the moment its timer fired,
// and the clock moves by exactly `seconds`.
void waitFor(double seconds, bool manualClock);

} // namespace runner
