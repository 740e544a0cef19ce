// Entry points of the outside scanner library "MicroScanDLL" (libMicroScanDLL.so),
// shared by the program and the library, so that both sides agree on the contract.
//
//   int     mssdll_Start(void);
//       Opens the scanner; a handle, 0 when there is no device (or nothing to show).
//   int64_t mssdll_GetImage(int handle, uint8_t* buffer, int* width, int* height);
//       buffer null: *width and *height receive the current frame's size.
//       buffer given: *width and *height give the buffer's capacity on entry; when the
//       current frame fits, its width x height 8-bit grey pixels are written rows
//       without gaps, the picture's BOTTOM row first, and *width and *height receive
//       its size. A frame that does not fit is refused and nothing at all is written.
//       Result: width x height; its upper 32 bits are negative on failure (unknown
//       handle, a null size pointer, a refused frame).
//   void    mssdll_Stop(int handle);
//       Releases the scanner of that handle.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int (*TMicroScanStartFn)(void);
typedef int64_t (*TMicroScanGetImageFn)(int handle, uint8_t* buffer, int* width, int* height);
typedef void (*TMicroScanStopFn)(int handle);

#define MICROSCAN_START_SYMBOL "mssdll_Start"
#define MICROSCAN_GETIMAGE_SYMBOL "mssdll_GetImage"
#define MICROSCAN_STOP_SYMBOL "mssdll_Stop"

// The failure result of mssdll_GetImage (any value whose upper half is negative is one).
#define MICROSCAN_FAILED ((int64_t)-1)

// True when a result of mssdll_GetImage reports a failure.
static inline int MicroScanFailed(int64_t result) { return (int32_t)((uint64_t)result >> 32) < 0; }

#ifdef __cplusplus
}
#endif
