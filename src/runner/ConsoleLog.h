#pragma once
// The device's console log file (Library/Logs/console.log): where the system's log lines go
// when `ferrowick` shows the screen on standard output.
//
// Pages and ads write to the log (console.log from any page, for one), so the file is
// bounded: each line is cut to kMaximumLineBytes (marked with kCutMark), and once the file
// reaches kMaximumFileBytes it rolls over: the full file becomes "<name>.1" (replacing the
// previous one) and a fresh file starts, so at most the newest 2 x kMaximumFileBytes stay on
// disk. Safe to call from any thread (lines never interleave); the file stays open while the
// object lives.
//
// The log is written only in a file the app made: the object keeps the identity of the file it
// opened, and the file started afresh at a roll-over is made with O_EXCL; a log left by an
// earlier run is carried forward into a fresh file (see Folder::Write::Append), so a second
// name of someone else's file at the log's name is never written through.
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>

#include "platform/foundation/Folder.h"

namespace runner {

class ConsoleLog {
public:
    static constexpr std::size_t kMaximumFileBytes = 1024 * 1024;
    static constexpr std::size_t kMaximumLineBytes = 4096;
    static constexpr std::string_view kCutMark = " [cut]";

    // Opens the file `name` in `folder` for appending, and keeps the folder for its roll-overs;
    // nullptr when it cannot, which includes a link at the file's name.
    static std::unique_ptr<ConsoleLog> open(platform::Folder folder, const std::filesystem::path& name);
    ~ConsoleLog();
    ConsoleLog(const ConsoleLog&) = delete;
    ConsoleLog& operator=(const ConsoleLog&) = delete;

    void write(std::string_view line);

private:
    ConsoleLog(platform::Folder folder, std::filesystem::path name, std::FILE* out, std::size_t size,
               platform::FileIdentity own);
    void rollOver();

    std::mutex mutex_;
    platform::Folder folder_;
    std::filesystem::path name_;
    std::FILE* out_;
    std::size_t size_;
    platform::FileIdentity own_; // the file the log writes
};

} // namespace runner
