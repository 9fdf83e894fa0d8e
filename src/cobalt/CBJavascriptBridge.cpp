/*
 * Connects a page with native command handlers in both directions. loadJavascriptString builds the
 * page from the base script, each handler's generated script, the globals and the caller's script.
 * A repeating timer polls the page's queue, and parseCommand turns each returned text into a
 * selector and arguments. invokeParsed then runs the command on the bridge (setPollingInterval:)
 * or on the first handler that answers the selector. Script sent to the page is queued while a
 * load runs; the delegate callbacks halt polling at a load's start, and at its end drain that
 * queue and restart polling.
 */
#include "cobalt/CBJavascriptBridge.h"

#include <cmath>
#include <cstdlib>

#include "cobalt/CBCodecs.h"
#include "cobalt/CBCommandHandler.h"
#include "cobalt/CBController.h"
#include "cobalt/CBPaths.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Strings.h"
#include "platform/runloop/RunLoop.h"
#include "platform/ui/Device.h"

namespace cobalt {
namespace {

// Seconds between polls. pollingIntervalForMode checks for a tablet before it looks at the mode,
// so tablets poll every 1/30 s in both modes.
constexpr double kPhoneBackgroundInterval = 0.5;
constexpr double kPhoneForegroundInterval = 1.0 / 15.0;
constexpr double kTabletInterval = 1.0 / 30.0;
// The page's foreground commandList joins commands with "\n", and each command text ends in ";". A
// batch "a;\nb;" therefore splits into "a" and "b;", and parseCommand strips that last ";".
constexpr std::string_view kCommandSeparator = ";\n";
constexpr const char* kHostVersion = "3.1.2";
// The only selector the bridge runs itself; commandHandlerForSelector answers a null handler for
// it, and the match must be exact, colon included.
constexpr const char* kBridgeSelectorSetPollingInterval = "setPollingInterval:";

constexpr std::string_view kPageHead = "<html><head><title>Advertisement</title>";
// The CDATA markers let script text hold "<" and "&" without their being read as markup.
constexpr std::string_view kScriptOpen = "<script type = \"text/javascript\">\n/*<![CDATA[*/\n";
constexpr std::string_view kScriptClose = "\n/*]]>*/\n</script>";

bool isTablet() {
    return platform::Device::current().userInterfaceIdiom() == platform::UserInterfaceIdiom::Tablet;
}

// The value of one unquoted argument: true/yes 1, false/no 0, else the number its text
// starts with (0 when none); nullopt for a number that is not finite.
std::optional<platform::Value> numberArgument(std::string_view token) {
    // Only ASCII letters are lowered, so "YES" and "True" are matched, but other characters pass
    // through unchanged.
    std::string lower;
    for (char c : token)
        lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (lower == "true" || lower == "yes")
        return platform::Value(1.0);
    if (lower == "false" || lower == "no")
        return platform::Value(0.0);
    // strtod reads the leading number and ignores the rest: "0.5abc" gives 0.5, "abc" gives 0.
    const std::string text(token);
    const double value = std::strtod(text.c_str(), nullptr);
    // "inf", "nan" or an overflowing "1e999" land here, and parseCommand then drops the whole
    // command.
    if (!std::isfinite(value))
        return std::nullopt;
    return platform::Value(value);
}

// Undoes the escapes the page puts into quoted arguments.
std::string unescapeArgument(std::string_view body) {
    std::string out;
    out.reserve(body.size());
    for (std::size_t i = 0; i < body.size(); ++i) {
        // A backslash that is the last character is kept as it is.
        if (body[i] != '\\' || i + 1 == body.size()) {
            out += body[i];
            continue;
        }
        const char next = body[++i];
        switch (next) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        default: out += next;
        }
    }
    return out;
}

} // namespace

std::shared_ptr<CBJavascriptBridge> CBJavascriptBridge::bridgeInMode(int mode,
                                                                     std::shared_ptr<platform::WebView> webView,
                                                                     std::shared_ptr<CBCommandHandler> firstHandler) {
    // The constructor is private, so the bridge is built straight into a shared_ptr. That
    // ownership is what lets setPollingInterval call shared_from_this.
    std::shared_ptr<CBJavascriptBridge> bridge(new CBJavascriptBridge());
    // Any mode other than kFG is treated as background.
    bridge->execMode_ = mode == kFG ? kFG : kBG;
    bridge->setPollingInterval(pollingIntervalForMode(bridge->execMode_));
    bridge->webView_ = std::move(webView);
    if (bridge->webView_) {
        // The earlier delegate is kept weakly, and every callback is passed on to it.
        bridge->webViewDelegate_ = bridge->webView_->delegate();
        bridge->webView_->setDelegate(bridge);
    }
    if (firstHandler)
        bridge->addCommandHandler(std::move(firstHandler));
    std::weak_ptr<CBJavascriptBridge> weak = bridge;
    // The predicate holds the bridge weakly, so the holder never keeps it alive; once the bridge
    // is gone, it answers false.
    bridge->waitingCommands_ = platform::WorkInFlight::holdsMessagesWhile([weak] {
        auto alive = weak.lock();
        return alive && alive->holdsPageCommands();
    });
    return bridge;
}

CBJavascriptBridge::~CBJavascriptBridge() {
    // The web view is left with an empty delegate, so it stops calling into the bridge.
    if (pollingTimer_)
        pollingTimer_->invalidate();
    if (webView_)
        webView_->setDelegate(std::weak_ptr<platform::WebViewDelegate>());
}

void CBJavascriptBridge::addCommandHandler(std::shared_ptr<CBCommandHandler> handler) {
    if (!handler)
        return;
    // Handlers are searched in insertion order, so the earlier of two handlers that answer the
    // same selector wins. Duplicates are not checked; removeCommandHandler then erases every copy.
    commandHandlers_.push_back(handler);
    if (handler->respondsToSetBridge())
        handler->setBridge(weak_from_this());
}

void CBJavascriptBridge::removeCommandHandler(const std::shared_ptr<CBCommandHandler>& handler) {
    std::erase(commandHandlers_, handler);
}

void CBJavascriptBridge::removeAllCommandHandlers() { commandHandlers_.clear(); }

// ---- Page ----

const std::string& CBJavascriptBridge::baseScript() {
    // The page's command queue, and the escaping of every argument the page quotes into a
    // command text (undone by the parser).
    static const std::string script =
        R"(var ExecMode={BG:0,FG:1};var g_commandQueue=[];function commandList(_1){if(_1===ExecMode.BG){return g_commandQueue.shift();}else{if(_1===ExecMode.FG){var _2=g_commandQueue.join("\n");g_commandQueue=[];return _2;}}};function sendCommand(_3){g_commandQueue.push(_3);};function cbEscapeArgument(_7){return String(_7).replace(/\\/g,"\\\\").replace(/"/g,"\\\"").replace(/\n/g,"\\n").replace(/\r/g,"\\r");};var Bridge=function(){var _4={};function _5(_6){sendCommand("setPollingInterval:"+_6+";");};_4.setPollingInterval=_5;return _4;}();)";
    return script;
}

// globalsScript wraps this in quotes, which yields the array ["accel","audio"].
std::string CBJavascriptBridge::capabilities() { return "accel\",\"audio"; }

std::string CBJavascriptBridge::globalsScript() const {
    // With no controller, the client version is "0.0" and the ID and URL are empty.
    std::string clientVersion = "0.0", appID, serverURL;
    if (auto controller = CBController::existing()) {
        clientVersion = controller->installedClientVersion();
        appID = controller->applicationID();
        serverURL = controller->serverURL();
    }
    // Every value goes into the page through scriptStringLiteral, so quotes in it cannot end the
    // literal early. The session start is inserted as a bare number.
    auto q = [](std::string_view text) { return platform::scriptStringLiteral(text); };
    std::string s = "var UserInfo=function(){var _1=" + q(clientVersion) + ";var _2={};function _3(){return " + q(appID) +
                    ";};_2.getAppId=_3;function _4(){return _1;};_2.getClientVersion=_4;function _5(v){_1=v;};_2."
                    "setClientVersion=_5;function _6(){return " +
                    q(CBPaths::deviceName()) + ";};_2.getDeviceName=_6;function _7(){return " + q(CBPaths::deviceUID()) +
                    ";};_2.getDeviceUid=_7;function _8(){return " + q(kHostVersion) +
                    ";};_2.getHostVersion=_8;function _9(){return " + std::to_string(CBPaths::sessionStart()) +
                    ";};_2.getSessionStart=_9;function _a(){return " + q(serverURL) +
                    ";};_2.getServerURL=_a;return _2;}();var g_capabilities=[\"" + capabilities() + "\"];";
    return s;
}

std::string CBJavascriptBridge::bridgeScript() const {
    // The base script comes first because each generated handler script calls sendCommand and
    // cbEscapeArgument.
    std::string script = baseScript();
    for (const auto& handler : commandHandlers_)
        script += "\n" + handler->bridgeScript();
    return script;
}

std::string CBJavascriptBridge::generateBridgeScript(const std::string& objectName, const CBCommandHandler& handler) {
    constexpr std::string_view kPrefix = "bridge_";
    std::string text = "var " + objectName + " = function()\n{\n\tvar self = {};\n";
    for (const auto& entry : handler.methods()) {
        const std::string& name = entry.selector;
        // Starts-with test: only selectors beginning with "bridge_" get a script function.
        if (name.rfind(kPrefix, 0) != 0)
            continue;
        std::string function, parameters, command;
        // Takes no arguments: "bridge_close" gives self.close(), which sends "bridge_close;".
        if (name.find(':') == std::string::npos) {
            function = name.substr(kPrefix.size());
            command = name;
        } else {
            std::vector<std::string> pieces;
            std::size_t start = 0;
            // Splits at each colon; any text after the last colon is not used. "bridge_move:to:"
            // gives the pieces "bridge_move" and "to".
            for (std::size_t colon; (colon = name.find(':', start)) != std::string::npos; start = colon + 1)
                pieces.push_back(name.substr(start, colon - start));
            for (std::size_t i = 0; i < pieces.size(); ++i) {
                std::string piece = pieces[i];
                std::string parameter;
                if (i == 0) {
                    const std::string bare = piece.substr(kPrefix.size());
                    parameter = "a_" + bare;
                    function = bare;
                } else {
                    parameter = "a_" + piece;
                    std::string upper = piece;
                    // Later pieces are capitalized into the name, so "bridge_move:to:" becomes
                    // moveTo(a_move, a_to).
                    if (!upper.empty() && upper[0] >= 'a' && upper[0] <= 'z')
                        upper[0] = static_cast<char>(upper[0] - 'a' + 'A');
                    function += upper;
                    parameters += ", ";
                    command += " ";
                }
                parameters += parameter;
                // Every argument is sent quoted and escaped, so handlers called through generated
                // functions always receive strings, never numbers.
                command += piece + ":\\\"\"+cbEscapeArgument(" + parameter + ")+\"\\\"";
            }
        }
        text += "\tself." + function + " = function(" + parameters + ")\n\t{\n\t\tsendCommand(\"" + command +
                ";\");\n\t}\n\n";
    }
    text += "\treturn self;\n}();";
    return text;
}

void CBJavascriptBridge::loadJavascriptString(std::string_view script, std::string_view onload,
                                              const std::optional<platform::URL>& baseURL) {
    std::string page(kPageHead);
    page += kScriptOpen;
    page += bridgeScript();
    page += kScriptClose;
    page += kScriptOpen;
    page += globalsScript();
    page += script;
    page += kScriptClose;
    page += kScriptOpen;
    // The marker that isCBJSLoaded probes; it is defined in its own block after the caller's
    // script.
    page += "function isCBJSLoaded(){return true;}";
    page += kScriptClose;
    page += "</head><body style=\"margin:0px;\" onload=\"";
    // Inserted unescaped inside a double-quoted attribute, so the text must not contain a double
    // quote.
    page += onload;
    page += "\"></body></html>";
    // Commands queued for the previous page are discarded. The loading mark is set before the load
    // starts, so sendJavascriptCommand queues from here until the load finishes or fails.
    flushJavascriptCommands();
    webViewLoading_ = true;
    if (webView_)
        webView_->loadHTMLString(std::move(page), baseURL);
}

// ---- Native-to-page commands ----

void CBJavascriptBridge::sendJavascriptCommand(const std::string& script) {
    if (webViewLoading_)
        postJavascriptCommand(script);
    else
        executeJavascriptCommand(script);
}

std::string CBJavascriptBridge::executeJavascriptCommand(std::string_view script) {
    if (!webView_)
        return {};
    // The try/catch keeps a throwing script from surfacing as a page error.
    return webView_->stringByEvaluatingJavaScriptFromString("try { " + std::string(script) + "; } catch(e) {}");
}

void CBJavascriptBridge::postJavascriptCommand(std::string script) {
    pendingJavascriptCommands_.push_back(std::move(script));
}

void CBJavascriptBridge::executePendingJavascriptCommands() {
    // The queue is moved out before it runs, so the loop walks a fixed list. The clear leaves the
    // member defined-empty after the move.
    auto pending = std::move(pendingJavascriptCommands_);
    pendingJavascriptCommands_.clear();
    for (const auto& command : pending)
        executeJavascriptCommand(command);
}

void CBJavascriptBridge::flushJavascriptCommands() { pendingJavascriptCommands_.clear(); }

bool CBJavascriptBridge::isCBJSLoaded() {
    if (!webView_)
        return false;
    // A page without the bridge (a landing page) answers false rather than a script error.
    const std::string answer = webView_->stringByEvaluatingJavaScriptFromString(
        "typeof isCBJSLoaded == 'function' && isCBJSLoaded();");
    // Both "true" and "1" are accepted as a true answer.
    return answer == "true" || answer == "1";
}

// ---- Polling ----

double CBJavascriptBridge::pollingIntervalForMode(int mode) {
    if (isTablet())
        return kTabletInterval;
    return mode == kFG ? kPhoneForegroundInterval : kPhoneBackgroundInterval;
}

void CBJavascriptBridge::setPollingInterval(double seconds) {
    // Halting first keeps a single timer. Values below 1/30 s, NaN and infinities all become 1/30
    // s, so 0.01 polls every 1/30 s.
    halt();
    if (!std::isfinite(seconds) || seconds < kMinimumPollingInterval)
        seconds = kMinimumPollingInterval;
    auto self = shared_from_this();
    // The timer's closure holds the bridge strongly until halt, or until a later call replaces the
    // timer.
    pollingTimer_ = platform::Timer::scheduled(seconds, true, [self](platform::Timer&) { self->poll(); });
}

double CBJavascriptBridge::pollingInterval() const { return pollingTimer_ ? pollingTimer_->interval() : 0.0; }

bool CBJavascriptBridge::isPolling() const { return pollingTimer_ && pollingTimer_->isValid(); }

void CBJavascriptBridge::halt() {
    if (pollingTimer_) {
        // The member is emptied before the timer is invalidated through a local, so pollingTimer_
        // never names an invalidated timer.
        auto timer = std::move(pollingTimer_);
        pollingTimer_.reset();
        timer->invalidate();
    }
}

void CBJavascriptBridge::restartPolling() {
    // An override always wins over the mode's interval.
    if (pollingIntervalOverride_)
        setPollingInterval(*pollingIntervalOverride_);
    else
        setPollingInterval(pollingIntervalForMode(execMode_ == kFG ? kFG : kBG));
}

void CBJavascriptBridge::setPollingIntervalOverride(double seconds) {
    // The negated range test also rejects NaN: 2.0 and NaN are ignored, while 0.5 is stored and
    // applied.
    if (!(seconds >= kMinimumPollingInterval && seconds <= kMaximumPollingIntervalOverride))
        return;
    pollingIntervalOverride_ = seconds;
    setPollingInterval(seconds);
}

void CBJavascriptBridge::handleExecModeUpdate(int mode) {
    // With an override set, the interval stays the override, and the mode is stored without the
    // kBG/kFG check below.
    if (pollingIntervalOverride_) {
        setPollingInterval(*pollingIntervalOverride_);
        execMode_ = mode;
        return;
    }
    // Without an override, an unknown mode changes neither the interval nor execMode_.
    if (mode != kBG && mode != kFG)
        return;
    setPollingInterval(pollingIntervalForMode(mode));
    execMode_ = mode;
}

bool CBJavascriptBridge::holdsPageCommands() {
    // Cheap refusals come first: no page, a load in progress, halted polling, or a queue already
    // seen empty since the page last ran.
    if (!webView_ || webViewLoading_ || !isPolling() || queueSeenEmpty())
        return false;
    const std::uint64_t before = webView_->pageRunMark();
    const bool holds = webView_->stringByEvaluatingJavaScriptFromString(
                           "typeof g_commandQueue == 'object' && g_commandQueue !== null && g_commandQueue.length > 0") ==
                       "true";
    noteQueueLook(before, holds);
    return holds;
}

bool CBJavascriptBridge::queueSeenEmpty() const {
    // Assumes webView_ is set; both callers check it first.
    return emptyQueueAt_ && *emptyQueueAt_ == webView_->pageRunMark();
}

void CBJavascriptBridge::noteQueueLook(std::uint64_t markBefore, bool holds) {
    // Only a look the page answered counts: one it was not asked (its budget, a stopped page)
    // left the mark where it was, and says nothing of the queue.
    const std::uint64_t after = webView_->pageRunMark();
    // Example: the mark is 7 before the look and 8 after, with an empty answer, so emptyQueueAt_
    // becomes 8 and polls skip while the mark stays at 8. A found queue, or an unchanged mark,
    // clears it so the next poll asks again.
    if (!holds && after != markBefore)
        emptyQueueAt_ = after;
    else
        emptyQueueAt_.reset();
}

int CBJavascriptBridge::poll() {
    if (!webView_)
        return 0;
    // The page runs only when asked: a queue found empty stays empty until the page runs
    // something else (a poll every frame would otherwise ask a page that does nothing).
    if (queueSeenEmpty())
        return 0;
    // Keeps the bridge alive while commands run, since a command may release other references to
    // it.
    auto keepAlive = shared_from_this();
    const std::uint64_t before = webView_->pageRunMark();
    const std::string answer =
        webView_->stringByEvaluatingJavaScriptFromString("commandList(" + std::to_string(CBController::currentExecMode()) + ");");
    noteQueueLook(before, !answer.empty());
    if (answer.empty())
        return 0;
    int executed = 0;
    std::size_t start = 0;
    // Example: "a;\nb;" runs "a", moves start to 3, runs "b;", and stops at npos. An answer ending
    // in ";\n" yields a final empty piece, which parseCommand rejects.
    while (start <= answer.size()) {
        const std::size_t end = answer.find(kCommandSeparator, start);
        const std::string_view piece = std::string_view(answer).substr(
            start, end == std::string::npos ? std::string::npos : end - start);
        // One failing command does not cost the rest of the batch.
        bool done = false;
        platform::callGuarded("CBJavascriptBridge: command", [&] { done = executeCocoaCommand(piece); });
        // Counts only commands whose invocation answered true.
        executed += done;
        if (end == std::string::npos)
            break;
        start = end + kCommandSeparator.size();
    }
    return executed;
}

// ---- Commands ----

std::optional<CBParsedCommand> CBJavascriptBridge::parseCommand(std::string_view text) {
    // Trace of bridge_move:"a b" to:"c"; — the ";" is stripped, and "bridge_move" plus the colon
    // starts the selector. The quoted token keeps its blank, the following blank adds the argument
    // "a b", and "to:" extends the selector. The final "c" is added after the loop, giving
    // selector "bridge_move:to:" with two string arguments.
    if (!text.empty() && text.back() == ';')
        text.remove_suffix(1);
    if (text.empty())
        return std::nullopt;
    CBParsedCommand command;
    std::vector<std::string_view> tokens;
    bool inArgument = false;
    bool quoted = false;
    std::size_t start = 0;
    std::size_t length = 0;
    auto addArgument = [&](std::string_view token) -> bool {
        if (!token.empty() && token.front() == '"') {
            const std::string_view body = token.size() >= 2 ? token.substr(1, token.size() - 2) : std::string_view();
            command.arguments.emplace_back(unescapeArgument(body));
            return true;
        }
        auto number = numberArgument(token);
        if (!number)
            return false;
        command.arguments.push_back(std::move(*number));
        return true;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // The escaped character is taken in, so \" does not close the quote.
            if (c == '\\' && i + 1 < text.size()) {
                ++i;
                length = i + 1 - start;
                continue;
            }
            if (c == '"')
                quoted = false;
            length = i + 1 - start;
            continue;
        }
        if (c == '"') {
            // A quote only sets the token's start when no token has begun.
            if (length == 0)
                start = i;
            quoted = true;
            length = i + 1 - start;
            continue;
        }
        if (!inArgument) {
            if (c == ':' && length > 0) {
                // Blanks inside a keyword are dropped from the selector piece.
                std::string name;
                for (char n : text.substr(start, length))
                    if (n != ' ')
                        name += n;
                command.selector += name + ":";
                inArgument = true;
                length = 0;
                start = i + 1;
            } else if (c == ' ') {
                if (length == 0)
                    start = i + 1;
            } else {
                if (length == 0)
                    start = i;
                length = i + 1 - start;
            }
        } else {
            // A blank ends the current argument and returns to keyword reading; blanks before an
            // argument only move start forward.
            if (c == ' ') {
                if (length > 0) {
                    if (!addArgument(text.substr(start, length)))
                        return std::nullopt;
                    inArgument = false;
                    length = 0;
                }
                start = i + 1;
            } else {
                if (length == 0)
                    start = i;
                length = i + 1 - start;
            }
        }
    }
    if (quoted)
        return std::nullopt; // an argument whose closing quote is missing
    if (!inArgument) {
        // Text with no colon, or keyword text after the last argument, is appended without a
        // colon: "bridge_close" stays "bridge_close".
        std::string rest;
        for (char n : text.substr(start < text.size() ? start : text.size()))
            if (n != ' ')
                rest += n;
        command.selector += rest;
    } else if (length > 0) {
        if (!addArgument(text.substr(start, length)))
            return std::nullopt;
    } else {
        // For example "setPollingInterval:" with nothing after it.
        return std::nullopt; // a keyword without its argument
    }
    if (command.selector.empty())
        return std::nullopt;
    return command;
}

std::optional<std::shared_ptr<CBCommandHandler>>
CBJavascriptBridge::commandHandlerForSelector(std::string_view selector) const {
    if (selector == kBridgeSelectorSetPollingInterval)
        return std::shared_ptr<CBCommandHandler>();
    for (const auto& handler : commandHandlers_)
        if (handler->respondsToSelector(selector))
            return handler;
    return std::nullopt;
}

bool CBJavascriptBridge::invokeParsed(const CBParsedCommand& command) {
    auto target = commandHandlerForSelector(command.selector);
    if (!target)
        return false;
    if (!*target) {
        // Only one numeric argument is accepted, so "setPollingInterval:\"0.5\"" is rejected. The
        // value is floored at 1/30 s, leaves any override unchanged, and lasts until the next
        // restartPolling.
        if (command.arguments.size() != 1 || !command.arguments[0].number())
            return false;
        setPollingInterval(*command.arguments[0].number());
        return true;
    }
    // The handler's invoke decides whether the argument count fits.
    return (*target)->invoke(command.selector, command.arguments);
}

bool CBJavascriptBridge::executeCocoaCommand(std::string_view text) {
    auto command = parseCommand(text);
    if (!command)
        return false;
    return invokeParsed(*command);
}

// ---- Web view ----

bool CBJavascriptBridge::webViewShouldStartLoadWithRequestNavigationType(platform::WebView& view,
                                                                         const platform::URLRequest& request,
                                                                         platform::WebViewNavigationType type) {
    if (auto forward = webViewDelegate_.lock())
        return forward->webViewShouldStartLoadWithRequestNavigationType(view, request, type);
    // With no earlier delegate, every load is allowed.
    return true;
}

void CBJavascriptBridge::webViewDidStartLoad(platform::WebView& view) {
    // Polling pauses for the whole load, and the finish or fail callback restarts it.
    halt();
    webViewLoading_ = true;
    if (auto forward = webViewDelegate_.lock())
        forward->webViewDidStartLoad(view);
}

void CBJavascriptBridge::webViewDidFinishLoad(platform::WebView& view) {
    // Keeps the bridge alive across the forwarded delegate call, which may release it.
    auto keepAlive = shared_from_this();
    webViewLoading_ = false;
    executePendingJavascriptCommands();
    restartPolling();
    if (auto forward = webViewDelegate_.lock())
        forward->webViewDidFinishLoad(view);
}

void CBJavascriptBridge::webViewDidFailLoadWithError(platform::WebView& view, const platform::Error& error) {
    // A cancelled load changes nothing: loading stays marked, polling stays halted and pending
    // commands keep waiting.
    if (error.code == platform::kURLErrorCancelled)
        return;
    auto keepAlive = shared_from_this();
    executePendingJavascriptCommands();
    webViewLoading_ = false;
    restartPolling();
    if (auto forward = webViewDelegate_.lock())
        forward->webViewDidFailLoadWithError(view, error);
}

} // namespace cobalt
