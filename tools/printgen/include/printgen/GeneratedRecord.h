// A whole record of generated prints in an archive, so that the program lists it, shows
// its card and analyses it: a folder named by a fresh record ID with its "db.txt" and
// ten 8-bit finger bitmaps.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "printgen/PrintGenerator.h"

namespace tessa::printgen {

// The pattern class of each finger (0 to 4 the "l" hand, 5 to 9 the "r" hand).
const std::array<PrintClass, 10>& RecordFingerClasses();

struct GeneratedRecord {
    std::string id;      // the 14-digit record ID
    std::string folder;  // archive/id
};

// Writes the record under `archive` (made when missing): the next free ID from the
// clock, "db.txt" with "ID", "DATE", "NAME" and "SCAN" "LMUSB", and the finger bitmaps
// "1l.bmp" to "5r.bmp" of prints generated with seeds seed, seed + 1, ... False with
// `error` set when something cannot be written.
bool WriteGeneratedRecord(const std::string& archive, uint32_t seed, GeneratedRecord& record, std::string& error);

}  // namespace tessa::printgen
