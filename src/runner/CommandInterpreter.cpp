/*
 * Runs one script line against the running application. It trims the line, skips blank lines and
 * '#' lines, splits the command name from its argument at the first space and dispatches through
 * kCommands. Commands act through the UI helpers (HitTesting, Application, the accelerometer, the
 * painter) and return a CommandResult. A failure sets ok to false with "error: " text; a success
 * may carry a message. Commands that need time to pass use the interpreter's waitFor_. The others
 * go through withoutWaiting. Results also flag clock movement (wait), the end of the run (quit),
 * and the marks of a tap that succeeded only after waiting.
 */
#include "runner/CommandInterpreter.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <memory>
#include <vector>

#include "app/FerrowickMain.h"
#include "app/RootViewController.h"
#include "mediation/SwitchboardAdNetworkRegistry.h"
#include "platform/foundation/Value.h"
#include "platform/ui/Accelerometer.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Application.h"
#include "platform/ui/Painter.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/Switch.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TextField.h"
#include "platform/ui/HitTesting.h"
#include "platform/ui/TextRenderer.h"
#include "platform/ui/Window.h"
#include "runner/Runner.h"

namespace runner {
namespace {

using platform::Application;
using Waiter = std::function<void(double)>;

// A day of waiting is more than any script means; larger values are refused.
constexpr double kMaxWaitSeconds = 86'400;
// How long `tap` waits for its label to show up, and how often it looks again.
constexpr double kTapPatienceSeconds = 5.0;
// With 5 s of patience this allows 21 attempts, at 0, 0.25, … 5.0 s, with 20 waits between them.
constexpr double kTapPollSeconds = 0.25;
// A page of scrolling keeps this much of the previous page in view (a paged view moves by
// whole pages).
constexpr double kScrollOverlapPoints = 44;

// Leading spaces and tabs are removed, and trailing spaces, tabs, CR and LF. A leading CR or LF
// stays.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

CommandResult fail(std::string message) {
    CommandResult result;
    result.ok = false;
    result.output = "error: " + message + "\n";
    return result;
}
// An empty message leaves the output empty. Every other field keeps its default.
CommandResult done(std::string message = {}) {
    CommandResult result;
    if (!message.empty())
        result.output = message + "\n";
    return result;
}

// Order of choice: a field in a visible alert, looked at from the end of the alert list; no field
// when there is no key window; the field already being edited; then the first field whose centre a
// tap would reach.
std::shared_ptr<platform::TextField> textFieldToTypeInto() {
    auto& application = Application::shared();
    // An alert with a field takes the typing first, as it covers the screen.
    auto alerts = application.visibleAlerts();
    for (auto it = alerts.rbegin(); it != alerts.rend(); ++it)
        if ((*it)->numberOfTextFields() > 0) {
            for (int i = 0; i < (*it)->numberOfTextFields(); ++i)
                if (auto field = (*it)->textFieldAtIndex(i); field && field->isFirstResponder())
                    return field;
            // An alert with fields but none being edited offers its first field.
            return (*it)->textFieldAtIndex(0);
        }
    auto window = application.keyWindow();
    if (!window)
        return nullptr;
    // The fields the screen's display list holds, front-most first.
    std::vector<std::shared_ptr<platform::TextField>> fields;
    for (const auto& v : platform::HitTesting::shownViews())
        if (auto field = std::dynamic_pointer_cast<platform::TextField>(v))
            fields.push_back(field);
    for (auto& field : fields)
        if (field->isFirstResponder())
            return field;
    // Else the front-most field that a tap on its centre would reach (not covered by another view).
    for (auto& field : fields) {
        if (!field->isEffectivelyVisible())
            continue;
        auto bounds = field->bounds();
        // The centre is converted to window coordinates for hitTest. A hit on the field or inside
        // it means no other view covers it.
        auto center = field->convertPointTo({bounds.x() + bounds.width() / 2, bounds.y() + bounds.height() / 2},
                                            window.get());
        auto hit = window->hitTest(center, nullptr);
        if (hit && hit->isDescendantOf(field.get()))
            return field;
    }
    return nullptr;
}

// The first table row showing `text`, with its table.
std::optional<std::pair<std::shared_ptr<platform::TableView>, platform::IndexPath>> rowShowing(std::string_view text) {
    // Takes the first match that has both a table and at least one index path.
    for (auto& match : platform::HitTesting::findRows(text))
        if (match.table && !match.indexPaths.empty())
            return std::make_pair(match.table, match.indexPaths.front());
    return std::nullopt;
}

// A labelled control or picture is tried before table rows.
bool tapOnce(std::string_view label) {
    if (platform::HitTesting::tap(label))
        return true;
    if (auto row = rowShowing(label)) {
        row->first->tapRowAtIndexPath(row->second);
        return true;
    }
    return false;
}

// A person waits a moment for what they mean to tap: a page's Done button that shows once the
// page is in, a screen still sliding in. So does `tap`, letting time pass in small steps.
CommandResult tap(std::string_view label, const Waiter& waitFor) {
    if (label.empty())
        return fail("tap needs a label");
    for (double waited = 0;; waited += kTapPollSeconds) {
        // The marks are taken before each attempt, so a late success reports when it actually
        // acted.
        const CommandMarks acting = commandMarks();
        if (tapOnce(label)) {
            CommandResult result = done();
            // actedAt is set only when time had passed. An immediate tap leaves it at its default.
            if (waited > 0)
                result.actedAt = acting;
            return result;
        }
        if (waited >= kTapPatienceSeconds)
            break;
        waitFor(kTapPollSeconds);
    }
    return fail("nothing labelled \"" + std::string(label) + "\" on screen");
}

// A field that will not become first responder fails. Partial typing still succeeds but reports
// it, for example "typed 3 of 5 characters".
CommandResult type(std::string_view text) {
    auto field = textFieldToTypeInto();
    if (!field)
        return fail("no text field on screen");
    if (!field->isFirstResponder() && !field->becomeFirstResponder())
        return fail("the text field does not take typing now");
    std::size_t typed = field->typeText(text);
    if (typed < text.size())
        return done("typed " + std::to_string(typed) + " of " + std::to_string(text.size()) + " characters");
    return done();
}

CommandResult toggle(std::string_view rowText) {
    auto row = rowShowing(rowText);
    if (!row)
        return fail("no row showing \"" + std::string(rowText) + "\"");
    auto cell = row->first->cellForRowAtIndexPath(row->second);
    // The first switch the row's picture shows, in drawing order.
    std::shared_ptr<platform::Switch> control;
    if (cell) {
        const auto drawn = platform::HitTesting::drawnViews(*cell);
        // Scans drawnViews from the end and keeps the first Switch it meets.
        for (auto it = drawn.rbegin(); it != drawn.rend() && !control; ++it)
            control = std::dynamic_pointer_cast<platform::Switch>(*it);
    }
    if (!control)
        return fail("the row \"" + std::string(rowText) + "\" has no switch");
    // The pressable check comes before simulateTap. The message reports the switch's state after
    // the tap.
    if (!platform::HitTesting::pressable(*control))
        return fail("the switch in the row \"" + std::string(rowText) + "\" cannot be flipped now");
    control->simulateTap();
    return done(std::string(rowText) + ": " + (control->isOn() ? "on" : "off"));
}

CommandResult deleteRow(std::string_view rowText) {
    auto row = rowShowing(rowText);
    if (!row)
        return fail("no row showing \"" + std::string(rowText) + "\"");
    // The swipe and the Delete confirmation must both succeed. The swipe alone does not count.
    if (!row->first->swipeToDeleteRow(row->second) || !row->first->confirmDeletion())
        return fail("the row \"" + std::string(rowText) + "\" cannot be deleted");
    return done();
}

CommandResult push(std::string_view json) {
    std::string error;
    auto payload = platform::Value::fromJSON(json, &error);
    // Valid JSON that is not an object fails too. The parser's error text is appended only when it
    // gave one.
    if (!payload || !payload->dictionary())
        return fail("push needs a JSON object" + (error.empty() ? std::string() : ": " + error));
    Application::shared().deliverRemoteNotification(*payload->dictionary());
    return done();
}

// The argument is ignored. Without a root view controller the command fails.
CommandResult refresh(std::string_view) {
    auto root = app::currentRootViewController();
    if (!root)
        return fail("the drive is not running");
    root->hideShowFileExtension();
    return done();
}

// The front-most scroll view (a table is one) the screen shows that takes touches. One that
// takes no touches (a web view's own) is not the user's to scroll.
std::shared_ptr<platform::ScrollView> frontScrollView() {
    // Takes the first view in shownViews order that is a scroll view taking touches.
    for (const auto& v : platform::HitTesting::shownViews())
        if (auto scroll = std::dynamic_pointer_cast<platform::ScrollView>(v); scroll && scroll->isUserInteractionEnabled())
            return scroll;
    return nullptr;
}

// `scroll up|down`: a page at a time; `scroll up|down <row text>`: until that row is in view.
CommandResult scroll(std::string_view argument) {
    // "down Photos" gives direction "down" and row "Photos". "down" alone gives an empty row,
    // meaning scroll a page.
    auto space = argument.find(' ');
    std::string_view direction = argument.substr(0, space);
    std::string_view rowText = space == std::string_view::npos ? std::string_view() : trim(argument.substr(space + 1));
    if (direction != "up" && direction != "down")
        return fail("scroll needs up or down, and may name a row");
    if (!rowText.empty()) {
        auto row = rowShowing(rowText);
        if (!row)
            return fail("no row showing \"" + std::string(rowText) + "\"");
        // The row goes to the middle without animation, and no percentage is reported.
        row->first->scrollToRowAtIndexPath(row->second, platform::TableViewScrollPosition::Middle, false);
        return done();
    }
    auto view = frontScrollView();
    if (!view)
        return fail("nothing on screen scrolls");
    // Laying out first keeps contentSize and bounds current before they are read.
    view->layoutIfNeeded();
    // The largest offset. Content 1000 high in bounds 400 high gives 600. Content shorter than the
    // view gives 0.
    double limit = std::max(0.0, view->contentSize().height - view->bounds().height());
    double y = 0;
    if (view->isPagingEnabled()) {
        // A paged view moves a whole page, as a finger's flick does: it comes to rest on the
        // next page and tells its delegate so.
        const double page = view->bounds().height();
        // The offset is read back after the drag, because the view itself decides where the page
        // comes to rest.
        view->simulateDrag(0, direction == "down" ? page : -page);
        y = view->contentOffset().y;
    } else {
        // With bounds 400 high a page is 356. The floor of 44 applies when the view is under 88
        // points high.
        double page = std::max(view->bounds().height() - kScrollOverlapPoints, kScrollOverlapPoints);
        y = std::clamp(view->contentOffset().y + (direction == "down" ? page : -page), 0.0, limit);
        view->setContentOffset({view->contentOffset().x, y});
    }
    view->layoutIfNeeded();
    // Worked example: y = 356 with a limit of 600 reports "scrolled to 59%".
    return done(limit > 0 ? "scrolled to " + std::to_string(int(std::lround(y * 100 / limit))) + "%"
                          : std::string("everything is in view"));
}

// The whole text must be the number. std::from_chars takes no leading '+' or blanks. NaN,
// infinities, negatives and anything above a day are refused; 0 and 86400 are accepted.
std::optional<double> parseSeconds(std::string_view text) {
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value) || value < 0 ||
        value > kMaxWaitSeconds)
        return std::nullopt;
    return value;
}

// A shake: readings swinging hard along x around the device at rest (z = -1 g), one per
// accelerometer interval.
constexpr int kDefaultShakeReadings = 10;
constexpr int kMaxShakeReadings = 1000;
constexpr double kShakeSwing = 2.5;
constexpr double kRestingZ = -1.0;

// The count must be the whole argument, from 1 to 1000. Without a listener the command still
// succeeds, with a message.
CommandResult shake(std::string_view argument) {
    int count = kDefaultShakeReadings;
    if (!argument.empty()) {
        auto [end, ec] = std::from_chars(argument.data(), argument.data() + argument.size(), count);
        if (ec != std::errc() || end != argument.data() + argument.size() || count < 1 || count > kMaxShakeReadings)
            return fail("shake takes a number of readings between 1 and " + std::to_string(kMaxShakeReadings));
    }
    auto& accelerometer = platform::Accelerometer::sharedAccelerometer();
    if (!accelerometer.hasDelegate())
        return done("shake: nothing on screen listens to the accelerometer");
    for (int i = 0; i < count; ++i)
        accelerometer.injectAcceleration(i % 2 == 0 ? kShakeSwing : -kShakeSwing, 0.0, kRestingZ);
    return done("shake: " + std::to_string(count) + " readings, one every " +
                std::to_string(std::max(accelerometer.updateInterval(), platform::Accelerometer::kMinimumUpdateInterval)) +
                " s");
}

// Writes a PNG picture of the screen to `argument` (a file name ending in ".png").
CommandResult snapshot(std::string_view argument) {
    constexpr std::string_view kExtension = ".png";
    if (argument.size() <= kExtension.size() || argument.substr(argument.size() - kExtension.size()) != kExtension)
        return fail("snapshot needs a file name ending in .png");
    platform::Error error;
    if (!platform::Painter::snapshot(std::filesystem::path(std::string(argument)), &error))
        return fail(error.localizedDescription);
    return done("snapshot written to " + std::string(argument));
}

CommandResult showScreen(std::string_view, const Waiter&) {
    return done(platform::TextRenderer::renderScreen());
}

CommandResult background(std::string_view, const Waiter&) {
    Application::shared().enterBackground();
    return done();
}

CommandResult foreground(std::string_view, const Waiter&) {
    Application::shared().enterForeground();
    return done();
}

// Only a wait sets movedTheClock.
CommandResult waitSeconds(std::string_view argument, const Waiter& waitFor) {
    auto seconds = parseSeconds(argument);
    if (!seconds)
        return fail("wait needs a number of seconds between 0 and 86400");
    waitFor(*seconds);
    CommandResult result = done();
    result.movedTheClock = true;
    return result;
}

// Type numbers are joined by single spaces. An empty registry prints "adapters: ".
CommandResult listAdapters(std::string_view, const Waiter&) {
    std::string types;
    for (int type : mediation::SwitchboardAdNetworkRegistry::sharedRegistry().registeredNetworkTypes())
        types += (types.empty() ? "" : " ") + std::to_string(type);
    return done("adapters: " + types);
}

CommandResult listCommands(std::string_view, const Waiter&);

// Ends the run with empty output.
CommandResult quitRun(std::string_view, const Waiter&) {
    CommandResult result;
    result.quit = true;
    return result;
}

// Adapts a one-argument command to the table's signature and ignores the waiter.
template <CommandResult (*f)(std::string_view)>
CommandResult withoutWaiting(std::string_view argument, const Waiter&) {
    return f(argument);
}

// The commands, as `help` and `ferrowick --help` list them; the README gives the longer account.
using Command = CommandInterpreter::Command;
// help lists the commands in this order. execute uses the first entry whose name matches exactly,
// case included.
constexpr Command kCommands[] = {
    {"screen", "", "draws the screen again; what tap can press shows in brackets", showScreen},
    {"snapshot", "<file.png>", "writes a PNG picture of the screen (a pixel per point)", withoutWaiting<snapshot>},
    {"tap", "<label>",
     "taps what shows that label (a picture by its name, a link by its text); waits up to 5 s for it", tap},
    {"type", "<text>", "types into the text field being edited (tap a field first to pick it)",
     withoutWaiting<type>},
    {"toggle", "<row text>", "flips the switch in the table row showing that text", withoutWaiting<toggle>},
    {"delete", "<row text>", "swipes the row showing that text and presses its Delete button",
     withoutWaiting<deleteRow>},
    {"push", "<json>", "delivers a push payload, e.g. push {\"applink\":\"123456\"}", withoutWaiting<push>},
    {"refresh", "", "lists the Documents folder again", withoutWaiting<refresh>},
    {"scroll", "up|down [<row text>]", "scrolls the front-most list a page, or until that row is in view",
     withoutWaiting<scroll>},
    {"background", "", "sends the application to the background", background},
    {"foreground", "", "brings the application back from the background", foreground},
    {"shake", "[readings]", "shakes the device: that many accelerometer readings (10 by default)",
     withoutWaiting<shake>},
    {"wait", "<seconds>", "lets exactly that much time pass: timers fire, replies arrive", waitSeconds},
    {"adapters", "", "lists the network types that have a mediation adapter", listAdapters},
    {"help", "", "lists the commands", listCommands},
    {"quit", "", "ends the run", quitRun},
};

// Each summary starts two spaces past the widest spelling. The widest is "scroll up|down [<row
// text>]", 27 characters, so "tap <label>" is followed by 18 spaces.
CommandResult listCommands(std::string_view, const Waiter&) {
    std::size_t widest = 0;
    for (const Command& command : kCommands)
        widest = std::max(widest, CommandInterpreter::commandSpelling(command).size());
    std::string out = "commands:";
    for (const Command& command : kCommands) {
        const std::string spelling = CommandInterpreter::commandSpelling(command);
        out += "\n  " + spelling + std::string(widest - spelling.size() + 2, ' ') + std::string(command.summary);
    }
    return done(out);
}

} // namespace

std::span<const CommandInterpreter::Command> CommandInterpreter::commands() {
    return kCommands;
}

// For example "tap <label>", or just "screen" for a command without arguments.
std::string CommandInterpreter::commandSpelling(const Command& command) {
    std::string out(command.name);
    if (!command.arguments.empty())
        out += " " + std::string(command.arguments);
    return out;
}

CommandResult CommandInterpreter::execute(std::string_view line) {
    line = trim(line);
    // Blank lines and '#' comment lines succeed with no output.
    if (line.empty() || line.front() == '#')
        return done();
    auto space = line.find(' ');
    std::string_view name = line.substr(0, space);
    // "tap   OK" gives name "tap" and argument "OK", because the rest after the first space is
    // trimmed again.
    std::string_view argument = space == std::string_view::npos ? std::string_view() : trim(line.substr(space + 1));
    for (const Command& command : kCommands)
        if (command.name == name)
            return command.run(argument, waitFor_);
    // An unknown name fails and suggests help.
    return fail("unknown command \"" + std::string(name) + "\" (try help)");
}

} // namespace runner
