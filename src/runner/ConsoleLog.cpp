#include "runner/ConsoleLog.h"

#include <string>
#include <sys/stat.h>

namespace runner {
namespace {

// The length of `text` without a UTF-8 sequence that a cut has left incomplete at its end.
std::size_t completeUTF8Prefix(std::string_view text) {
    std::size_t start = text.size();
    while (start > 0 && (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80 &&
           text.size() - start < 3)
        --start;
    if (start == 0)
        return text.size();
    const auto lead = static_cast<unsigned char>(text[start - 1]);
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return text.size() - (start - 1) < length ? start - 1 : text.size();
}

} // namespace

std::unique_ptr<ConsoleLog> ConsoleLog::open(platform::Folder folder, const std::filesystem::path& name) {
    // The file is opened beneath the folder without following a link at its name: a link
    // someone put there leaves the linked-to file untouched, and the console goes elsewhere.
    platform::FileIdentity own;
    platform::UniqueFd fd = folder.openForWriting(name, platform::Folder::Write::Append, &own);
    if (!fd)
        return nullptr;
    struct stat st {};
    const std::size_t size = ::fstat(fd.get(), &st) == 0 ? static_cast<std::size_t>(st.st_size) : 0;
    std::FILE* out = ::fdopen(fd.get(), "a");
    if (!out)
        return nullptr;
    fd.release();
    return std::unique_ptr<ConsoleLog>(new ConsoleLog(std::move(folder), name, out, size, own));
}

ConsoleLog::ConsoleLog(platform::Folder folder, std::filesystem::path name, std::FILE* out, std::size_t size,
                       platform::FileIdentity own)
    : folder_(std::move(folder)), name_(std::move(name)), out_(out), size_(size), own_(own) {}

ConsoleLog::~ConsoleLog() {
    if (out_)
        std::fclose(out_);
}

void ConsoleLog::write(std::string_view line) {
    std::lock_guard lock(mutex_);
    if (!out_)
        return;
    const bool cut = line.size() > kMaximumLineBytes;
    if (cut) {
        line = line.substr(0, kMaximumLineBytes - kCutMark.size());
        line = line.substr(0, completeUTF8Prefix(line));
    }
    const std::size_t bytes = line.size() + (cut ? kCutMark.size() : 0) + 1;
    if (size_ > 0 && size_ + bytes > kMaximumFileBytes)
        rollOver();
    if (!out_)
        return;
    std::fwrite(line.data(), 1, line.size(), out_);
    if (cut)
        std::fwrite(kCutMark.data(), 1, kCutMark.size(), out_);
    std::fputc('\n', out_);
    std::fflush(out_);
    size_ += bytes;
}

void ConsoleLog::rollOver() {
    std::fclose(out_);
    out_ = nullptr;
    size_ = 0;
    std::filesystem::path previous = name_;
    previous += ".1";
    // Should the rename fail, starting the file afresh still keeps it bounded. Both happen
    // beneath the log's folder, with no link followed.
    // The file afresh is the log's own only when the name is free (the old file renamed) or
    // still holds the log's file (the rename failed); anything else there is left alone.
    folder_.rename(name_, previous);
    platform::UniqueFd fd = folder_.openForWriting(name_, platform::Folder::Write::Truncate, &own_);
    if (!fd)
        return;
    out_ = ::fdopen(fd.get(), "w");
    if (out_)
        fd.release();
}

} // namespace runner
