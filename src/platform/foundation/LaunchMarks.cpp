#include "platform/foundation/LaunchMarks.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <string>

namespace platform {
namespace {

constexpr const char* kMarkDescriptorKey = "FW_MARK_FD";
// The largest descriptor number taken from the environment.
constexpr int kMaximumDescriptor = 1 << 20;

// The descriptor marks go to, or -1: looked up at each mark (a launch writes a few), and kept
// from programs this one starts.
int markDescriptor() {
    const char* given = std::getenv(kMarkDescriptorKey);
    if (!given || !*given)
        return -1;
    const std::string_view text(given);
    int value = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 3 || value > kMaximumDescriptor)
        return -1;
    const int flags = ::fcntl(value, F_GETFD);
    if (flags < 0)
        return -1;
    if (!(flags & FD_CLOEXEC))
        ::fcntl(value, F_SETFD, flags | FD_CLOEXEC);
    return value;
}

void writeLine(int fd, const std::string& line) {
    // A pipe takes a line this short in one write; a mark that cannot be written is dropped.
    [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
}

} // namespace

void launchMark(std::string_view name) {
    const int fd = markDescriptor();
    if (fd < 0)
        return;
    writeLine(fd, std::string(name) + "\n");
}

void launchMark(std::string_view name, double value) {
    const int fd = markDescriptor();
    if (fd < 0)
        return;
    char number[64];
    const auto result = std::to_chars(number, number + sizeof number, value, std::chars_format::fixed, 6);
    writeLine(fd, std::string(name) + " " + std::string(number, result.ptr) + "\n");
}

} // namespace platform
