/*
 * Copies and fills memory blocks with 8-byte word loads and stores, or with non-temporal SSE2
 * stores on x86-64, choosing by the flags g_cpuHasMmx and g_cpuHasSse. Each public entry checks
 * its pointers and falls back one level when a flag is clear: the SSE form to the MMX form, the
 * MMX form to memcpy or memset. Otherwise it hands CopyWith or FillWith a body routine. CopyWith
 * copies 32-byte blocks from the highest down and then memcpy's the tail; FillWith stores whole
 * words, then the last n mod 16 bytes.
 */
#include "image/FastMemory.h"

#include "image/CpuFeatures.h"

#include <cassert>
#include <cstring>

#if defined(__x86_64__) || defined(_M_X64)
#include <emmintrin.h>
// x86-64 always has SSE2, so the streaming intrinsics are compiled only here; other targets use
// the plain word loops.
#define TESSA_STREAM_STORES 1
#endif

namespace {

inline uint64_t Load64(const uint8_t* p)
{
    uint64_t v;
    // memcpy reads a word at any alignment without breaking aliasing rules.
    std::memcpy(&v, p, 8);
    return v;
}

inline void Store64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }

inline void Prefetch(const uint8_t* p)
{
#if defined(TESSA_STREAM_STORES)
    _mm_prefetch(reinterpret_cast<const char*>(p), _MM_HINT_NTA);
#elif defined(__GNUC__)
    __builtin_prefetch(p, 0, 0);
#else
    (void)p;
#endif
}

// Called only inside assert, hence maybe_unused for builds with NDEBUG.
[[maybe_unused]] bool Disjoint(const void* a, const void* b, uint32_t n)
{
    auto x = reinterpret_cast<uintptr_t>(a);
    auto y = reinterpret_cast<uintptr_t>(b);
    return x + n <= y || y + n <= x;
}

// Copies body bytes (a multiple of 32) from the end towards the start, highest word
// first, prefetching the next source block below the current one.
template <typename Step>
void CopyBodyDown(uint8_t* d, const uint8_t* s, uint32_t body, Step step)
{
    Prefetch(s + body - 32);
    // body must be a nonzero multiple of 32, or off never reaches 0; for body 96 the blocks start
    // at 64, 32, then 0, each prefetching the one below it.
    for (uint32_t off = body; off != 0; off -= 32) {
        if (off >= 64)
            Prefetch(s + off - 64);
        step(d + off - 32, s + off - 32);
    }
}

void CopyBodyPlain(uint8_t* d, const uint8_t* s, uint32_t body)
{
    CopyBodyDown(d, s, body, [](uint8_t* db, const uint8_t* sb) {
        Store64(db + 24, Load64(sb + 24));
        Store64(db + 16, Load64(sb + 16));
        Store64(db + 8, Load64(sb + 8));
        Store64(db, Load64(sb));
    });
}

void CopyBodyStream(uint8_t* d, const uint8_t* s, uint32_t body)
{
#if defined(TESSA_STREAM_STORES)
    // _mm_stream_si128 needs a 16-byte aligned destination; the blocks are 32-byte steps from d,
    // so every db and db + 16 keeps d's alignment.
    if (reinterpret_cast<uintptr_t>(d) % 16 == 0) {
        // Wider stores where the destination allows them; the bytes are the same.
        CopyBodyDown(d, s, body, [](uint8_t* db, const uint8_t* sb) {
            __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sb + 16));
            __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sb));
            _mm_stream_si128(reinterpret_cast<__m128i*>(db + 16), hi);
            _mm_stream_si128(reinterpret_cast<__m128i*>(db), lo);
        });
    } else {
        CopyBodyDown(d, s, body, [](uint8_t* db, const uint8_t* sb) {
            for (int w = 24; w >= 0; w -= 8)
                _mm_stream_si64(reinterpret_cast<long long*>(db + w),
                                static_cast<long long>(Load64(sb + w)));
        });
    }
    // The fence orders the weakly ordered streaming stores before any later store, such as the
    // caller releasing its lock.
    _mm_sfence();
#else
    CopyBodyPlain(d, s, body);
#endif
}

void FillWordsPlain(uint8_t* d, uint32_t words, uint64_t pattern)
{
    for (uint32_t i = 0; i < words; ++i)
        Store64(d + 8 * i, pattern);
}

void FillWordsStream(uint8_t* d, uint32_t words, uint64_t pattern)
{
#if defined(TESSA_STREAM_STORES)
    const uint32_t end = words * 8;
    uint32_t off = 0;
    const auto word = static_cast<long long>(pattern);
    // Single 8-byte stores until the destination is 16-byte aligned for the wide stores; the
    // leftover words at the end are also stored singly.
    while (off < end && (reinterpret_cast<uintptr_t>(d + off) % 16) != 0) {
        _mm_stream_si64(reinterpret_cast<long long*>(d + off), word);
        off += 8;
    }
    const __m128i wide = _mm_set1_epi64x(word);
    for (; off + 16 <= end; off += 16)
        _mm_stream_si128(reinterpret_cast<__m128i*>(d + off), wide);
    for (; off < end; off += 8)
        _mm_stream_si64(reinterpret_cast<long long*>(d + off), word);
    _mm_sfence();
#else
    FillWordsPlain(d, words, pattern);
#endif
}

using CopyBody = void (*)(uint8_t*, const uint8_t*, uint32_t);
using FillWords = void (*)(uint8_t*, uint32_t, uint64_t);

void CopyWith(void* dst, const void* src, uint32_t n, CopyBody body)
{
    assert(Disjoint(dst, src, n));
    auto* d = static_cast<uint8_t*>(dst);
    const auto* s = static_cast<const uint8_t*>(src);
    // For n = 100 the body is 96 bytes and memcpy copies the 4 bytes at offset 96.
    const uint32_t tail = n % 32;
    const uint32_t bodyBytes = n - tail;
    if (bodyBytes != 0)
        body(d, s, bodyBytes);
    if (tail != 0)
        std::memcpy(d + bodyBytes, s + bodyBytes, tail);
}

void FillWith(void* dst, uint32_t n, uint64_t pattern, FillWords words)
{
    auto* d = static_cast<uint8_t*>(dst);
    words(d, n / 8, pattern);
    // The tail counts back from the end and can overlap the words: for n = 20 the words fill bytes
    // 0 to 15 and bytes 16 to 19 get the low byte; for n = 12 the tail covers bytes 0 to 11,
    // overwriting the word just stored.
    const uint32_t tail = n % 16;
    if (tail != 0)
        std::memset(d + n - tail, static_cast<uint8_t>(pattern), tail);
}

} // namespace

void FastCopyMmx(void* dst, const void* src, uint32_t n)
{
    if (!dst || !src || n == 0)
        return;
    if (!g_cpuHasMmx) {
        std::memcpy(dst, src, n);
        return;
    }
    CopyWith(dst, src, n, CopyBodyPlain);
}

void FastCopySse(void* dst, const void* src, uint32_t n)
{
    if (!dst || !src || n == 0)
        return;
    if (!g_cpuHasSse) {
        FastCopyMmx(dst, src, n);
        return;
    }
    CopyWith(dst, src, n, CopyBodyStream);
}

void CopyAligned(void* dst, const void* src, uint32_t n)
{
    if (!dst || !src || n == 0)
        return;
    // The streaming path needs both pointers 32-byte aligned and at least one whole block;
    // anything else goes to memcpy.
    if (reinterpret_cast<uintptr_t>(dst) % 32 == 0 && reinterpret_cast<uintptr_t>(src) % 32 == 0
        && n >= 32)
        FastCopySse(dst, src, n);
    else
        std::memcpy(dst, src, n);
}

void FastFillMmx(void* dst, uint32_t n, uint64_t pattern)
{
    if (!dst)
        return;
    if (!g_cpuHasMmx) {
        std::memset(dst, static_cast<uint8_t>(pattern), n);
        return;
    }
    FillWith(dst, n, pattern, FillWordsPlain);
}

void FastFillSse(void* dst, uint64_t pattern, uint32_t n)
{
    if (!dst)
        return;
    if (!g_cpuHasSse) {
        FastFillMmx(dst, n, pattern);
        return;
    }
    FillWith(dst, n, pattern, FillWordsStream);
}
