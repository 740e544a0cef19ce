#pragma once

#include "image/AlignedArray.h"
#include "image/Dib.h"

#include <QImage>
#include <QString>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

// The system's own bitmap: 8, 24 or 32 bits per pixel, rows stored bottom row first
// with DIB padding (each row a multiple of 4 bytes), and for 8 bits a 256-entry
// colour table. Finger images, normalised scans and ridge-map pictures are 8-bit
// images of this type; QImage only loads, saves and paints them.
//
// Pixel memory: one block of Stride() * GetHeight() bytes whose first row is the
// bottom row of the picture (GetImageBits below gives its start). Pixel (x, y) with
// y = 0 at the top lies in Row(y). 24-bit pixels are B, G, R; 32-bit B, G, R, A.
// Not copyable (copy pixels with CopyImage); movable.
class CDibImage {
public:
    CDibImage() = default;
    CDibImage(const CDibImage&) = delete;
    CDibImage& operator=(const CDibImage&) = delete;
    CDibImage(CDibImage&& other) noexcept;
    CDibImage& operator=(CDibImage&& other) noexcept;

    // Replaces the bitmap by a zeroed width x height one of 8, 24 or 32 bits; an 8-bit
    // one gets the grey ramp. Any other depth, a size <= 0 or too large a block
    // leaves the image without a bitmap and returns false.
    bool Create(int width, int height, int bitsPerPixel);
    void Destroy();
    bool IsNull() const { return m_bits.IsEmpty(); }

    int GetWidth() const { return m_width; }
    int GetHeight() const { return m_height; }
    int GetBPP() const { return m_bpp; }
    int Stride() const { return m_stride; }   // bytes per stored row, positive
    int GetPitch() const { return -m_stride; } // negative: bottom-up, as a DIB section

    // Pixel memory from its lowest address (the bottom row); null without a bitmap.
    uint8_t* PixelMemory() { return m_bits.data; }
    const uint8_t* PixelMemory() const { return m_bits.data; }
    size_t PixelBytes() const { return static_cast<size_t>(m_stride) * m_height; }
    // Picture row y (0 = top); null outside the bitmap.
    uint8_t* Row(int y);
    const uint8_t* Row(int y) const;

    // The 256-entry colour table of an 8-bit image (null for other depths).
    const RgbQuad* ColorTable() const { return m_bpp == 8 ? m_table.data() : nullptr; }
    // Sets count entries from index first on (8-bit images only; clipped to 0..255).
    void SetColorTable(const RgbQuad* entries, int count, int first = 0);

    // True for a 32-bit image whose fourth byte is alpha (loaded with transparency).
    bool HasAlpha() const { return m_alpha; }

    // Loads a BMP or PNG file (any format QImage reads, known by its content whatever
    // the name's suffix) into this layout. Palette images stay 8-bit with their
    // palette indices (the table filled up to 256 with black); grey images become
    // 8-bit with the grey ramp; images with transparency 32-bit with alpha; everything
    // else 24-bit. RLE8 and RLE4 bitmaps are decoded here: pixels their codes skip or
    // do not reach are palette entry 0. False, without a bitmap, on failure: a file
    // that cannot be read, a reader's error, a picture too large for one block (see
    // Create), a BMP that ends before the pixel bytes its header declares (counted from
    // where the reader finds its rows: past its colour table and bit masks), an RLE
    // bitmap whose codes end before its end, a GIF or icon that the reader would fill
    // in part from unset memory (picture_guard), a file that would have to be held in
    // memory whole (RLE, or rewritten) and is larger than one block, or memory that
    // cannot be had. A 16-bit RGB PNG, alone or as an icon's picture, loads without its
    // transparent colour.
    bool Load(const QString& path);
    bool FromQImage(const QImage& image);

    // Saves by the path's extension: ".bmp" with the system's own writer (8-bit files
    // with the full 256-entry colour table), ".png" as a 32-bit PNG, anything else
    // through QImage. The file is replaced only when written whole. `reason`, when
    // given, receives why a save failed.
    bool Save(const QString& path, QString* reason = nullptr) const;

    // A top-down copy for painting: Indexed8 with the colour table, BGR888, RGB32
    // or ARGB32. A null QImage without a bitmap.
    QImage ToQImage() const;

private:
    CAlignedArray<uint8_t> m_bits;
    int m_width = 0;
    int m_height = 0;
    int m_bpp = 0;
    int m_stride = 0;
    bool m_alpha = false;
    std::array<RgbQuad, 256> m_table{};
};

// Sets the platform image reader's allocation limit so that it refuses no picture a
// CDibImage can hold: its default counts 4 bytes a pixel against 128 MB and would
// refuse a grey A4 page scanned at 600 dpi. The program calls it once at start.
void SetImageReaderLimit();

// Lowest address of the pixel memory (the first pixel of the bottom row); from
// there the pixels form |pitch| * height bytes, bottom row first. Null without a bitmap.
uint8_t* GetImageBits(CDibImage& image);
const uint8_t* GetImageBits(const CDibImage& image);

// Makes image a width x height bitmap of bitsPerPixel: a bitmap of another size or
// depth is destroyed first; a bitmap of the right size and depth stays untouched
// (colour table included); a new one is bottom-up and zeroed, an 8-bit one with the
// grey ramp. Returns GetImageBits of the result; null (no bitmap) when a size is 0
// or the bitmap cannot be made.
uint8_t* EnsureImage(CDibImage& image, int width, int height, int bitsPerPixel);

// Makes dst an image of src's size and depth and copies src's pixel memory into it
// (not the colour table: a new 8-bit dst has the grey ramp). Without a bitmap in src,
// dst loses its bitmap and the result is null; else dst's GetImageBits.
uint8_t* CopyImage(const CDibImage& src, CDibImage& dst);

// Sets pixel (x, y) (y = 0 at the top) to grey (value, value, value): in an 8-bit
// image the colour-table entry nearest to that grey (the index value itself with the
// grey ramp). Nothing outside the bitmap.
void SetGrayPixel(CDibImage& image, int x, int y, uint8_t value);

// The largest of the pixel's red, green and blue components (through the colour
// table for 8 bits); 0 outside the bitmap.
uint8_t GetGrayPixel(const CDibImage& image, int x, int y);

// GetGrayPixel over many pixels of one image: the colour table's grey levels are
// worked out once instead of per pixel. The image must outlive the reader and keep
// its bitmap and colour table meanwhile.
class CGrayReader {
public:
    explicit CGrayReader(const CDibImage& image);
    // GetGrayPixel(image, x, y).
    uint8_t At(int x, int y) const
    {
        if (x < 0 || y < 0 || x >= m_width || y >= m_height)
            return 0;
        const uint8_t* row = m_top - static_cast<std::ptrdiff_t>(y) * m_stride;
        if (m_bytes == 1)
            return m_levels[row[x]];
        const uint8_t* p = row + static_cast<std::ptrdiff_t>(x) * m_bytes;
        return std::max(p[0], std::max(p[1], p[2]));
    }

private:
    const uint8_t* m_top = nullptr;  // picture row 0 (the top), stored last
    std::ptrdiff_t m_stride = 0;
    int m_width = 0;   // 0 without a bitmap
    int m_height = 0;
    int m_bytes = 1;   // per pixel
    std::array<uint8_t, 256> m_levels{};
};
