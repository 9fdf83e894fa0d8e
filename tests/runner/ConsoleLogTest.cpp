#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "platform/foundation/DeviceHome.h"
#include "runner/ConsoleLog.h"
#include "support/TemporaryHome.h"

using runner::ConsoleLog;

namespace {

std::string contents(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

} // namespace

// The console log's file in the home's log folder, made and opened as the runner does: below
// the Library folder the device home gives, with no link followed on the way.
static std::unique_ptr<ConsoleLog> openLog(const std::filesystem::path& file) {
    auto library = platform::DeviceHome::libraryFolder();
    if (!library)
        return nullptr;
    auto folder = library->makeSubfolder(file.parent_path().lexically_relative(platform::DeviceHome::library()));
    return folder ? ConsoleLog::open(std::move(*folder), file.filename()) : nullptr;
}

// A page that logs without end fills at most two files of the cap; the newest lines are kept.
TEST(ConsoleLog, RollsOverAtItsCapAndKeepsTheNewestLines) {
    fwtest::TemporaryHome home;
    const auto file = home.root() / "Library" / "Logs" / "console.log";
    auto log = openLog(file);
    ASSERT_TRUE(log);
    const std::string filler(1000, 'x');
    const int lines = static_cast<int>(3 * ConsoleLog::kMaximumFileBytes / filler.size());
    for (int i = 0; i < lines; ++i)
        log->write("line " + std::to_string(i) + " " + filler);
    log->write("the last line");

    auto previous = file;
    previous += ".1";
    EXPECT_LE(std::filesystem::file_size(file), ConsoleLog::kMaximumFileBytes);
    EXPECT_LE(std::filesystem::file_size(previous), ConsoleLog::kMaximumFileBytes);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.parent_path()), {}), 2);
    const std::string newest = contents(file);
    EXPECT_NE(newest.find("the last line\n"), std::string::npos);
    // The two files hold the newest lines (each file holds over 1000 of them), the first are gone.
    const std::string kept = contents(previous) + newest;
    EXPECT_NE(kept.find("line " + std::to_string(lines - 500) + " "), std::string::npos);
    EXPECT_EQ(kept.find("line 0 "), std::string::npos);

    // Reopened (the next launch), the file goes on from its size, still under the cap.
    log.reset();
    log = openLog(file);
    for (int i = 0; i < lines; ++i)
        log->write(filler);
    EXPECT_LE(std::filesystem::file_size(file), ConsoleLog::kMaximumFileBytes);
}

// Each line is cut at its own cap, and marked so, never inside a UTF-8 character (the cut
// falls between two characters, or inside one).
TEST(ConsoleLog, LongLinesAreCut) {
    fwtest::TemporaryHome home;
    const auto file = home.root() / "Library" / "Logs" / "console.log";
    auto log = openLog(file);
    ASSERT_TRUE(log);
    log->write("short");
    std::string accents;
    while (accents.size() < 3 * ConsoleLog::kMaximumLineBytes)
        accents += "\xC3\xA9"; // é
    log->write(accents);
    log->write("a" + accents);
    log->write(std::string(ConsoleLog::kMaximumLineBytes, 'y'));

    const std::string text = contents(file);
    std::vector<std::string> written;
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        written.push_back(text.substr(start, end - start));
    ASSERT_EQ(written.size(), 4u);
    EXPECT_EQ(written[0], "short");
    for (int i : {1, 2}) {
        EXPECT_LE(written[i].size(), ConsoleLog::kMaximumLineBytes);
        EXPECT_GE(written[i].size(), ConsoleLog::kMaximumLineBytes - 1);
        EXPECT_TRUE(written[i].ends_with(std::string("\xC3\xA9") + std::string(ConsoleLog::kCutMark)));
    }
    EXPECT_EQ(written[3], std::string(ConsoleLog::kMaximumLineBytes, 'y'));
}

// The console is the device's own: whatever link (symbolic or hard) stands at the log's name
// or at a folder on the way, or is put at the log's folder after the file was opened, the person's files in
// Documents keep their bytes and nothing new appears there; the log goes nowhere, or to a file
// of its own.
TEST(ConsoleLog, ALinkNeverLeadsTheLinesIntoThePersonsFiles) {
    namespace fs = std::filesystem;
    auto snapshot = [](const fs::path& root) {
        std::map<std::string, std::string> items;
        for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
            items[it->path().lexically_relative(root).string()] = it->is_symlink()     ? "link"
                                                                  : it->is_directory() ? "folder"
                                                                                       : contents(it->path());
        return items;
    };
    struct Route {
        const char* name;
        // Lays the disk out and answers the log's path.
        std::function<fs::path(const fs::path& home, const fs::path& docs)> prepare;
        // Done once the log is open (a swap after the writer opened its folder).
        std::function<void(const fs::path& home, const fs::path& docs)> afterOpen;
    };
    const Route routes[] = {
        {"a link at console.log",
         [](const fs::path& home, const fs::path&) {
             fs::create_directories(home / "Library" / "Logs");
             fs::create_symlink("../../Documents/notes.txt", home / "Library" / "Logs" / "console.log");
             return home / "Library" / "Logs" / "console.log";
         },
         {}},
        {"a hard link at console.log to the person's file",
         [](const fs::path& home, const fs::path& docs) {
             fs::create_directories(home / "Library" / "Logs");
             fs::create_hard_link(docs / "notes.txt", home / "Library" / "Logs" / "console.log");
             return home / "Library" / "Logs" / "console.log";
         },
         {}},
        {"a link at Library/Logs",
         [](const fs::path& home, const fs::path& docs) {
             fs::create_symlink(docs / "Holiday", home / "Library" / "Logs");
             return home / "Library" / "Logs" / "console.log";
         },
         {}},
        {"a link at Library",
         [](const fs::path& home, const fs::path& docs) {
             fs::remove_all(home / "Library");
             fs::create_symlink(docs / "Holiday", home / "Library");
             return home / "Library" / "Logs" / "console.log";
         },
         {}},
        {"missing/../link",
         [](const fs::path& home, const fs::path& docs) {
             fs::create_symlink(docs / "Holiday", home / "Library" / "Logs");
             return home / "Library" / "missing" / ".." / "Logs" / "console.log";
         },
         {}},
        {"Library/Logs swapped for a link after the open",
         [](const fs::path& home, const fs::path&) { return home / "Library" / "Logs" / "console.log"; },
         [](const fs::path& home, const fs::path& docs) {
             fs::rename(home / "Library" / "Logs", home / "Library" / "Logs.away");
             fs::create_symlink(docs / "Holiday", home / "Library" / "Logs");
         }},
    };
    for (const auto& route : routes) {
        SCOPED_TRACE(route.name);
        fwtest::TemporaryHome home;
        const fs::path docs = home.root() / "Documents";
        std::ofstream(docs / "notes.txt", std::ios::binary) << "the person's notes\n";
        fs::create_directories(docs / "Holiday" / "Logs");
        std::ofstream(docs / "Holiday" / "console.log", std::ios::binary) << "a file of the person's";
        std::ofstream(docs / "Holiday" / "Logs" / "console.log", std::ios::binary)
            << "another of the person's";
        const fs::path file = route.prepare(home.root(), docs);
        const auto before = snapshot(docs);
        auto log = openLog(file);
        if (route.afterOpen)
            route.afterOpen(home.root(), docs);
        if (log) {
            // Enough lines to roll the file over: its rename and the fresh file's open too.
            const std::string filler(1000, 'x');
            for (std::size_t i = 0; i < 2 * ConsoleLog::kMaximumFileBytes / filler.size(); ++i)
                log->write("device id and push token " + filler);
        }
        EXPECT_EQ(snapshot(docs), before);
    }
}
