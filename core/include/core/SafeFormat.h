// Formatting of texts that come from language files. A translator's text may hold a
// wrong or extra conversion; such a text is returned unformatted instead of being
// handed to printf.
#pragma once

#include <QList>
#include <QString>

#include <variant>

namespace tessa {

using FormatArg = std::variant<long long, double, QString>;

// Formats `format` with `args` in the C locale. Accepted conversions: d i u x X o c for
// integer arguments, f F e E g G for double arguments, s S for text; flags "-+ #0",
// a width and a precision as digits, length modifiers h hh l ll I64 (ignored); "%%".
// When the conversions do not match the arguments one for one, in number and kind,
// the format comes back as it is.
QString SafeFormat(const QString& format, const QList<FormatArg>& args);

}  // namespace tessa
