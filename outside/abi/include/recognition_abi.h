// Records and entry points shared by the program, the print-check library and the
// recognition libraries it loads. Every library that crosses these boundaries includes
// this one header, so the layouts cannot drift apart.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TESSA_EXPORT __attribute__((visibility("default")))

// The exchange record between the program, the print check and the ridge extractor:
// fourteen words; the first carries a pointer and is pointer-sized on 64-bit builds.
typedef struct TInpOutRec {
    uint8_t** rows;        // 0: image-row table (set by the print check)
    int32_t width;         // 1: pixels per row
    int32_t height;        // 2: rows
    int32_t emptyValue;    // 3: value of an empty pixel (255)
    int32_t word4;         // 4: ridge extractor: mean ridge period in tenths of a pixel
    int32_t word5;         // 5: ridge extractor: foreground pixel count
    int32_t coreX;         // 6
    int32_t coreY;         // 7
    int32_t delta1X;       // 8: -1 when there is no first delta
    int32_t delta1Y;       // 9
    int32_t delta2X;       // 10: -1 when there is no second delta
    int32_t delta2Y;       // 11
    int32_t patternClass;  // 12: 2 to 5
    int32_t word13;        // 13: reserved, written before MakeMap
} TInpOutRec;

// Pattern classes reported in TInpOutRec::patternClass.
enum {
    kPatternArch = 2,
    kPatternLeftLoop = 3,
    kPatternRightLoop = 4,
    kPatternWhorl = 5
};

#pragma pack(push, 1)
// One singular point: x, y (little-endian 16-bit), kind, then five bytes nobody writes.
typedef struct tSFocusEntry {
    int16_t x;
    int16_t y;
    uint8_t kind;
    uint8_t reserved[5];
} tSFocusEntry;

// Six singular points: 0 the core, 1 and 2 the deltas, 3 to 5 unused.
typedef struct tSFocus {
    tSFocusEntry entry[6];
} tSFocus;
#pragma pack(pop)

// Binary: scaling and ridge extraction.
// Bin_Scal scales the source (sw x sh) into the caller's destination (dw x dh); the
// pointers are passed by address but are never reassigned.
typedef int32_t (*TBinScalFn)(uint8_t** src, uint8_t** dst, int32_t sw, int32_t sh, int32_t dw, int32_t dh);
// MakeMap reads record->rows/width/height and fills words 4 to 12.
typedef int32_t (*TMakeMapFn)(TInpOutRec* record);
// GetMap writes the ridge map of the last MakeMap into rows pre-filled with 255.
typedef int32_t (*TBinaryGetMapFn)(uint8_t** mapRows);

// Code: the print code block. Its first 16-bit signed word is its total length in bytes.
// err receives 0 when a block is ready; *codeOut points at the block until FreeCode.
typedef int32_t (*TGetCodeFn)(uint8_t** mapRows, tSFocus* focus, int32_t focusCount, uint8_t* err,
                              float scale, int32_t width, int32_t height, uint8_t** codeOut);
typedef void (*TFreeCodeFn)(void);

// Counter: must be exported; the program never calls it.
typedef int32_t (*TCompareFn)(const uint8_t* codeA, const uint8_t* codeB);

// Lamel: the print check (entries 1, 2 and 3).
// Result 0: the map is ready; 2: no middle band, print rejected; other: Binary unusable.
typedef int32_t (*TFingerPrintCheckFn)(TInpOutRec* record, tSFocus* focus, const uint8_t* image, int32_t* patternCode);
typedef uint8_t** (*TLamelGetMapFn)(void);
typedef void (*TFreeMapFn)(void);

// A host program may export this to show a library's messages to the user; a library
// looks it up at run time and writes to stderr when the host has none.
typedef void (*THostMessageFn)(const char* text);
#define TESSA_HOST_MESSAGE_SYMBOL "TessaHostMessage"

#ifdef __cplusplus
}  // extern "C"
#endif

#ifdef __cplusplus
static_assert(sizeof(tSFocusEntry) == 10, "a singular-point entry is 10 packed bytes");
static_assert(sizeof(tSFocus) == 60, "six singular-point entries");
static_assert(sizeof(TInpOutRec) == sizeof(void*) + 13 * 4 + (sizeof(void*) == 8 ? 4 : 0),
              "fourteen words, the first pointer-sized");
#endif
