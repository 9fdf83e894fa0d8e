#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/foundation/MemoryPages.h"

using namespace platform;

namespace {

// The advice only changes how the pages are backed, never what they hold: a buffer already
// filled, advised whole or in unaligned, tiny or empty parts, reads back as it was written.
TEST(MemoryPages, AdviceLeavesWhatABufferHoldsAsItWas) {
    std::vector<std::uint8_t> buffer(5 * 1024 * 1024 + 123);
    for (std::size_t i = 0; i < buffer.size(); ++i)
        buffer[i] = static_cast<std::uint8_t>(i * 7 + 3);
    const std::vector<std::uint8_t> written = buffer;
    struct Part {
        std::size_t offset, length;
    };
    const Part parts[] = {
        {0, buffer.size()}, {1, 4095}, {4097, 3 * 1024 * 1024}, {777, 0}, {buffer.size() - 9, 9}};
    for (const auto& part : parts) {
        mapPagesAhead(buffer.data() + part.offset, part.length);
        adviseLargePages(buffer.data() + part.offset, part.length);
    }
    EXPECT_EQ(buffer, written);
}

} // namespace
