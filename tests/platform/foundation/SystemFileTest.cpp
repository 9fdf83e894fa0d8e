// The reader of the kernel's own reports reads those and nothing else: not a file elsewhere,
// not one reached by climbing out of /proc or /sys, and not one reached through the process's
// links into the rest of the file system.
#include <gtest/gtest.h>

#include <unistd.h>

#include <optional>
#include <string>

#include "platform/foundation/SystemFile.h"

using namespace platform;

namespace {

TEST(SystemFile, ReadsOnlyTheKernelsOwnReports) {
    const auto comm = readSystemFile("/proc/self/comm", 256);
    ASSERT_TRUE(comm);
    EXPECT_FALSE(comm->empty());
    const auto status = readSystemFile("/proc/self/status", 1 << 16);
    ASSERT_TRUE(status);
    EXPECT_NE(status->find("Pid:\t" + std::to_string(::getpid()) + "\n"), std::string::npos);

    struct Case {
        const char* path;
        std::size_t cap;
    };
    const Case refused[] = {
        {"/etc/hostname", 4096},
        {"/proc/../etc/hostname", 4096},
        {"/sys/../etc/hostname", 4096},
        {"/proc/self/root/etc/hostname", 4096}, // the process's link to the root folder
        {"proc/self/comm", 256},
        {"/proc", 4096},
        {"/proc/self/status", 8}, // larger than its cap
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(readSystemFile(c.path, c.cap), std::nullopt);
    }
}

} // namespace
