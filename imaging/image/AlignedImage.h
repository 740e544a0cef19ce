#pragma once

#include "image/AlignedArray.h"

#include <cstdint>

// A width x height grid of T in one aligned block, row after row without gaps
// (row stride = width elements), with a table of row starts: rows[y] = pixels.data
// + y * width. After every operation either width * height == pixels.count and rows
// holds `height` row starts, or the image is empty (0 x 0, no pixels, no rows).
// The fields are public for reading; change them only through the methods.
template <typename T>
class CAlignedImage {
public:
    CAlignedArray<T> pixels;
    int width = 0;
    int height = 0;
    CAlignedArray<T*> rows;

    CAlignedImage() = default;
    CAlignedImage(const CAlignedImage&) = delete;
    CAlignedImage& operator=(const CAlignedImage&) = delete;
    CAlignedImage(CAlignedImage&& other) noexcept { TakeFrom(other); }
    CAlignedImage& operator=(CAlignedImage&& other) noexcept
    {
        if (this != &other)
            TakeFrom(other);
        return *this;
    }

    // Makes the image w x h with extraBytes writable bytes after the pixels; clear
    // zero-fills the pixels. The same size reuses the block (clearing it when asked)
    // unless more extra bytes are asked for. A size <= 0, an overflowing size or a
    // failed allocation leaves the image empty; returns whether it holds pixels.
    bool Create(int w, int h, bool clear = true, int extraBytes = 0)
    {
        if (w == width && h == height && w > 0 && h > 0 && extraBytes <= pixels.ExtraBytes()) {
            if (clear)
                FastFillSse(pixels.data, 0, pixels.PayloadBytes());
            return true;
        }
        Free();
        if (w <= 0 || h <= 0 || w > INT_MAX / h)
            return false;
        if (!pixels.Resize(w * h, clear, extraBytes))
            return false;
        width = w;
        height = h;
        BuildRows();
        return !pixels.IsEmpty();
    }

    // Makes this image a copy of other (size and pixels; no extra bytes). Copying an
    // empty image empties this one; a failed allocation leaves it empty.
    void Assign(const CAlignedImage& other)
    {
        if (this == &other)
            return;
        if (other.width != width || other.height != height) {
            Free();
            if (other.pixels.count == 0 || !pixels.Resize(other.pixels.count, false, 0))
                return;
            width = other.width;
            height = other.height;
            BuildRows();
        }
        if (pixels.count != 0 && pixels.count == other.pixels.count)
            FastCopySse(pixels.data, other.pixels.data, pixels.PayloadBytes());
    }

    // Rebuilds the row table from width, height and pixels (empties the image when
    // the table cannot be allocated).
    void BuildRows()
    {
        if (!rows.Resize(height, true, 0)) {
            Free();
            return;
        }
        for (int y = 0; y < height; ++y)
            rows.data[y] = pixels.data + static_cast<size_t>(y) * width;
    }

    // Releases pixels and rows; the image is 0 x 0 afterwards.
    void Free()
    {
        rows.Free();
        pixels.Free();
        width = 0;
        height = 0;
    }

    bool IsEmpty() const { return pixels.count == 0; }

private:
    void TakeFrom(CAlignedImage& other)
    {
        pixels = std::move(other.pixels);
        rows = std::move(other.rows); // the row starts still point into the moved block
        width = std::exchange(other.width, 0);
        height = std::exchange(other.height, 0);
    }
};

// 8-bit frames and images (scan dialog, health measurement, the USB scanner library).
class CByteImage : public CAlignedImage<uint8_t> {
public:
    // Reverses the byte order of all pixels: a row-major image turns by 180 degrees.
    void Reverse();
    // Fills this image's width x height from src by nearest neighbour: source row
    // floor(y * src.height / height), pixel floor(x * src.width / width). Equal sizes,
    // or a source without width or height, copy src exactly (this takes its size).
    void ResizeNearest(const CByteImage& src);
};

// 32-bit float grids (the progress window's relief grids and frame history).
class CFloatImage : public CAlignedImage<float> {};
