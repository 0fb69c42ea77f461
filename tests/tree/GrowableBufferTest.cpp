// The tree's growable buffers: contents kept through every kind of growth and shrink (malloc
// blocks, mapped pages, and the moves between them), appends of the buffer's own bytes, and a
// failed growth that leaves the buffer as it was.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <new>
#include <string>

#include "../support/AddressSpaceLimit.h"
#include "tree/GrowableBuffer.h"

namespace pelmatic {
namespace {

bool holdsCount(const GrowableBuffer<std::uint32_t>& buffer) {
    for (std::size_t i = 0; i < buffer.size(); ++i)
        if (buffer[i] != i) return false;
    return true;
}

TEST(GrowableBuffer, KeepsItsContentThroughEveryGrowthAndShrink) {
    GrowableBuffer<std::uint32_t> buffer;
    EXPECT_TRUE(buffer.empty());
    // From a small block, past the size where blocks are mapped pages, to 16 MiB.
    for (std::uint32_t i = 0; i < (4u << 20); ++i) {
        buffer.push_back(i);
        if ((i & (i + 1)) == 0) {
            ASSERT_TRUE(holdsCount(buffer)) << i;
        }
    }
    ASSERT_TRUE(holdsCount(buffer));
    EXPECT_GE(buffer.capacity(), buffer.size());

    // Shrinking: mapped to a smaller mapping, then mapped to a small block, then nothing.
    buffer.resize(1u << 19);
    buffer.shrinkToFit();
    EXPECT_TRUE(holdsCount(buffer));
    buffer.resize(100);
    buffer.shrinkToFit();
    EXPECT_EQ(buffer.capacity(), 100u);
    EXPECT_TRUE(holdsCount(buffer));
    buffer.resize(120);
    EXPECT_EQ(buffer[119], 0u) << "growing by resize adds zeroes";
    // Discarded, a mapped buffer keeps its place for the next use, content or not.
    GrowableBuffer<std::uint32_t> spare;
    spare.resize(1u << 20);
    const std::size_t kept = spare.capacity();
    spare.discard();
    EXPECT_EQ(spare.size(), 0u);
    EXPECT_EQ(spare.capacity(), kept);
    for (std::uint32_t i = 0; i < 1000; ++i) spare.push_back(i);
    EXPECT_TRUE(holdsCount(spare));

    buffer.reset();
    EXPECT_EQ(buffer.size(), 0u);
    EXPECT_EQ(buffer.capacity(), 0u);

    GrowableBuffer<std::uint32_t> other;
    other.push_back(7);
    buffer.swap(other);
    EXPECT_EQ(buffer.size(), 1u);
    EXPECT_EQ(buffer[0], 7u);
    EXPECT_TRUE(other.empty());
}

TEST(GrowableBuffer, AppendsItsOwnBytesWhileGrowing) {
    GrowableBuffer<char> text;
    const std::string start = "label";
    text.append(start.data(), start.size());
    // Each append copies the whole buffer onto its end, growing it every time.
    for (int i = 0; i < 20; ++i) text.append(text.data(), text.size());
    ASSERT_EQ(text.size(), start.size() << 20);
    for (std::size_t at = 0; at < text.size(); at += 4099)
        ASSERT_EQ(text[at], start[at % start.size()]) << at;
    text.push_back(text[0]);
    EXPECT_EQ(text[text.size() - 1], 'l');
}

TEST(GrowableBuffer, AFailedGrowthLeavesTheBufferAsItWas) {
    GrowableBuffer<std::uint64_t> buffer;
    for (std::uint64_t i = 0; i < 1000; ++i) buffer.push_back(i);
    EXPECT_THROW(buffer.resize(std::numeric_limits<std::size_t>::max() / 4), std::bad_alloc);
    EXPECT_EQ(buffer.size(), 1000u);
    EXPECT_EQ(buffer[999], 999u);

    if (!test::addressSpaceCanBeLimited)
        GTEST_SKIP() << "AddressSanitizer reserves the address space a limit would bound";
    // A mapped buffer whose next growth the address space cannot take.
    for (std::uint64_t i = 1000; i < (1u << 20); ++i) buffer.push_back(i);
    const int status = test::inChildWithAddressSpaceLimit(
        4 << 20, [] {},
        [&] {
            try {
                for (std::uint64_t i = buffer.size(); i < (64u << 20); ++i) buffer.push_back(i);
                return 1;
            } catch (const std::bad_alloc&) {
            }
            for (std::size_t i = 0; i < buffer.size(); ++i)
                if (buffer[i] != i) return 2;
            return 0;
        });
    EXPECT_EQ(status, 0) << "1: it never ran out, 2: its content changed";
}

}  // namespace
}  // namespace pelmatic
