#pragma once
// Advice to the system about the pages of a large buffer the caller is about to fill. Both are
// hints: where the system does not take them, the buffer fills as it would have.
#include <cstddef>

namespace platform {

// Backs the buffer with large pages where the system offers them on request: filling it then
// takes a few hundred page faults instead of tens of thousands.
void adviseLargePages(void* start, std::size_t length);

// Maps the buffer's pages in one call ahead of its first writes, instead of one page fault per
// page as they are first written, which costs several times more (most in a virtual machine).
void mapPagesAhead(void* start, std::size_t length);

} // namespace platform
