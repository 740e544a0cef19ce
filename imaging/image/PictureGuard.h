// Pictures that the toolkit's readers would return with part of their pixels taken from
// memory they never set: found here before the reader sees them, by walking the file as
// the reader does. Such a file is refused, except a 16-bit RGB PNG with a transparent
// colour (alone or as an icon's picture), which loads without that colour (prints are
// analysed in grey). Only the parts judged are read, front to back in large pieces: the
// reader reads the file itself unless bytes must be dropped, and then reads the PNG alone,
// held once.
#pragma once

#include "image/AlignedArray.h"

#include <QByteArray>
#include <QIODevice>

namespace picture_guard {

// The most bytes of a file that are held in memory to rewrite or decode it: as many as
// the largest picture held here. A file that would need more is refused.
constexpr qint64 kMaxHeldFileBytes = qint64(image_memory::kMaxBlockBytes);

enum class Verdict {
    Refuse,   // the reader would leave part of the picture unset, or too much would be held
    ReadFile, // the reader may read the file as it is
    ReadHeld, // the reader reads the rewritten bytes instead of the file
};

// Judges the picture in the open, seekable `file`, whose first bytes `head` holds. With
// ReadHeld, `held` receives the bytes the reader reads instead. The file's position is
// left anywhere.
Verdict Judge(QIODevice& file, const QByteArray& head, QByteArray& held);

// The parts, for tests.

// A GIF whose first frame has its own colour table and does not cover the picture, and
// whose transparent or background index lies inside that table: the reader fills the
// uncovered area with that table's entry before it has read the table.
bool GifFillsFromUnreadTable(QIODevice& file);
// An icon or cursor whose first picture is a 4-bit bitmap with a colour count of 2^31
// or more: the reader takes the count as negative and leaves most of each row unset.
bool IconHasNegativeColourCount(QIODevice& file);
// Drops every whole "tRNS" chunk of a 16-bit RGB PNG (the reader lays such pixels out
// in 8 bytes and writes 6) in one pass, in place; true when `bytes` changed.
bool DropTransparentColourOf16BitRgb(QByteArray& bytes);

} // namespace picture_guard
