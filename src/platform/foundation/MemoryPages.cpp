#include "platform/foundation/MemoryPages.h"

#include <sys/mman.h>

#include <cstdint>

namespace platform {
namespace {

// Calls madvise with `advice` on the whole `alignment`-sized units inside the buffer.
void adviseWholeUnits(void* start, std::size_t length, std::uintptr_t alignment, int advice) {
    const auto first = reinterpret_cast<std::uintptr_t>(start);
    const std::uintptr_t begin = (first + alignment - 1) & ~(alignment - 1);
    const std::uintptr_t end = (first + length) & ~(alignment - 1);
    if (end > begin)
        ::madvise(reinterpret_cast<void*>(begin), end - begin, advice);
}

constexpr std::uintptr_t kLargePage = 2 * 1024 * 1024;
constexpr std::uintptr_t kPage = 4096;

} // namespace

void adviseLargePages(void* start, std::size_t length) {
    adviseWholeUnits(start, length, kLargePage, MADV_HUGEPAGE);
}

// A kernel older than the advice refuses it; the pages are then faulted in as they are written.
void mapPagesAhead(void* start, std::size_t length) {
    adviseWholeUnits(start, length, kPage, MADV_POPULATE_WRITE);
}

} // namespace platform
