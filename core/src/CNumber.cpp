/*
 * Formats and reads numbers in a shared "C" locale that is made once, so the decimal point is
 * always '.' whatever locale the thread uses. Results that fall outside the int range are clamped
 * to its ends instead of wrapping.
 */
#include "core/CNumber.h"

#include <locale.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

#include <climits>
#include <vector>

namespace tessa {
namespace {

locale_t CLocale()
{
    static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return loc;
}

}  // namespace

QString FormatC(const char* format, ...)
{
    const locale_t previous = uselocale(CLocale());
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    char small[256];
    // vsnprintf returns the full length it needed, so a 300-character result takes the heap path
    // with 301 bytes, formatted from the copied va_list because args is already spent.
    const int needed = vsnprintf(small, sizeof small, format, args);
    va_end(args);
    QString result;
    if (needed >= 0 && static_cast<size_t>(needed) < sizeof small) {
        result = QString::fromUtf8(small, needed);
    } else if (needed >= 0) {
        std::vector<char> big(static_cast<size_t>(needed) + 1);
        vsnprintf(big.data(), big.size(), format, copy);
        result = QString::fromUtf8(big.data(), needed);
    }
    va_end(copy);
    uselocale(previous);
    return result;
}

double ReadDouble(QStringView text)
{
    const QByteArray bytes = text.toUtf8();
    return strtod_l(bytes.constData(), nullptr, CLocale());
}

int ReadInt(QStringView text)
{
    const QByteArray bytes = text.toUtf8();
    const long long v = strtoll_l(bytes.constData(), nullptr, 10, CLocale());
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return static_cast<int>(v);
}

int SaturateToInt(double value)
{
    // Only NaN differs from itself. Other values are truncated toward zero, so -2.7 gives -2.
    if (value != value)
        return 0;
    if (value >= 2147483647.0)
        return INT_MAX;
    if (value <= -2147483648.0)
        return INT_MIN;
    return static_cast<int>(value);
}

}  // namespace tessa
