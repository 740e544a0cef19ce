#pragma once

#include "image/FastMemory.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

// Raw blocks of the aligned arrays: 32-byte aligned heap blocks for payloads below
// kAlignedHeapLimit bytes, page-aligned mappings (released at once to the system)
// for payloads at or above it.
namespace image_memory {

constexpr size_t kAlignment = 32;
constexpr size_t kAlignedHeapLimit = 65536;
// Largest block (payload plus extra bytes); block sizes travel as 32-bit counts.
constexpr size_t kMaxBlockBytes = INT_MAX;

struct Block {
    void* data = nullptr;
    size_t bytes = 0;    // what was allocated, needed for the release
    bool mapped = false; // true: a mapping, false: an aligned heap block
};

// payloadBytes decides heap or mapping; the block holds payloadBytes + extraBytes
// (a heap block rounded up to a multiple of 32). An empty Block on failure.
Block AllocateBlock(size_t payloadBytes, size_t extraBytes);
void ReleaseBlock(const Block& block);

} // namespace image_memory

// An owning array of `count` plain elements in one 32-byte aligned block, with
// optional extra bytes after the elements (they never count in `count`).
// `data` and `count` are public for reading; change them only through Resize/Free.
// Not copyable (images copy pixels through Assign); movable.
template <typename T>
class CAlignedArray {
    static_assert(std::is_trivially_copyable_v<T>, "plain elements only");

public:
    T* data = nullptr; // null when empty
    int count = 0;     // 0 when empty

    CAlignedArray() = default;
    ~CAlignedArray() { Free(); }
    CAlignedArray(const CAlignedArray&) = delete;
    CAlignedArray& operator=(const CAlignedArray&) = delete;
    CAlignedArray(CAlignedArray&& other) noexcept { TakeFrom(other); }
    CAlignedArray& operator=(CAlignedArray&& other) noexcept
    {
        if (this != &other) {
            Free();
            TakeFrom(other);
        }
        return *this;
    }

    // Makes the array hold newCount elements (zeroed when clear) followed by
    // extraBytes writable bytes (never cleared). The same count reuses the block
    // (only clearing it) unless more extra bytes are asked for than the block has;
    // then a new block is taken and, without clear, the elements are kept.
    // A negative count or extra, an overflow, or a failed allocation leaves the array
    // empty and returns false. Resize(0, ...) empties the array and returns true.
    bool Resize(int newCount, bool clear = true, int extraBytes = 0)
    {
        if (newCount < 0 || extraBytes < 0) {
            Free();
            return false;
        }
        if (newCount == count && (count == 0 || extraBytes <= m_extra)) {
            if (clear && count != 0)
                FastFillSse(data, 0, PayloadBytes());
            return true;
        }
        if (static_cast<size_t>(newCount) > (image_memory::kMaxBlockBytes - extraBytes) / sizeof(T)) {
            Free();
            return false;
        }
        if (newCount == 0) {
            Free();
            return true;
        }
        const size_t payload = static_cast<size_t>(newCount) * sizeof(T);
        image_memory::Block block = image_memory::AllocateBlock(payload, extraBytes);
        if (!block.data) {
            Free();
            return false;
        }
        // Only a larger extra at the same count keeps elements (see above).
        if (!clear && newCount == count)
            std::memcpy(block.data, data, payload);
        Free();
        m_block = block;
        m_extra = extraBytes;
        data = static_cast<T*>(block.data);
        count = newCount;
        if (clear)
            FastFillSse(data, 0, static_cast<uint32_t>(payload));
        return true;
    }

    // Releases the block; the array is empty afterwards.
    void Free()
    {
        image_memory::ReleaseBlock(m_block);
        m_block = {};
        m_extra = 0;
        data = nullptr;
        count = 0;
    }

    bool IsEmpty() const { return count == 0; }
    uint32_t PayloadBytes() const { return static_cast<uint32_t>(static_cast<size_t>(count) * sizeof(T)); }
    int ExtraBytes() const { return m_extra; }
    bool IsMapped() const { return m_block.mapped; }
    size_t AllocatedBytes() const { return m_block.bytes; }

    T& operator[](int i) { return data[i]; }
    const T& operator[](int i) const { return data[i]; }
    T* begin() { return data; }
    T* end() { return data + count; }
    const T* begin() const { return data; }
    const T* end() const { return data + count; }

private:
    void TakeFrom(CAlignedArray& other)
    {
        data = std::exchange(other.data, nullptr);
        count = std::exchange(other.count, 0);
        m_block = std::exchange(other.m_block, {});
        m_extra = std::exchange(other.m_extra, 0);
    }

    image_memory::Block m_block;
    int m_extra = 0;
};
