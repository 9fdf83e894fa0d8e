#include "platform/web/PageChannel.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <iterator>

#include <unistd.h>

#include "platform/foundation/Numbers.h"

namespace platform::pagechannel {

namespace {

// Four bytes, lowest first: 258 is written as 02 01 00 00.
void putCount(std::string& out, std::size_t count) {
    const auto value = static_cast<std::uint32_t>(count);
    for (int shift = 0; shift < 32; shift += 8)
        out += static_cast<char>((value >> shift) & 0xFF);
}

// Reads a count at `at`, moving past it; nullopt when fewer than four bytes are left.
std::optional<std::uint32_t> takeCount(std::string_view body, std::size_t& at) {
    // Callers only ever move `at` past bytes already known to be present, so `at <= body.size()`
    // holds and this subtraction cannot wrap.
    if (body.size() - at < 4)
        return std::nullopt;
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(body[at + i])) << (8 * i);
    at += 4;
    return value;
}

} // namespace

// The body is built first because the frame's leading count is the body's length. For example,
// {{"log","hi"}} gives a body of 4 + 4 + (4+3) + (4+2) = 21 bytes and a frame of 25.
std::string encode(const std::vector<PageMessage>& messages) {
    std::string body;
    putCount(body, messages.size());
    for (const auto& message : messages) {
        putCount(body, message.size());
        for (const auto& piece : message) {
            putCount(body, piece.size());
            body += piece;
        }
    }
    std::string frame;
    frame.reserve(body.size() + 4);
    putCount(frame, body.size());
    frame += body;
    return frame;
}

std::optional<std::vector<PageMessage>> decode(std::string_view body, std::size_t mostMessages,
                                               std::size_t mostParts) {
    std::size_t at = 0;
    auto count = takeCount(body, at);
    if (!count)
        return std::nullopt;
    std::vector<PageMessage> messages;
    // Each message takes at least its own count: more than the bytes allow is malformed.
    if (*count > (body.size() - at) / 4 || *count > mostMessages)
        return std::nullopt;
    // This reserve happens only after the count is bounded, so a forged count cannot force a huge
    // allocation.
    messages.reserve(*count);
    for (std::uint32_t m = 0; m < *count; ++m) {
        auto parts = takeCount(body, at);
        // Each part takes at least its own 4-byte length, so a message claiming more parts than
        // remaining/4 cannot fit.
        if (!parts || *parts > (body.size() - at) / 4 || *parts > mostParts)
            return std::nullopt;
        PageMessage message;
        message.reserve(*parts);
        for (std::uint32_t p = 0; p < *parts; ++p) {
            auto length = takeCount(body, at);
            if (!length || *length > body.size() - at)
                return std::nullopt;
            message.emplace_back(body.substr(at, *length));
            at += *length;
        }
        messages.push_back(std::move(message));
    }
    // Bytes left over after the last message make the body malformed, just as a shortfall does.
    if (at != body.size())
        return std::nullopt;
    return messages;
}

// The answer points into kAnswerLimits itself, and checkAnswer indexes its per-kind counts by that
// pointer's offset.
const EffectLimit* answerLimit(std::string_view kind) {
    for (const auto& limit : kAnswerLimits)
        if (limit.kind == kind)
            return &limit;
    return nullptr;
}

namespace {

// The bound of a message's part `index` (1 for the first after the kind) under `limit`: its own
// entry, else the last entry given before it.
std::size_t boundOfPart(const EffectLimit& limit, std::size_t index) {
    // Zero entries are skipped, so the last nonzero entry at or before `index` applies. For a
    // node, part 7 looks at entries 0..4, and the last nonzero one is entry 2,
    // kSnapshotMaximumBytes. A kind with no nonzero entry gets a bound of 0.
    std::size_t bound = 0;
    for (std::size_t i = 0; i < std::size(limit.partBytes) && i < index; ++i)
        if (limit.partBytes[i] > 0)
            bound = limit.partBytes[i];
    return bound;
}

// What is wrong with a snapshot's node message (its parts' count, depth and order), given the
// depth of the node before it (-1: none yet).
std::optional<std::string> checkNode(const PageMessage& message, long long previousDepth) {
    // A node message holds its kind, depth, type and name, then name/value pairs, so it needs an
    // even count of at least 4.
    if (message.size() < 4 || message.size() % 2 != 0)
        return "a node with " + std::to_string(message.size()) + " parts";
    // The fallback of -1 makes a depth that is not a number fail the check below.
    const int depth = toInt(message, 1, -1);
    if (depth < 0 || static_cast<std::size_t>(depth) > kSnapshotMaximumDepth)
        return "a node at depth " + part(message, 1);
    // Document order: the document first, then each node at most one level below the one before.
    if (previousDepth < 0 ? depth != 0 : (depth < 1 || depth > previousDepth + 1))
        return "a node out of document order";
    const std::string& type = message[2];
    if (previousDepth < 0 ? type != "document" : (type != "element" && type != "text" && type != "comment"))
        return "a node of type " + type.substr(0, kMaximumWordBytes);
    if (type != "element" && message.size() != 4)
        return "attributes on a " + type + " node";
    return std::nullopt;
}

} // namespace

std::optional<std::string> checkAnswer(const std::vector<PageMessage>& messages) {
    // "done" is checked first because the loop below treats the last message as the end and skips
    // it.
    if (messages.empty() || part(messages.back(), 0) != "done")
        return "an answer without its end";
    if (messages.size() > kMaximumAnswerMessages)
        return "an answer of " + std::to_string(messages.size()) + " messages";
    const PageMessage& done = messages.back();
    if (done.size() < 4 || done.size() > 5)
        return "an end of " + std::to_string(done.size()) + " parts";
    for (std::size_t i = 1; i < 4; ++i)
        if (done[i].size() > kMaximumWordBytes)
            return "an end with a part of " + std::to_string(done[i].size()) + " bytes";
    if (done.size() == 5 && done[4].size() > kMaximumResultBytes)
        return "a result of " + std::to_string(done[4].size()) + " bytes";

    // Counts kept in the same order as kAnswerLimits, one per kind.
    std::size_t counts[std::size(kAnswerLimits)] = {};
    std::size_t effectBytes = 0, snapshotBytes = 0;
    long long previousDepth = -1;
    for (std::size_t m = 0; m + 1 < messages.size(); ++m) {
        const PageMessage& message = messages[m];
        const std::string& kind = part(message, 0);
        const EffectLimit* limit = answerLimit(kind);
        if (!limit)
            return "an effect of kind " + kind.substr(0, kMaximumWordBytes);
        // The pointer difference is the kind's index in kAnswerLimits.
        auto& count = counts[limit - kAnswerLimits];
        if (++count > limit->most)
            return "more than " + std::to_string(limit->most) + " effects of kind " + kind;
        // A `parts` of 0 (node) has a variable count, which checkNode checks instead.
        if (limit->parts != 0 && message.size() != limit->parts)
            return "a " + kind + " effect of " + std::to_string(message.size()) + " parts";
        for (std::size_t i = 1; i < message.size(); ++i) {
            // Index 1 is the first part after the kind.
            if (message[i].size() > boundOfPart(*limit, i))
                return "a " + kind + " effect with a part of " + std::to_string(message[i].size()) + " bytes";
            effectBytes += message[i].size();
        }
        if (effectBytes > kMaximumEffectBytes)
            return "effects of more than " + std::to_string(kMaximumEffectBytes) + " bytes";
        if (kind == "node") {
            if (auto fault = checkNode(message, previousDepth))
                return fault;
            // checkNode has just accepted the depth, so this parses to that same valid depth.
            previousDepth = toInt(message, 1);
            // The name and attribute pairs count toward the snapshot's bytes; depth and type do
            // not.
            for (std::size_t i = 3; i < message.size(); ++i)
                snapshotBytes += message[i].size();
            if (snapshotBytes > kSnapshotMaximumBytes)
                return "a snapshot of more than " + std::to_string(kSnapshotMaximumBytes) + " bytes";
        }
    }
    return std::nullopt;
}

std::string number(double value) {
    if (!std::isfinite(value))
        value = 0;
    char buffer[64];
    // to_chars gives the shortest round-trip form, independent of the locale.
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return ec == std::errc() ? std::string(buffer, end) : std::string("0");
}

std::string number(long long value) {
    return std::to_string(value);
}

const std::string& part(const PageMessage& message, std::size_t index) {
    // A static empty string lets callers read a missing part by reference without a bounds check.
    static const std::string empty;
    return index < message.size() ? message[index] : empty;
}

double toDouble(const PageMessage& message, std::size_t index, double fallback) {
    const std::string& text = part(message, index);
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole part must parse: "12x", " 12" or "" gives the fallback.
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return fallback;
    return value;
}

int toInt(const PageMessage& message, std::size_t index, int fallback) {
    const double value = toDouble(message, index, std::nan(""));
    return std::isnan(value) ? fallback : saturatingCast<int>(value);
}

bool writeAll(int fd, std::string_view bytes) {
    // Partial writes continue from where they stopped, and EINTR is retried. A result of 0 counts
    // as failure so the loop cannot spin.
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

namespace {

bool readExactly(int fd, char* into, std::size_t size) {
    // A read returning 0 is the end of the stream part-way through the frame, so it counts as
    // failure.
    while (size > 0) {
        const ssize_t n = ::read(fd, into, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        into += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

std::optional<std::string> readFrame(int fd) {
    char header[4];
    if (!readExactly(fd, header, sizeof header))
        return std::nullopt;
    std::size_t at = 0;
    const auto length = takeCount(std::string_view(header, sizeof header), at);
    // The length is checked against the cap before the body is allocated.
    if (!length || *length > kMaximumFrameBytes)
        return std::nullopt;
    std::string body(*length, '\0');
    if (!readExactly(fd, body.data(), body.size()))
        return std::nullopt;
    return body;
}

} // namespace platform::pagechannel
