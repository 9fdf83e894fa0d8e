// Pages come one after another for hours (every ad, every refresh): the script contexts made
// ahead for them are made on one long-lived thread, not on a thread started for each page,
// whose heap arena would stay behind. Threads are counted as the process starts them: this test
// binary's own pthread_create stands in front of the library's and counts every call.
#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <string>
#include <thread>

#include "WebTestSupport.h"

namespace {

std::atomic<unsigned> threadsStarted{0};

} // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                              void* argument) {
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const Create next = reinterpret_cast<Create>(::dlsym(RTLD_NEXT, "pthread_create"));
    threadsStarted.fetch_add(1);
    return next(thread, attributes, start, argument);
}

namespace {

using PageThreads = webtest::WebViewTest;

TEST_F(PageThreads, ManyPagesInARowStartNoThreadOfTheirOwn) {
    constexpr int kPages = 40;
    // The first pages start what lives on (the thread that makes the next page's context).
    loadHTML("<p>first</p><script>document.title = 'first';</script>");
    loadHTML("<p>second</p>");
    const unsigned before = threadsStarted.load();
    for (int i = 0; i < kPages; ++i) {
        loadHTML("<p id='n'>" + std::to_string(i) +
                 "</p><script>document.getElementById('n').title = 'x';</script>");
        ASSERT_EQ(eval("document.getElementById('n').innerHTML"), std::to_string(i))
            << "each load is a new page";
    }
    EXPECT_LE(threadsStarted.load() - before, 1u) << "threads started while " << kPages << " pages were made";
}

// The count itself sees threads started here, so the check above cannot pass by missing them.
TEST(PageThreadCount, SeesAThreadStarted) {
    const unsigned before = threadsStarted.load();
    std::thread([] {}).join();
    EXPECT_EQ(threadsStarted.load() - before, 1u);
}

} // namespace
