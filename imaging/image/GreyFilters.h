#pragma once

#include <cstdint>
#include <span>

// Size record of the byte-buffer filters: the buffer holds width * height bytes,
// row-major, without gaps between rows.
struct ImageSize {
    int width = 0;
    int height = 0;
};

// Every filter works in place and changes nothing when a size is not positive or the
// buffer holds fewer than width * height bytes.

// Maps the mean to 127 and one standard deviation to 128 grey levels; an image whose
// rounded mean is 0 stays unchanged.
void NormalizeContrast(std::span<uint8_t> pixels, ImageSize size);

// Subtracts a smooth background (bilinear over 15 x 20 block means, extrapolated at
// the borders) and doubles the contrast around 128.
void FlattenBackground(std::span<uint8_t> pixels, ImageSize size);

// Every byte p becomes 255 - p.
void InvertImage(std::span<uint8_t> pixels, ImageSize size);

// Enhances a print stored bottom row first (local mean removal inside the print's
// borders, histogram clipped by clipFraction at each end, stretched to 0..255), finds
// the finger's crease (the darkest row pair of the middle band), blacks out its two
// rows and returns the first (lower-index) of them in the buffer's own row order.
// Made for the 256 x 288 analysis print (every caller passes 256, 288, 0.05).
// Returns -1, changing nothing, for a size that is not positive or too small a buffer.
// Throws std::bad_alloc when its work arrays cannot be allocated.
int DetectCreaseRow(std::span<uint8_t> pixels, int width, int height, double clipFraction);

// The borders of the print that DetectCreaseRow finds in its 286 x 512 working image
// (rows top to bottom, columns left to right, inclusive).
struct PrintBorders {
    int top = 0;
    int bottom = 0;
    int left = 0;
    int right = 0;
};
// Finds them in a 286 x 512 working image (row-major ints); exposed for tests.
PrintBorders FindPrintBorders(std::span<const int> work);
