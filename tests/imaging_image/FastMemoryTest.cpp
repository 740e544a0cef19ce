/*
 * Checks the copy and fill routines against memcpy and memset under each of the four combinations
 * of the MMX and SSE flags, and checks that no byte outside the target range changes. The flags
 * are shared global state. The parameterized fixture overwrites them before each test and runs
 * detection again afterwards. Copies are tried at many lengths and destination and source offsets.
 * Fills are compared either with a plain byte fill or with the word layout, depending on which
 * flags are on.
 */
#include "image/CpuFeatures.h"
#include "image/FastMemory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Forces the processor flags for one test and restores the detected ones.
class CpuFlagsTest : public ::testing::TestWithParam<std::pair<bool, bool>> {
protected:
    void SetUp() override
    {
        g_cpuHasMmx = GetParam().first;
        g_cpuHasSse = GetParam().second;
    }
    // Re-running detection here puts back the real flags, so tests that run later do not see the
    // forced values.
    void TearDown() override { InitCpuFlags(); }
};

// The lengths sit on both sides of the 8, 16, 32 and 64 byte steps and include zero, so every tail
// length of a word-wise loop is reached.
constexpr uint32_t kLengths[] = {0, 1, 5, 7, 8, 15, 16, 20, 24, 31, 32, 33, 63, 64, 65, 100, 4096 + 3, 70000};
// Offsets from the guard start move the destination off any 8, 16 or 32 byte alignment.
constexpr size_t kOffsets[] = {0, 1, 3, 8, 16, 32};
constexpr size_t kGuard = 40;
constexpr uint8_t kGuardByte = 0xA5;

// Byte i holds i * 131 + 7 mod 256, so neighbouring bytes differ and a copy shifted by one or more
// bytes fails the compare.
std::vector<uint8_t> Source(size_t n)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(i * 131 + 7);
    return v;
}

// The bytes that the word-wise fill gives: pattern bytes over the whole words, then
// the last n mod 16 bytes the pattern's low byte.
std::vector<uint8_t> ExpectedFill(uint32_t n, uint64_t pattern)
{
    // The vector starts all low byte, so lengths below 8 need no further step.
    std::vector<uint8_t> v(n, static_cast<uint8_t>(pattern));
    for (uint32_t i = 0; i < n / 8 * 8; ++i)
        v[i] = static_cast<uint8_t>(pattern >> (8 * (i % 8)));
    // Example: n = 24 puts pattern bytes in 0 to 23, then overwrites 16 to 23 with the low byte; n
    // = 20 keeps pattern bytes 0 to 15 and low bytes 16 to 19.
    for (uint32_t i = n - n % 16; i < n; ++i)
        v[i] = static_cast<uint8_t>(pattern);
    return v;
}

} // namespace

TEST_P(CpuFlagsTest, CopiesMatchMemcpyAtEveryLengthAndOffsetWithoutTouchingGuards)
{
    using Copy = void (*)(void*, const void*, uint32_t);
    const std::pair<const char*, Copy> copies[] = {
        {"FastCopyMmx", FastCopyMmx}, {"FastCopySse", FastCopySse}, {"CopyAligned", CopyAligned}};
    for (auto [name, copy] : copies) {
        for (uint32_t n : kLengths) {
            for (size_t dstOffset : kOffsets) {
                for (size_t srcOffset : {size_t{0}, size_t{5}, size_t{32}}) {
                    const std::vector<uint8_t> src = Source(n + srcOffset + kGuard);
                    // The destination is pre-filled with the guard byte, with kGuard bytes on each
                    // side plus the offset, so any stray write shows up as a changed guard.
                    std::vector<uint8_t> dst(n + dstOffset + 2 * kGuard, kGuardByte);
                    copy(dst.data() + kGuard + dstOffset, src.data() + srcOffset, n);
                    SCOPED_TRACE(testing::Message() << name << " n=" << n << " dst+" << dstOffset << " src+" << srcOffset);
                    ASSERT_EQ(0, std::memcmp(dst.data() + kGuard + dstOffset, src.data() + srcOffset, n));
                    for (size_t i = 0; i < kGuard + dstOffset; ++i)
                        ASSERT_EQ(kGuardByte, dst[i]);
                    for (size_t i = kGuard + dstOffset + n; i < dst.size(); ++i)
                        ASSERT_EQ(kGuardByte, dst[i]);
                }
            }
        }
    }
}

TEST_P(CpuFlagsTest, FillsMatchMemsetAndTheWordLayoutWithoutTouchingGuards)
{
    const bool wordForm = GetParam().first; // the SSE form falls back to the MMX form
    for (uint64_t pattern : {uint64_t{0}, uint64_t{0x2A2A2A2A2A2A2A2A}, uint64_t{0x0807060504030201}}) {
        for (uint32_t n : kLengths) {
            for (size_t offset : kOffsets) {
                for (bool sseForm : {false, true}) {
                    std::vector<uint8_t> dst(n + offset + 2 * kGuard, kGuardByte);
                    uint8_t* at = dst.data() + kGuard + offset;
                    if (sseForm)
                        FastFillSse(at, pattern, n);
                    else
                        FastFillMmx(at, n, pattern);
                    SCOPED_TRACE(testing::Message() << (sseForm ? "FastFillSse" : "FastFillMmx") << " n=" << n
                                                    << " +" << offset << " pattern=" << std::hex << pattern);
                    // The SSE fill gives the word layout when either flag is set, and the MMX fill
                    // only when the MMX flag is set; otherwise both must act like memset with the
                    // pattern's low byte.
                    const bool words = sseForm ? (GetParam().second || wordForm) : wordForm;
                    const std::vector<uint8_t> expected =
                        words ? ExpectedFill(n, pattern) : std::vector<uint8_t>(n, static_cast<uint8_t>(pattern));
                    ASSERT_TRUE(std::equal(expected.begin(), expected.end(), at));
                    for (size_t i = 0; i < kGuard + offset; ++i)
                        ASSERT_EQ(kGuardByte, dst[i]);
                    for (size_t i = kGuard + offset + n; i < dst.size(); ++i)
                        ASSERT_EQ(kGuardByte, dst[i]);
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Flags, CpuFlagsTest,
                         ::testing::Values(std::pair{false, false}, std::pair{true, false}, std::pair{true, true},
                                           std::pair{false, true}));

// Each call has a null pointer or a zero length, and the buffer must come out unchanged.
TEST(FastMemory, NullOrZeroArgumentsDoNothing)
{
    uint8_t buffer[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const uint8_t before[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    FastCopySse(nullptr, buffer, 8);
    FastCopySse(buffer, nullptr, 8);
    FastCopyMmx(buffer, before, 0);
    CopyAligned(nullptr, buffer, 8);
    FastFillSse(nullptr, 0, 8);
    FastFillMmx(nullptr, 8, 0);
    FastFillSse(buffer, 0, 0);
    EXPECT_EQ(0, std::memcmp(buffer, before, 8));
}

// MMX and SSE belong to the x86-64 base instruction set, so detection must report both there.
TEST(FastMemory, FlagsReflectTheProcessor)
{
    InitCpuFlags();
#if defined(__x86_64__)
    EXPECT_TRUE(g_cpuHasMmx);
    EXPECT_TRUE(g_cpuHasSse);
#endif
}
