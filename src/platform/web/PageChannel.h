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
// present, and a frame by the reader's cap.
//
// Commands (app to host), each with the seconds the host may run for it (its allowance) second:
//   load ALLOWANCE URL REFERRER HTML      a new page, whose scripts run at once
//   script ALLOWANCE HAS-CODE CODE ORIGIN  the source the page asked for arrived (or not: 0)
//   timer ALLOWANCE ID                     the page's timer ID fired
//   image ALLOWANCE HANDLE LOADED          the image HANDLE loaded (1) or failed (0)
//   evaluate ALLOWANCE SCRIPT ORIGIN       the result of SCRIPT
//   click ALLOWANCE INDEX...               the element at the path of child indexes, clicked
//   snapshot ALLOWANCE                     the page's document, bounded (PageSnapshot.h)
// Effects (host to app):
//   log TEXT                               a line for the app's log (bounded)
//   timer ID SECONDS REPEATS / cancel ID   a timer of the page, set or cancelled
//   image HANDLE SOURCE                    an image to load (SOURCE as the page wrote it)
//   script URL                             the next src script to fetch (absolute URL)
//   navigate URL TYPE METHOD CONTENT-TYPE BODY REFERRER   a navigation the page asks for
//   later CODE                             a javascript: URL, run on a later turn
//   loaded                                 the page's load event was dispatched
//   node DEPTH TYPE NAME [ATTRIBUTE VALUE]...  one node of a snapshot, in document order
//   done CUTS CPU-SECONDS CHANGED [RESULT]  the end of the answer: the scripts cut at their
//                                          allowance, the host's time on it, whether the
//                                          document changed, the command's result if any
// Both sides are ours; the host's answers are still read as untrusted (a page may have broken
// its host).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

using PageMessage = std::vector<std::string>;

namespace pagechannel {

// The largest frame either side reads: a command carries a page or a script (each within the
// web view's caps), an answer its effects and a bounded snapshot.
inline constexpr std::size_t kMaximumFrameBytes = 16 * 1024 * 1024;
// A snapshot of a page's document (what the app draws, reads and taps): at most this many
// nodes, in document order, and this many bytes of text and attributes; text past it is cut.
// So a page that made megabytes of text costs every screen a bounded amount.
inline constexpr std::size_t kSnapshotMaximumNodes = 4096;
inline constexpr std::size_t kSnapshotMaximumBytes = 64 * 1024;

// The frame for `messages`, its length in front.
std::string encode(const std::vector<PageMessage>& messages);
// The messages of a frame body (its length already taken off); nullopt when malformed.
std::optional<std::vector<PageMessage>> decode(std::string_view body);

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
