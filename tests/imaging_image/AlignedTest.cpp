/*
 * Checks CAlignedArray, a 32-byte-aligned block that lives on the heap below 65536 element bytes
 * and in a mapping from there, and the CByteImage and CFloatImage types built on it. Resize picks
 * heap or mapping from count times element size alone, zeroes by default or when asked, reuses a
 * block of the same count, and turns zero, negative or overflowing sizes into an empty array. Each
 * image holds one pixel block plus a rows array of pointers into it, so Create and Assign must
 * rebuild rows whenever pixels move.
 */
#include "image/AlignedImage.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>

namespace {
bool Aligned32(const void* p) { return reinterpret_cast<uintptr_t>(p) % 32 == 0; }
} // namespace

TEST(AlignedArray, HeapBelow64KAndMappingFromThere)
{
    // Heap blocks are rounded up to 32 bytes, so 1 float (4 bytes) allocates 32 and 10 floats (40
    // bytes) allocate 64.
    struct Case {
        int count;
        bool mapped;
        size_t allocated;
    };
    // 16383 floats = 65532 bytes (heap, rounded to 32); 16384 = 65536 bytes (mapping, exact).
    for (const Case& c : {Case{16383, false, 65536}, Case{16384, true, 65536}, Case{1, false, 32}, Case{10, false, 64}}) {
        CAlignedArray<float> a;
        ASSERT_TRUE(a.Resize(c.count));
        EXPECT_EQ(c.count, a.count);
        EXPECT_EQ(c.mapped, a.IsMapped()) << c.count;
        EXPECT_EQ(c.allocated, a.AllocatedBytes()) << c.count;
        EXPECT_TRUE(Aligned32(a.data));
        for (float v : a)
            ASSERT_EQ(0.0f, v);
        a.Free();
        EXPECT_EQ(nullptr, a.data);
        EXPECT_EQ(0, a.count);
    }
}

TEST(AlignedArray, ExtraBytesDoNotDecideHeapOrMappingButAreWritable)
{
    CAlignedArray<uint8_t> a;
    // 65535 element bytes stay on the heap although 100 extra bytes push the total past 65536.
    ASSERT_TRUE(a.Resize(65535, true, 100));
    EXPECT_FALSE(a.IsMapped());
    std::memset(a.data + a.count, 0x5A, 100); // the extra bytes are ours to write
    // 70000 bytes are mapped at their exact size, so 3 extra bytes give 70003.
    ASSERT_TRUE(a.Resize(70000, false, 3));
    EXPECT_TRUE(a.IsMapped());
    EXPECT_EQ(70003u, a.AllocatedBytes());
    std::memset(a.data + a.count, 0x5A, 3);
}

TEST(AlignedArray, SameCountReusesTheBlockAndClearsIt)
{
    CAlignedArray<int> a;
    ASSERT_TRUE(a.Resize(1000));
    int* block = a.data;
    for (int& v : a)
        v = 7;
    // Same count without clearing keeps both the block and its contents.
    ASSERT_TRUE(a.Resize(1000, false));
    EXPECT_EQ(block, a.data);
    EXPECT_EQ(7, a[999]);
    ASSERT_TRUE(a.Resize(1000, true));
    EXPECT_EQ(block, a.data);
    EXPECT_EQ(0, a[0]);
    EXPECT_EQ(0, a[999]);
}

TEST(AlignedArray, SameCountWithMoreExtraBytesTakesALargerBlockAndKeepsTheElements)
{
    CAlignedArray<uint8_t> a;
    ASSERT_TRUE(a.Resize(32, true, 0));
    for (int i = 0; i < 32; ++i)
        a[i] = static_cast<uint8_t>(i);
    // Extra bytes rise from 0 to 64, so a block of at least 32 + 64 bytes replaces the old one and
    // the 32 elements are copied into it.
    ASSERT_TRUE(a.Resize(32, false, 64));
    EXPECT_EQ(64, a.ExtraBytes());
    EXPECT_GE(a.AllocatedBytes(), 96u);
    std::memset(a.data + 32, 1, 64); // would overrun the old 32-byte block
    EXPECT_EQ(31, a[31]);
    ASSERT_TRUE(a.Resize(32, false, 10)); // fewer extra bytes: the block stays
    // ExtraBytes still reports 64, the size the kept block was taken for.
    EXPECT_EQ(64, a.ExtraBytes());
}

TEST(AlignedArray, ZeroNegativeAndOverflowingSizesGiveAnEmptyArray)
{
    CAlignedArray<double> a;
    ASSERT_TRUE(a.Resize(10));
    EXPECT_TRUE(a.Resize(0));
    EXPECT_EQ(nullptr, a.data);
    ASSERT_TRUE(a.Resize(10));
    // A failed Resize also frees the 10 doubles already held.
    EXPECT_FALSE(a.Resize(-1));
    EXPECT_EQ(nullptr, a.data);
    EXPECT_FALSE(a.Resize(INT_MAX / 4)); // 8-byte elements: more than an int of bytes
    EXPECT_EQ(0, a.count);
    EXPECT_FALSE(a.Resize(10, true, -5));
    EXPECT_EQ(0, a.count);
}

TEST(AlignedArray, MoveHandsTheBlockOver)
{
    CAlignedArray<uint8_t> a;
    ASSERT_TRUE(a.Resize(100000));
    uint8_t* block = a.data;
    // The moved-from array is left null, and the mapping travels with the pointer.
    CAlignedArray<uint8_t> b(std::move(a));
    EXPECT_EQ(nullptr, a.data);
    EXPECT_EQ(block, b.data);
    EXPECT_TRUE(b.IsMapped());
    a = std::move(b);
    EXPECT_EQ(block, a.data);
}

TEST(AlignedImage, CreateBuildsRowsIntoOneBlock)
{
    CByteImage image;
    ASSERT_TRUE(image.Create(13, 7));
    EXPECT_EQ(13, image.width);
    EXPECT_EQ(7, image.height);
    EXPECT_EQ(91, image.pixels.count);
    ASSERT_EQ(7, image.rows.count);
    for (int y = 0; y < 7; ++y)
        EXPECT_EQ(image.pixels.data + y * 13, image.rows[y]);

    uint8_t* block = image.pixels.data;
    image.rows[6][12] = 9;
    ASSERT_TRUE(image.Create(13, 7, false));
    EXPECT_EQ(block, image.pixels.data);
    EXPECT_EQ(9, image.rows[6][12]);
    ASSERT_TRUE(image.Create(13, 7, true));
    EXPECT_EQ(0, image.rows[6][12]);
}

TEST(AlignedImage, EmptyAndInvalidSizesLeaveAnEmptyImage)
{
    // Every case starts from a 4x4 image, so a refused Create must also free it; 65536 x 65536 is
    // 2^32 pixels, more than an int holds.
    for (auto [w, h] : {std::pair{0, 5}, std::pair{5, 0}, std::pair{-3, 4}, std::pair{65536, 65536}}) {
        CFloatImage image;
        ASSERT_TRUE(image.Create(4, 4));
        EXPECT_FALSE(image.Create(w, h)) << w << "x" << h;
        EXPECT_EQ(0, image.width);
        EXPECT_EQ(0, image.height);
        EXPECT_EQ(nullptr, image.pixels.data);
        EXPECT_EQ(nullptr, image.rows.data);
    }
}

TEST(AlignedImage, AssignCopiesSizeAndPixelsAndEmptiesFromAnEmptyImage)
{
    CFloatImage source;
    ASSERT_TRUE(source.Create(300, 60)); // 72000 bytes: a mapped block
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 300; ++x)
            source.rows[y][x] = float(y * 1000 + x);
    CFloatImage copy;
    copy.Assign(source);
    ASSERT_EQ(300, copy.width);
    ASSERT_EQ(60, copy.height);
    EXPECT_NE(source.pixels.data, copy.pixels.data);
    // Pixel (299, 59) held 59 * 1000 + 299 = 59299 in the source.
    EXPECT_EQ(59299.0f, copy.rows[59][299]);
    EXPECT_EQ(copy.pixels.data + 300, copy.rows[1]);

    CFloatImage empty;
    copy.Assign(empty);
    EXPECT_TRUE(copy.IsEmpty());
    EXPECT_EQ(0, copy.width);
    EXPECT_EQ(nullptr, copy.rows.data);
}

TEST(AlignedImage, CreateWithMoreExtraBytesReallocates)
{
    CByteImage image;
    ASSERT_TRUE(image.Create(8, 4, true, 0));
    ASSERT_TRUE(image.Create(8, 4, true, 16));
    EXPECT_EQ(16, image.pixels.ExtraBytes());
    std::memset(image.pixels.data + 32, 0xFF, 16);
    // Extra bytes sit after the 8 x 4 = 32 pixels, so rows still step by the width of 8.
    EXPECT_EQ(image.pixels.data + 8, image.rows[1]);
}

TEST(ByteImage, ReverseTurnsByHalfATurn)
{
    CByteImage image;
    ASSERT_TRUE(image.Create(3, 2));
    for (int i = 0; i < 6; ++i)
        image.pixels[i] = static_cast<uint8_t>(i);
    // With pixels 0..5 in a 3x2 image, a half turn reverses their order: row 0 becomes 5 4 3 and
    // row 1 ends in 0.
    image.Reverse();
    EXPECT_EQ(5, image.rows[0][0]);
    EXPECT_EQ(3, image.rows[0][2]);
    EXPECT_EQ(0, image.rows[1][2]);
}

TEST(ByteImage, ResizeNearestPicksFlooredSourcePixels)
{
    CByteImage src;
    ASSERT_TRUE(src.Create(4, 2));
    for (int i = 0; i < 8; ++i)
        src.pixels[i] = static_cast<uint8_t>(10 * i);
    CByteImage wide;
    ASSERT_TRUE(wide.Create(8, 3));
    wide.ResizeNearest(src);
    // Row y from source row floor(y * 2 / 3), pixel x from floor(x * 4 / 8).
    const uint8_t expected[3][8] = {{0, 0, 10, 10, 20, 20, 30, 30},
                                    {0, 0, 10, 10, 20, 20, 30, 30},
                                    {40, 40, 50, 50, 60, 60, 70, 70}};
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(expected[y][x], wide.rows[y][x]) << x << "," << y;
    CByteImage same;
    ASSERT_TRUE(same.Create(4, 2));
    // At equal size every destination pixel maps to itself, so the bytes match exactly.
    same.ResizeNearest(src);
    EXPECT_EQ(0, std::memcmp(same.pixels.data, src.pixels.data, 8));
}
