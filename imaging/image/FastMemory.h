#pragma once

#include <cstdint>

// Block copy and fill. The results are byte for byte those of memcpy/memset (see
// the fill functions for the pattern layout); the processor flags (CpuFeatures.h)
// only choose how the bytes are stored. The streaming forms use non-temporal stores
// so that large frame and image copies do not evict the caller's working set; they
// end with a store fence, so the data is visible to other threads once the call
// returns and the caller publishes it under its own lock.
//
// Byte counts are unsigned 32-bit. Source and destination must not overlap.

// Copies n bytes (8-byte words, downwards in 32-byte steps, then the n mod 32 tail).
// Nothing when dst, src or n is 0. Without g_cpuHasMmx: an ordinary memcpy.
void FastCopyMmx(void* dst, const void* src, uint32_t n);

// The same with non-temporal stores. Without g_cpuHasSse: FastCopyMmx.
void FastCopySse(void* dst, const void* src, uint32_t n);

// FastCopySse when both pointers are 32-byte aligned and n >= 32, else memcpy.
// Nothing when dst, src or n is 0.
void CopyAligned(void* dst, const void* src, uint32_t n);

// Fills n bytes: the n / 8 whole words from dst on get the 64-bit pattern (byte i of
// the block = byte i % 8 of the little-endian pattern), then the last n mod 16 bytes
// get the pattern's lowest byte. With a uniform pattern (every caller passes 0) this
// is memset. Nothing when dst is null. Without g_cpuHasMmx: memset with the lowest byte.
void FastFillMmx(void* dst, uint32_t n, uint64_t pattern);

// The same with non-temporal stores; note the argument order differs from
// FastFillMmx. Without g_cpuHasSse: FastFillMmx.
void FastFillSse(void* dst, uint64_t pattern, uint32_t n);
