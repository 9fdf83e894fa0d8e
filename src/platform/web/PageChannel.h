#pragma once
// The messages between the app and a page host (the process a web view's page runs in, see
// PageProcess.h), and their framing on the socket between the two.
//
// A message is a list of byte strings: its kind first, then its arguments (numbers as text in
// the POSIX form). A frame carries a list of messages: the app sends one command per frame, and
// the host answers each with one frame: the effects the command caused, in the order they
// happened, then "done". On the wire a frame is its body's length (4 bytes, little-endian), then
// the body: the number of messages, and for each the number of its parts, and for each part its
// length and bytes (all counts 4 bytes, little-endian). Every count is bounded by the bytes
// present and by what a frame may hold (decode), and a frame by the reader's cap.
//
// Commands (app to host), each with the seconds the host may run for it (its allowance) second:
//   load ALLOWANCE URL REFERRER HTML      a new page, whose scripts run at once
//   script ALLOWANCE HAS-CODE CODE ORIGIN  the source the page asked for arrived (or not: 0)
//   timer ALLOWANCE ID                     the page's timer ID fired
//   image ALLOWANCE HANDLE LOADED          the image HANDLE loaded (1) or failed (0)
//   evaluate ALLOWANCE SCRIPT ORIGIN       the result of SCRIPT
//   click ALLOWANCE INDEX...               the element at the path of child indexes, clicked
//   snapshot ALLOWANCE                     the page's document, within the snapshot's bounds
// Effects (host to app), at most so many of each kind in one answer (kAnswerLimits):
//   log TEXT                               a line for the app's log
//   timer ID SECONDS REPEATS / cancel ID   a timer of the page, set or cancelled
//   image HANDLE SOURCE                    an image to load (SOURCE as the page wrote it; empty
//                                          when it was too long to carry: the load fails)
//   script URL                             the next src script to fetch (absolute URL)
//   navigate URL TYPE METHOD CONTENT-TYPE BODY   a navigation the page asks for
//   later CODE                             a javascript: URL, run on a later turn
//   loaded                                 the page's load event was dispatched
//   node DEPTH TYPE NAME [ATTRIBUTE VALUE]...  one node of a snapshot, in document order
//   over KIND                              the page asked for more of KIND (an effect's kind, or
//                                          "bytes") than one answer carries: the host stopped
//                                          its scripts, runs nothing more of it, and says so in
//                                          this and every later answer; the app stops the page
//                                          for good, as for its budget
//   done CUTS CPU-SECONDS CHANGED [RESULT]  the end of the answer: the scripts cut at their
//                                          allowance, the host's time on it, whether the
//                                          document changed, the command's result if any
// The host keeps every answer within the limits below (an effect whose part would be too
// long is carried shortened, as empty, or left out with a log line, as each says); the app
// checks every answer against them (checkAnswer) before it reads a message of it, and ends a
// host whose answer is outside them, as it ends one that is gone: a page may have broken its
// host, and what it says then is hostile input.
//
// What both sides need of a page besides the messages (the navigation kinds, the user agent,
// a script's allowance and heap) is named here too: the host includes nothing of the app's
// views.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

using PageMessage = std::vector<std::string>;


// How a navigation came about (the platform's numbers).
enum class WebViewNavigationType {
    LinkClicked = 0,
    FormSubmitted = 1,
    BackForward = 2,
    Reload = 3,
    FormResubmitted = 4,
    Other = 5,
};

namespace pagechannel {

// ---- What a page is given (the web view's bounds, which the host enforces) ----
inline constexpr std::string_view kUserAgent = "Mozilla/5.0 (Linux; FerroWick) Mobile";
// The processor time one script may run for, and the memory of a page's script context.
inline constexpr double kScriptTimeBudgetSeconds = 1.0;
inline constexpr std::size_t kMaximumScriptHeapBytes = 64 * 1024 * 1024;
// The longest script the app hands a page (a source, an evaluation).
inline constexpr std::size_t kMaximumScriptBytes = 2 * 1024 * 1024;
// The most memory a host may hold, its document and engine included: the app kills a host
// whose resident memory passes it, and the host's own limits hold its data to it.
inline constexpr std::size_t kMaximumHostMemoryBytes = 384 * 1024 * 1024;

// ---- Frames ----
// The largest frame either side reads: a command carries a page or a script (each within the
// web view's caps), an answer its effects and a bounded snapshot.
inline constexpr std::size_t kMaximumFrameBytes = 16 * 1024 * 1024;

// ---- What one answer may carry ----
// A snapshot of a page's document (what the app draws, reads and taps): at most this many
// nodes, in document order, at most this deep (the document at 0; deeper nodes are left out,
// as the parser flattens markup nested deeper), each element with at most this many
// attributes, and this many bytes of names, text and attributes in all; text past it is cut.
// So a page that made megabytes of text costs every screen a bounded amount.
inline constexpr std::size_t kSnapshotMaximumNodes = 4096;
inline constexpr std::size_t kSnapshotMaximumDepth = 256;
inline constexpr std::size_t kSnapshotMaximumAttributes = 64;
inline constexpr std::size_t kSnapshotMaximumBytes = 64 * 1024;
// A URL an effect carries (an image's source, a script's, a navigation's, a javascript: URL's
// code), a log line, a form's body, a content type, and a command's result. A longer image
// source is carried empty (its load fails), a longer log line cut, a result over its bound is
// none; any other effect too long to carry is left out, with a line in the log. A URL may be as
// long as a form's body: a page's bridge sends its commands as message URLs, and a command it
// never gets an answer to holds the page's queue (what all of an answer's parts may take
// together is bounded below).
inline constexpr std::size_t kMaximumURLBytes = 1024 * 1024;
inline constexpr std::size_t kMaximumLogLineBytes = 2048;
inline constexpr std::size_t kMaximumFormBodyBytes = 1024 * 1024;
inline constexpr std::size_t kMaximumContentTypeBytes = 256;
inline constexpr std::size_t kMaximumResultBytes = 4 * 1024 * 1024;
// A number, a flag or a method in a message.
inline constexpr std::size_t kMaximumWordBytes = 32;
// The bytes of all effects of one answer together (the result apart): a page past it is
// stopped ("over bytes").
inline constexpr std::size_t kMaximumEffectBytes = 8 * 1024 * 1024;
// The log lines one command may write (one more says how many were left out).
inline constexpr std::size_t kMaximumLogLines = 64;

// One kind of effect: how many one answer may carry, how many parts each has (counting the
// kind; 0: a node's, 4 and then attribute pairs), and the most bytes of each part after the
// kind (the last bound holds for the parts after it).
struct EffectLimit {
    std::string_view kind;
    std::size_t most;
    std::size_t parts;
    std::size_t partBytes[5];
};
inline constexpr EffectLimit kAnswerLimits[] = {
    {"log", kMaximumLogLines + 1, 2, {kMaximumLogLineBytes}},
    {"timer", 1024, 4, {kMaximumWordBytes}},
    {"cancel", 1024, 2, {kMaximumWordBytes}},
    {"image", 1024, 3, {kMaximumWordBytes, kMaximumURLBytes}},
    // A page stops at each src script until its source comes back.
    {"script", 1, 2, {kMaximumURLBytes}},
    {"navigate", 64, 6,
     {kMaximumURLBytes, kMaximumWordBytes, kMaximumWordBytes, kMaximumContentTypeBytes, kMaximumFormBodyBytes}},
    {"later", 64, 2, {kMaximumURLBytes}},
    {"loaded", 1, 1, {0}},
    {"node", kSnapshotMaximumNodes, 0, {kMaximumWordBytes, kMaximumWordBytes, kSnapshotMaximumBytes}},
    {"over", 1, 2, {kMaximumWordBytes}},
};
// The most parts a message has (a node with all its attributes), and messages an answer has
// (every kind at its most, and its "done"): the reader refuses a frame past either before it
// makes room for it.
inline constexpr std::size_t kMaximumMessageParts = 4 + 2 * kSnapshotMaximumAttributes;
inline constexpr std::size_t kMaximumAnswerMessages = [] {
    std::size_t total = 1;
    for (const auto& limit : kAnswerLimits)
        total += limit.most;
    return total;
}();
// The limit of `kind`; null for a kind no answer carries.
const EffectLimit* answerLimit(std::string_view kind);
// What is wrong with `messages` as a host's answer (its effects, then "done"), against every
// limit above; nullopt when nothing is. Linear in the answer's size.
std::optional<std::string> checkAnswer(const std::vector<PageMessage>& messages);

// The frame for `messages`, its length in front.
std::string encode(const std::vector<PageMessage>& messages);
// The messages of a frame body (its length already taken off); nullopt when malformed, or
// when it has more than `mostMessages` messages or a message more than `mostParts` parts
// (an answer's bounds by default; a command is one message, a click's path as deep as a
// snapshot).
inline constexpr std::size_t kMaximumCommandParts = 2 + kSnapshotMaximumDepth;
std::optional<std::vector<PageMessage>> decode(std::string_view body,
                                               std::size_t mostMessages = kMaximumAnswerMessages,
                                               std::size_t mostParts = kMaximumMessageParts);

std::string number(double value);
std::string number(long long value);
// A number argument; `fallback` when it is missing or not a number.
double toDouble(const PageMessage& message, std::size_t index, double fallback = 0);
// An integer argument, saturated to int's range.
int toInt(const PageMessage& message, std::size_t index, int fallback = 0);
const std::string& part(const PageMessage& message, std::size_t index);

// Blocking write of a whole frame to `fd`; false on any error. For the host, whose only
// peer is the app.
bool writeAll(int fd, std::string_view bytes);
// Blocking read of one frame body from `fd`; nullopt at the end or on an error or a frame over
// the cap.
std::optional<std::string> readFrame(int fd);

} // namespace pagechannel
} // namespace platform
