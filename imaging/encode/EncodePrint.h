// One pass from a 256 x 288 analysis print to a 128 x 192 ridge map (0 ridge, 255
// empty) and a print code, through the recognition libraries, under their lock.
#pragma once

#include <cstdint>
#include <vector>

namespace tessa {

// The only map size the libraries make.
inline constexpr int kEncodedMapWidth = 128;
inline constexpr int kEncodedMapHeight = 192;

// Returns the code bytes (empty when the print was rejected or no code was made).
// `map` becomes mapWidth x mapHeight bytes, or stays empty when the print is empty or
// rejected. Only a 128 x 192 map and a print of exactly printWidth x printHeight bytes
// are taken; anything else is refused before any library call. A failure while copying (out of memory) frees the libraries' buffers and
// goes on to the caller.
std::vector<uint8_t> EncodePrint(const std::vector<uint8_t>& print, int printWidth, int printHeight,
                                 std::vector<uint8_t>& map, int mapWidth, int mapHeight);

}  // namespace tessa
