// A scanner library of the test tree with the entry points of "MicroScanDLL", whose
// behaviour the test chooses with fake_ms_SetMode: frames that grow or shrink between
// the size query and the fill, failing calls, sizes that do not fit.
#include <cstdint>
#include <cstring>

#include "microscan_abi.h"

namespace {

enum Mode { kNormal, kGrows, kShrinks, kFillFails, kQueryFails, kHugeSize, kLies, kNoDevice };

int g_mode = kNormal;
int g_calls = 0;

constexpr int kWidth = 101;
constexpr int kHeight = 60;

void Fill(uint8_t* buffer, int w, int h)
{
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            buffer[y * w + x] = static_cast<uint8_t>(x + 2 * y);
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void fake_ms_SetMode(int mode)
{
    g_mode = mode;
    g_calls = 0;
}

__attribute__((visibility("default"))) int mssdll_Start(void) { return g_mode == kNoDevice ? 0 : 7; }

__attribute__((visibility("default"))) void mssdll_Stop(int) {}

__attribute__((visibility("default"))) int64_t mssdll_GetImage(int handle, uint8_t* buffer, int* width, int* height)
{
    if (handle != 7 || !width || !height)
        return MICROSCAN_FAILED;
    const bool query = buffer == nullptr;
    ++g_calls;
    int w = kWidth, h = kHeight;
    switch (g_mode) {
    case kGrows:
        if (!query) {
            w += 20;
            h += 20;
        }
        break;
    case kShrinks:
        if (!query) {
            w /= 2;
            h /= 2;
        }
        break;
    case kFillFails:
        if (!query)
            return MICROSCAN_FAILED;
        break;
    case kQueryFails:
        *width = 100000;
        *height = 100000;
        return MICROSCAN_FAILED;
    case kHugeSize:
        w = 100000;
        h = 100000;
        break;
    case kLies:
        if (!query) {
            *width += 20;  // claims more than the buffer holds, writes nothing
            return static_cast<int64_t>(*width) * *height;
        }
        break;
    default:
        break;
    }
    if (!query) {
        // The contract: the buffer's capacity comes in, a frame that does not fit is refused.
        if (w > *width || h > *height)
            return MICROSCAN_FAILED;
        Fill(buffer, w, h);
    }
    *width = w;
    *height = h;
    return static_cast<int64_t>(w) * h;
}

}  // extern "C"
