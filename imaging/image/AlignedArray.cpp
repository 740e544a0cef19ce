/*
 * Takes and returns the raw blocks behind the aligned arrays, choosing an aligned heap block or an
 * anonymous mapping by payload size, and records how each was taken so release can undo it.
 */
#include "image/AlignedArray.h"

#include <cstdlib>

#if defined(_WIN32)
#include <malloc.h>
#include <windows.h>
#else
#include <sys/mman.h>
#endif

namespace image_memory {

Block AllocateBlock(size_t payloadBytes, size_t extraBytes)
{
    Block block;
    // The check is written as a subtraction so payload plus extra cannot wrap around.
    if (payloadBytes == 0 || extraBytes > kMaxBlockBytes || payloadBytes > kMaxBlockBytes - extraBytes)
        return block;
    const size_t total = payloadBytes + extraBytes;
    // Only the payload decides: 65535 payload bytes with any extra still stay on the heap.
    if (payloadBytes < kAlignedHeapLimit) {
        // aligned_alloc wants a size that is a multiple of the alignment: a total of 100 becomes
        // 128.
        const size_t rounded = (total + kAlignment - 1) / kAlignment * kAlignment;
#if defined(_WIN32)
        block.data = _aligned_malloc(rounded, kAlignment);
#else
        block.data = std::aligned_alloc(kAlignment, rounded);
#endif
        block.bytes = rounded;
        block.mapped = false;
    } else {
#if defined(_WIN32)
        block.data = VirtualAlloc(nullptr, total, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
#else
        void* p = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        block.data = p == MAP_FAILED ? nullptr : p;
#endif
        block.bytes = total;
        block.mapped = true;
    }
    // A failure leaves a wholly empty Block, which ReleaseBlock then ignores.
    if (!block.data)
        block = {};
    return block;
}

void ReleaseBlock(const Block& block)
{
    if (!block.data)
        return;
    if (block.mapped) {
#if defined(_WIN32)
        VirtualFree(block.data, 0, MEM_RELEASE);
#else
        munmap(block.data, block.bytes);
#endif
    } else {
#if defined(_WIN32)
        _aligned_free(block.data);
#else
        std::free(block.data);
#endif
    }
}

} // namespace image_memory
