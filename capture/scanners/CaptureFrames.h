// Widget-free pieces of a scanner capture: device frames into the system's bitmap and
// the seam repair of a USB capture.
//
// Row order: a device hands its frame rows without gaps, first row first; that first
// row lands at GetImageBits, the bottom row of the bitmap. The USB scanner and the
// outside scanner library deliver their frames so that the stored picture is upright.
#pragma once

#include <cstdint>
#include <functional>

class CDibImage;

namespace tessa {

// A USB capture: 512 x 288 pixels of 8 bits, whatever format the scanner streams.
inline constexpr int kUsbCaptureWidth = 512;
inline constexpr int kUsbCaptureHeight = 288;

// Largest side of a frame that a device may hand over.
inline constexpr int kMaxDeviceSide = 4096;
inline bool IsDeviceFrameSize(int width, int height)
{
    return width >= 1 && height >= 1 && width <= kMaxDeviceSide && height <= kMaxDeviceSide;
}

// Makes image an 8-bit grey width x height bitmap and lets fill write the frame's
// rows, without gaps, first row first, into width x height bytes that end up in the
// bitmap from its pixel start on. When the size is not a device frame size, or fill
// gives false, the image is left without a bitmap and the result is false.
bool ReadDeviceFrame(CDibImage& image, int width, int height, const std::function<bool(uint8_t* rows)>& fill);

// The seam repair of a USB capture (512 x 288 bytes, rows without gaps, as the
// capture's pixel memory holds them). The scanner's sensor can show a dark seam: a
// run of one to three rows, dark across the whole width, between brighter rows. Such
// a run in rows 50 to 237 is replaced by a blend of the rows around it; any other
// picture is left unchanged. Returns the first row of the run replaced, -1 for none.
int RepairSeam(uint8_t* frame);

// What makes a run of rows a seam: in every band of the width, each of its rows keeps
// at most this share (percent) of the darker of the two rows around the run ...
inline constexpr int kSeamSharePercent = 65;
// ... and lies at least this many grey levels (band mean) below it.
inline constexpr int kSeamMinDrop = 8;

}  // namespace tessa
