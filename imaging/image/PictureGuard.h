// Pictures that the toolkit's readers would return with part of their pixels taken from
// memory they never set: found here before the reader sees them, by walking the file as
// the reader does. Such a file is refused, except a 16-bit RGB PNG with a transparent
// colour, which loads without that colour (prints are analysed in grey).
#pragma once

#include <QByteArray>

namespace picture_guard {

// Whether the file whose first bytes `head` holds is a kind judged here (GIF, icon or
// cursor, 16-bit RGB PNG); only those need to be read whole for ReaderMayRead.
bool NeedsWholeFile(const QByteArray& head);

// Judges the whole file `bytes`: false when the reader would fill part of the picture
// from unset memory; true otherwise, with `bytes` rewritten where a part of it is
// dropped (a 16-bit RGB PNG's "tRNS" chunks).
bool ReaderMayRead(QByteArray& bytes);

// The parts, for tests and for callers with the whole file at hand.

// A GIF whose first frame has its own colour table and does not cover the picture, and
// whose transparent or background index lies inside that table: the reader fills the
// uncovered area with that table's entry before it has read the table.
bool GifFillsFromUnreadTable(const QByteArray& bytes);
// An icon or cursor whose first picture is a 4-bit bitmap with a colour count of 2^31
// or more: the reader takes the count as negative and leaves most of each row unset.
bool IconHasNegativeColourCount(const QByteArray& bytes);
// Drops every whole "tRNS" chunk of a 16-bit RGB PNG (the reader lays such pixels out
// in 8 bytes and writes 6); true when `bytes` changed.
bool DropTransparentColourOf16BitRgb(QByteArray& bytes);

} // namespace picture_guard
