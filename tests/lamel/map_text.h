// Ridge maps drawn as text for the tests: '#' a ridge pixel (0), '.' empty (255); any
// other character stands for the byte value given in the legend of Parse.
#pragma once

#include <stdint.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "ridge_map.h"

namespace lamel::test {

// Owns the pixels row after row, a table of row pointers into them, and a RidgeMap view over that
// table. Copy assignment is deleted: copying rows_ as-is would leave them pointing into the other
// map's pixels.
class TextMap {
public:
    // fill is kEmpty by default. Passing 0 makes every pixel a ridge pixel.
    TextMap(int width, int height, uint8_t fill = kEmpty)
        : width_(width)
        , height_(height)
        , pixels_(static_cast<size_t>(width) * height, fill)
    {
        BuildRows();
    }

    // Rows of equal length; '#' ridge, '.' empty, '1'...'3' those marks.
    static TextMap Parse(std::initializer_list<const char*> lines)
    {
        std::vector<std::string> rows(lines.begin(), lines.end());
        // Width is taken from the first line and an empty list gives a 0 x 0 map. Shorter later
        // lines are padded with '.', longer ones are cut. Any other character, such as 'x',
        // becomes empty, and '2' becomes byte 2.
        TextMap map(rows.empty() ? 0 : static_cast<int>(rows[0].size()), static_cast<int>(rows.size()));
        for (int y = 0; y < map.height_; ++y)
            for (int x = 0; x < map.width_; ++x) {
                const char c = x < static_cast<int>(rows[y].size()) ? rows[y][x] : '.';
                uint8_t v = kEmpty;
                if (c == '#')
                    v = 0;
                else if (c >= '1' && c <= '3')
                    v = static_cast<uint8_t>(c - '0');
                map.pixels_[static_cast<size_t>(y) * map.width_ + x] = v;
            }
        return map;
    }

    // The pixels are copied and the row pointers are rebuilt over the new buffer, so a repair on
    // the copy never touches the source. Repaired depends on this.
    TextMap(const TextMap& other)
        : width_(other.width_)
        , height_(other.height_)
        , pixels_(other.pixels_)
    {
        BuildRows();
    }
    TextMap& operator=(const TextMap&) = delete;

    // One line per row: '.' empty, '#' any ridge value (what the caller of the clean-up sees).
    std::string Text() const
    {
        std::string out;
        for (int y = 0; y < height_; ++y) {
            for (int x = 0; x < width_; ++x)
                out += pixels_[static_cast<size_t>(y) * width_ + x] == kEmpty ? '.' : '#';
            out += '\n';
        }
        return out;
    }

    // Gives the same shape as Text, with each line followed by '\n', the last one included, so the
    // two compare directly.
    static std::string Join(std::initializer_list<const char*> lines)
    {
        std::string out;
        for (const char* line : lines)
            out += std::string(line) + "\n";
        return out;
    }

    // The view refers into this object's own buffers and lives as long as it does.
    RidgeMap& Map() { return view_; }
    uint8_t** Rows() { return rows_.data(); }
    // No range check is made, so x must lie in 0..width-1 and y in 0..height-1.
    uint8_t& operator()(int x, int y) { return pixels_[static_cast<size_t>(y) * width_ + x]; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    const std::vector<uint8_t>& Pixels() const { return pixels_; }

private:
    // Must run after pixels_ has its final size. Nothing here resizes pixels_ afterwards, so the
    // pointers stay valid.
    void BuildRows()
    {
        rows_.resize(static_cast<size_t>(height_));
        for (int y = 0; y < height_; ++y)
            rows_[static_cast<size_t>(y)] = pixels_.data() + static_cast<size_t>(y) * width_;
        view_ = RidgeMap(rows_.data(), width_, height_);
    }

    int width_;
    int height_;
    std::vector<uint8_t> pixels_;
    std::vector<uint8_t*> rows_;
    RidgeMap view_;
};

}  // namespace lamel::test
