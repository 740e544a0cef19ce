// Limits of the print check: the sizes its band search and clean-up can hold.
#pragma once

#include "repairs.h"

namespace lamel {

// Results of FingerPrintCheck besides 0 (ready) and 2 (no middle band).
constexpr int kResultBinaryUnusable = 1;  // Binary did not load or lacks an entry
constexpr int kResultRejected = 2;        // no dark middle band
constexpr int kResultRefused = 3;         // null argument or a size outside the limits

// The program passes 128 x 192. The band search needs five rows; the spur list of the
// clean-up holds limits up to 49, i.e. widths up to 784 (limit = width / 16).
constexpr int kMinWidth = 16;
constexpr int kMaxWidth = 784;
constexpr int kMinHeight = 16;
constexpr int kMaxHeight = 2048;

constexpr bool IsAcceptedSize(int width, int height)
{
    return width >= kMinWidth && width <= kMaxWidth && height >= kMinHeight && height <= kMaxHeight;
}

}  // namespace lamel
