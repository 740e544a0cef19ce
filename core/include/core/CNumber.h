// Numbers in files, keys and reports are always written and read in the C locale,
// whatever the user's locale is.
#pragma once

#include <QString>
#include <QStringView>

namespace tessa {

// printf-style formatting in the C locale ('.' as the decimal point).
QString FormatC(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The leading number of a text, as the C runtime reads it ("45.5%" gives 45.5, "x" gives 0).
double ReadDouble(QStringView text);
int ReadInt(QStringView text);

// The one conversion of a value read from a file or key to int: truncates toward zero
// like a cast, limits to the int range, and gives 0 for NaN.
int SaturateToInt(double value);

}  // namespace tessa
