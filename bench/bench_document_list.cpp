// Rebuilding the root screen's document list for Documents folders of 1 000, 10 000 and
// 100 000 files, side by side with two references on the same folder:
// - the floor: reading the folder in this process with readdir and one fstatat per name on
//   the open folder (links not followed), keeping each name and its status: the system work
//   any listing of the folder has to do;
// - `ls -l` (run as a child process, its output thrown away), a familiar peer that also
//   sorts and formats, but makes three system calls per file against our one.
// Each comparison runs in pairs, one of each side right after the other (which goes first
// alternates), so both halves of a pair meet the same load; the figure is the median of the
// pairs' ratios. Against the floor, which runs on this thread as the rebuild does, both are
// timed on this thread's CPU clock; against `ls -l`, whose CPU time is its own process's, both
// on the wall clock. Beside the ratios the program prints the rebuild's time per file at each
// size (its growth with the folder) and the memory the loaded list holds per file.
//
// --brief runs one pair of each comparison on the folders of up to 10 000 files, for the test
// suite: it checks that every comparison runs to its figure, without holding them to their goals.
#include <benchmark/benchmark.h>

#include "support/PairedSamples.h"

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <limits>
#include <optional>
#include <string_view>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/FerrowickAppDelegate.h"
#include "app/RootViewController.h"
#include "platform/foundation/DeviceHome.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/NavigationController.h"

namespace {

namespace fs = std::filesystem;

constexpr int kSizes[] = {1000, 10000, 100000};
// Pairs per comparison, in a full run and in a brief one.
constexpr int kPairs = 15;
constexpr int kBriefPairs = 1;
// A brief run leaves out the larger folders, whose making takes longer than the run itself.
constexpr int kLargestBriefSize = 10000;
// The rebuild's goal against `ls -l`, on the wall clock.
constexpr double kLsGoal = 1.5;
// The rebuild's goal against the floor: the rebuild makes the floor's system calls and
// sorts, formats and lays out on top. Small folders have less to spread the list's fixed
// costs (the table's reload, the settings read) over.
constexpr double kFloorGoal(int files) {
    return files >= 100000 ? 1.2 : files >= 10000 ? 1.5 : 2.0;
}
constexpr const char* kExtensions[] = {".txt", ".PDF", ".mp3", ".tar.gz", ".Doc", "", ".jpeg", ".final.key"};

// One device home per folder size, filled once and removed at exit.
class Homes {
public:
    ~Homes() {
        std::error_code ec;
        for (auto& [n, path] : homes_)
            fs::remove_all(path, ec);
    }
    const fs::path& home(int files) {
        auto& path = homes_[files];
        if (path.empty())
            path = make(files);
        return path;
    }

private:
    static fs::path make(int files) {
        std::string pattern = (fs::temp_directory_path() / "fw-bench-doclist-XXXXXX").string();
        fs::path root = mkdtemp(pattern.data());
        fs::path docs = root / "Documents";
        fs::create_directories(docs);
        for (int i = 0; i < files; ++i) {
            char name[64];
            std::snprintf(name, sizeof name, "%s-%06d%s",
                          (i % 3 == 0) ? "Report" : (i % 3 == 1 ? "photo" : "Song"), i,
                          kExtensions[i % std::size(kExtensions)]);
            int fd = open((docs / name).c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
            if (fd < 0)
                continue;
            // Sizes across every unit, without writing the bytes (sparse files).
            off_t size = static_cast<off_t>((i * 7919LL) % 5'000'000'000LL);
            if (ftruncate(fd, size) != 0)
                std::perror("ftruncate");
            close(fd);
        }
        return root;
    }
    std::map<int, fs::path> homes_;
};

Homes& homes() {
    static Homes h;
    return h;
}

// A loaded root screen whose Documents folder holds `files` files.
struct LoadedRoot {
    std::shared_ptr<app::RootViewController> root;
    std::shared_ptr<platform::NavigationController> navigation;
};

LoadedRoot loadRoot(int files) {
    platform::DeviceHome::setCurrent(homes().home(files));
    platform::UserDefaults::resetForTesting();
    auto& defaults = platform::UserDefaults::standard();
    defaults.setString("firstTime", "noFirst");
    defaults.setBool("size", true);
    defaults.setBool("device", true);
    defaults.setBool("extension", true);
    app::isAlertNo = true;
    LoadedRoot loaded;
    loaded.root = std::make_shared<app::RootViewController>();
    loaded.navigation = platform::NavigationController::create(loaded.root);
    loaded.navigation->view();
    loaded.root->view()->layoutIfNeeded();
    return loaded;
}

// A loaded root screen per folder size, made on first use and kept for the run, with the heap
// it held when it was made, per file.
struct KeptRoot {
    LoadedRoot loaded;
    double bytesPerFile = 0;
};

KeptRoot& keptRoot(int files) {
    static std::map<int, KeptRoot> roots;
    auto& kept = roots[files];
    if (!kept.loaded.root) {
        malloc_trim(0);
        const auto before = mallinfo2().uordblks;
        kept.loaded = loadRoot(files);
        const auto after = mallinfo2().uordblks;
        kept.bytesPerFile = static_cast<double>(after - before) / files;
    }
    return kept;
}

// The rebuild of the list, as a change of the settings asks for it.
bool rebuild(int files) {
    auto& root = *keptRoot(files).loaded.root;
    root.hideShowFileExtension();
    root.fileTable->layoutIfNeeded();
    benchmark::DoNotOptimize(root.fileCount);
    return root.fileCount == files;
}

// The floor: every name of the folder with its status, read in this process.
bool readdirFstatat(int files) {
    const std::string folder = (homes().home(files) / "Documents").string();
    struct Entry {
        std::string name;
        struct stat status;
    };
    std::vector<Entry> entries;
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return false;
    const int fd = dirfd(dir);
    while (const dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.' && (e->d_name[1] == 0 || (e->d_name[1] == '.' && e->d_name[2] == 0)))
            continue;
        Entry& entry = entries.emplace_back();
        entry.name = e->d_name;
        if (fstatat(fd, e->d_name, &entry.status, AT_SYMLINK_NOFOLLOW) != 0)
            entries.pop_back();
    }
    closedir(dir);
    benchmark::DoNotOptimize(entries.data());
    return static_cast<int>(entries.size()) == files;
}

// `ls -l` on the same folder, in the POSIX locale, its output to /dev/null.
bool lsLong(int files) {
    std::string folder = (homes().home(files) / "Documents").string();
    char* argv[] = {const_cast<char*>("ls"), const_cast<char*>("-l"), folder.data(), nullptr};
    std::vector<std::string> envStrings = {"LC_ALL=C", "PATH=/usr/bin:/bin"};
    std::vector<char*> envp;
    for (auto& e : envStrings)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const bool spawned = posix_spawnp(&pid, "ls", &actions, nullptr, argv, envp.data()) == 0;
    posix_spawn_file_actions_destroy(&actions);
    if (!spawned)
        return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double wallSeconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The wall-clock seconds `work` takes, or nothing when it answered false.
std::optional<double> timedOnTheWall(const std::function<bool()>& work) {
    const double start = wallSeconds();
    if (!work())
        return std::nullopt;
    return wallSeconds() - start;
}

// The comparisons, one per folder size and reference, each run as pairs.
struct Comparison {
    int files;
    bool againstLs; // else against the floor
    fwbench::PairedSamples pairs;
    std::string name;
};

std::vector<std::unique_ptr<Comparison>>& comparisons() {
    static std::vector<std::unique_ptr<Comparison>> all;
    return all;
}

void registerComparisons(int pairs, bool brief) {
    for (int files : kSizes)
        for (bool againstLs : {false, true}) {
            if (brief && files > kLargestBriefSize)
                continue;
            auto comparison = std::make_unique<Comparison>();
            comparison->files = files;
            comparison->againstLs = againstLs;
            comparison->name = std::string(againstLs ? "BM_RebuildAgainstLsLong/" : "BM_RebuildAgainstFloor/") +
                               std::to_string(files);
            Comparison* c = comparison.get();
            benchmark::RegisterBenchmark(c->name.c_str(),
                                         [c](benchmark::State& state) {
                                             platform::setLogSink([](std::string_view) {});
                                             const int n = c->files;
                                             keptRoot(n); // made before the first pair
                                             if (c->againstLs)
                                                 // `ls` runs in a child, whose CPU time is not
                                                 // this thread's: both on the wall clock.
                                                 c->pairs.run(state, [n] { return timedOnTheWall([n] { return rebuild(n); }); },
                                                              [n] { return timedOnTheWall([n] { return lsLong(n); }); });
                                             else
                                                 // Both in this thread: their CPU times, which a
                                                 // busy machine disturbs less than the clock.
                                                 c->pairs.run(state, [n] { return fwbench::timed([n] { return rebuild(n); }); },
                                                              [n] { return fwbench::timed([n] { return readdirFstatat(n); }); });
                                             state.counters["files"] = n;
                                             state.counters["bytes_per_file"] = keptRoot(n).bytesPerFile;
                                             platform::setLogSink({});
                                         })
                ->Iterations(pairs)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
            comparisons().push_back(std::move(comparison));
        }
}

bool takeFlag(int& argc, char** argv, std::string_view flag) {
    for (int i = 1; i < argc; ++i)
        if (argv[i] == flag) {
            std::copy(argv + i + 1, argv + argc + 1, argv + i);
            --argc;
            return true;
        }
    return false;
}

} // namespace

int main(int argc, char** argv) {
    const bool brief = takeFlag(argc, argv, "--brief");
    registerComparisons(brief ? kBriefPairs : kPairs, brief);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    int status = 0;
    for (const auto& c : comparisons()) {
        const std::string ours = "rebuild of " + std::to_string(c->files) + " files";
        const double goal = c->againstLs ? kLsGoal : kFloorGoal(c->files);
        const int failed = c->pairs.report(ours.c_str(), c->againstLs ? "ls -l (wall clock)" : "readdir + fstatat (CPU)",
                                           brief ? std::numeric_limits<double>::infinity() : goal);
        if (failed)
            status = 1;
        if (!brief && c->pairs.oursMedian() > 0)
            std::printf("  goal %.2f; the rebuild takes %.3f us a file\n", goal, c->pairs.oursMedian() * 1e6 / c->files);
    }
    double load[1] = {0};
    getloadavg(load, 1);
    std::printf("\n(load average %.1f at the end%s)\n", load[0], brief ? "; brief run, goals not judged" : "");
    return status;
}
