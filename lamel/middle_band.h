// Search for the dark band across the middle of a print and its removal.
#pragma once

#include <stdint.h>

namespace lamel {

// Finds the dark horizontal band near the middle of the image rows and removes it by
// moving the rows round it together; false (image unchanged) when there is none.
// Needs height >= 5 and width >= 1.
bool RemoveMiddleBand(uint8_t** rows, int width, int height);

}  // namespace lamel
