// The process heap's settings (runner::setUpProcessHeap), read back from the allocator they set:
// a child process starts threads that each allocate while all of them are alive, and counts the
// heap's arenas in the allocator's own report. Without the settings each such thread gets an
// arena of its own; with them the heap keeps two, whatever the number of threads.
//
// The sanitizers' allocators replace the C library's, so this program is built without them
// (see tests/CMakeLists.txt).
#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <barrier>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "runner/Runner.h"

namespace {

// More threads than the arenas the heap may keep, on any machine.
constexpr int kThreads = 8;
// The most arenas the heap may keep once it is set up.
constexpr int kArenasAllowed = 2;

// Counts the arenas the allocator reports (each is one <heap> of malloc_info's answer).
int arenasReported() {
    char* text = nullptr;
    std::size_t size = 0;
    FILE* report = ::open_memstream(&text, &size);
    if (!report)
        return -1;
    ::malloc_info(0, report);
    std::fclose(report);
    int arenas = 0;
    for (std::string_view rest(text, size); !rest.empty();) {
        const auto at = rest.find("<heap nr=");
        if (at == std::string_view::npos)
            break;
        ++arenas;
        rest.remove_prefix(at + 1);
    }
    std::free(text);
    return arenas;
}

// In a child process, set up (or not) as the runner sets the heap up: the arenas after
// kThreads threads have each allocated, counted while every thread still lives; -1 when the
// child failed.
int arenasAfterThreads(bool setUp) {
    int channel[2];
    if (::pipe(channel) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        if (setUp)
            runner::setUpProcessHeap();
        std::barrier allocated(kThreads + 1), counted(kThreads + 1);
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i)
            threads.emplace_back([&] {
                std::vector<void*> blocks;
                for (int n = 0; n < 64; ++n)
                    blocks.push_back(std::malloc(256 + static_cast<std::size_t>(n) * 64));
                allocated.arrive_and_wait();
                counted.arrive_and_wait();
                for (void* block : blocks)
                    std::free(block);
            });
        allocated.arrive_and_wait();
        const int arenas = arenasReported();
        counted.arrive_and_wait();
        for (auto& t : threads)
            t.join();
        const bool written = ::write(channel[1], &arenas, sizeof arenas) == static_cast<ssize_t>(sizeof arenas);
        ::_exit(written ? 0 : 1);
    }
    ::close(channel[1]);
    if (child < 0) {
        ::close(channel[0]);
        return -1;
    }
    int arenas = -1;
    if (::read(channel[0], &arenas, sizeof arenas) != static_cast<ssize_t>(sizeof arenas))
        arenas = -1;
    ::close(channel[0]);
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return arenas;
}

TEST(ProcessHeap, ThreadsShareTheHeapsFewArenas) {
    // Without the settings the report shows the threads' own arenas: the count sees them.
    const int unset = arenasAfterThreads(false);
    ASSERT_GT(unset, kArenasAllowed);

    const int setUp = arenasAfterThreads(true);
    ASSERT_GT(setUp, 0);
    EXPECT_LE(setUp, kArenasAllowed);
}

}
