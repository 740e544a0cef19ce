// One pass from a 256 x 288 analysis print to a 128 x 192 ridge map (0 ridge, 255
// empty) and a print code, through the recognition libraries, under their lock.
#pragma once

#include <cstdint>
#include <vector>

namespace tessa {

// Returns the code bytes (empty when the print was rejected or no code was made).
// `map` becomes mapWidth x mapHeight bytes, or stays empty when the print is empty or
// rejected. A failure while copying (out of memory) frees the libraries' buffers and
// goes on to the caller.
std::vector<uint8_t> EncodePrint(const std::vector<uint8_t>& print, int printWidth, int printHeight,
                                 std::vector<uint8_t>& map, int mapWidth, int mapHeight);

}  // namespace tessa
