/*
 * Parses the printgen command line into ToolOptions through a table that pairs each option name
 * with whether it takes a value and a function that applies it. ParseToolOptions matches each
 * argument against the table by exact name, takes the following argument as the value when one is
 * needed, and hands back the options only when every argument applied cleanly.
 */
#include "printgen/ToolOptions.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>

namespace tessa::printgen {

namespace {

// The fingertip picture that FrameForDpi sizes in pixels, in millimetres.
constexpr double kDpiPictureWidthMm = 18.0;
constexpr double kDpiPictureHeightMm = 26.0;
constexpr int kMaxImpressions = 1000;

struct Option {
    const char* name;
    bool takesValue;
    std::function<bool(ToolOptions&, const char*)> apply;  // false: bad value
};

const Option kOptions[] = {
    {"--class", true, [](ToolOptions& o, const char* v) { return ParsePrintClass(v, &o.spec.cls); }},
    {"--seed", true,
     [](ToolOptions& o, const char* v) {
         o.spec.seed = static_cast<uint32_t>(std::strtoul(v, nullptr, 10));
         return true;
     }},
    {"--count", true,
     [](ToolOptions& o, const char* v) {
         // atoi gives 0 for text that is not a number, so such a count becomes 1.
         o.count = std::max(1, std::atoi(v));
         return true;
     }},
    {"--impressions", true,
     [](ToolOptions& o, const char* v) {
         // Counts outside 1 to kMaxImpressions are rejected as a bad value.
         o.impressions = std::atoi(v);
         return o.impressions >= 1 && o.impressions <= kMaxImpressions;
     }},
    {"--kind", true,
     [](ToolOptions& o, const char* v) {
         o.spec.frame = FrameForScanKind(v);
         return true;
     }},
    {"--dpi", true, [](ToolOptions& o, const char* v) { return FrameForDpi(std::atof(v), &o.spec.frame); }},
    {"--out", true,
     [](ToolOptions& o, const char* v) {
         o.out = v;
         return true;
     }},
    {"--record", true,
     [](ToolOptions& o, const char* v) {
         o.record = v;
         return true;
     }},
    {"--no-finger", false,
     [](ToolOptions& o, const char*) {
         o.spec.finger = false;
         return true;
     }},
    {"--pgm", false,
     [](ToolOptions& o, const char*) {
         o.pgm = true;
         return true;
     }},
    {"--map", false,
     [](ToolOptions& o, const char*) {
         o.map = true;
         return true;
     }},
};

}  // namespace

bool FrameForDpi(double dpi, Frame* frame)
{
    constexpr double kMmPerInch = 25.4;
    // For example, 500 dpi gives round(18 * 500 / 25.4) = 354 by round(26 * 500 / 25.4) = 512
    // pixels.
    const double w = std::round(kDpiPictureWidthMm * dpi / kMmPerInch);
    const double h = std::round(kDpiPictureHeightMm * dpi / kMmPerInch);
    // Written as a negation so that a NaN size also fails; a dpi that atof reads as 0 gives a
    // width of 0 and fails too.
    if (!(w >= 16 && h >= 16 && w <= 4096 && h <= 4096))
        return false;
    *frame = {static_cast<int>(w), static_cast<int>(h), kDpiPictureWidthMm, kDpiPictureHeightMm};
    return true;
}

bool ParseToolOptions(int argc, const char* const* argv, ToolOptions* options, std::string* error)
{
    // Options are built in a local copy, so the caller's options stay unchanged when parsing
    // fails.
    ToolOptions parsed;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const Option* option = nullptr;
        for (const Option& o : kOptions)
            if (a == o.name)
                option = &o;
        if (!option) {
            *error = "unknown option " + a;
            return false;
        }
        const char* value = nullptr;
        if (option->takesValue) {
            if (i + 1 >= argc) {
                *error = a + " needs a value";
                return false;
            }
            // Advancing i consumes the value, so it is not read again as an option name.
            value = argv[++i];
        }
        if (!option->apply(parsed, value)) {
            *error = "bad value for " + a + ": " + value;
            return false;
        }
    }
    *options = parsed;
    return true;
}

const char* ToolUsage()
{
    return "usage: printgen [--class arch|left|right|whorl|double] [--seed N] [--count K]\n"
           "                [--kind LMUSB|COR|FID|ZK | --dpi D] [--no-finger] [--pgm] [--map] [--out DIR]\n"
           "                [--impressions K]\n"
           "       printgen --record ARCHIVE [--seed N]\n";
}

}  // namespace tessa::printgen
