// The command line of the printgen tool, parsed in one place for all of its modes:
// single prints, impressions of a finger, a whole record in an archive.
#pragma once

#include <string>

#include "printgen/PrintGenerator.h"

namespace tessa::printgen {

struct ToolOptions {
    PrintSpec spec;            // --class, --seed, --kind or --dpi, --no-finger
    int count = 1;             // --count: fingers (seeds seed, seed + 1, ...)
    int impressions = 0;       // --impressions K: K impressions of each finger instead of one print
    bool pgm = false;          // --pgm: PGM files instead of PNG
    bool map = false;          // --map: the ridge map of the analysis road beside each print
    std::string out = ".";     // --out DIR
    std::string record;        // --record ARCHIVE: a whole record of ten fingers
};

// An 18 x 26 mm picture at `dpi` dots per inch (a whole fingertip, larger than a
// scanner's window); false when it would be smaller than 16 or larger than 4096 pixels.
bool FrameForDpi(double dpi, Frame* frame);

// Parses argv[1..argc-1]. False, with `error` naming the offending argument, for an
// unknown option, a missing value or a value out of range.
bool ParseToolOptions(int argc, const char* const* argv, ToolOptions* options, std::string* error);

// The usage text.
const char* ToolUsage();

}  // namespace tessa::printgen
