/*
 * Formats printf-style conversions against a list of typed arguments, checking each one before
 * use. Every conversion is parsed into a Spec, matched against the next argument's type, and
 * rendered either directly (text, characters) or through C-locale formatting. Any parse error,
 * type mismatch, or difference in argument count returns the format unchanged.
 */
#include "core/SafeFormat.h"

#include "core/CNumber.h"

namespace tessa {
namespace {

struct Spec {
    QString flags;
    int width = -1;
    int precision = -1;
    QChar conversion;
};

enum class Kind { Integer, Real, Text, Invalid };

Kind KindOf(QChar c)
{
    switch (c.unicode()) {
    case 'd': case 'i': case 'u': case 'x': case 'X': case 'o': case 'c':
        return Kind::Integer;
    case 'f': case 'F': case 'e': case 'E': case 'g': case 'G':
        return Kind::Real;
    case 's': case 'S':
        return Kind::Text;
    default:
        return Kind::Invalid;
    }
}

bool ReadDigits(const QString& f, qsizetype& i, int& out)
{
    int v = 0;
    bool any = false;
    // Only ASCII digits count. For example, "5000" fails when it reaches 5000, while "4096" is
    // accepted.
    while (i < f.size() && f[i].isDigit() && f[i].unicode() < 128) {
        v = v * 10 + (f[i].unicode() - '0');
        if (v > 4096)
            return false;  // absurd widths are refused rather than allocated
        any = true;
        ++i;
    }
    if (any)
        out = v;
    return true;
}

// Parses one conversion after '%'; i points past the '%'.
bool ParseSpec(const QString& f, qsizetype& i, Spec& spec)
{
    while (i < f.size() && QStringLiteral("-+ #0").contains(f[i]))
        spec.flags += f[i++];
    if (!ReadDigits(f, i, spec.width))
        return false;
    if (i < f.size() && f[i] == QLatin1Char('.')) {
        ++i;
        spec.precision = 0;
        if (!ReadDigits(f, i, spec.precision))
            return false;
    }
    // Length modifiers ("I64", or up to two of 'h' and 'l') are skipped, because integers are
    // always formatted as long long.
    if (f.mid(i, 3) == QLatin1String("I64")) {
        i += 3;
    } else {
        for (int n = 0; n < 2 && i < f.size() && (f[i] == QLatin1Char('h') || f[i] == QLatin1Char('l')); ++n)
            ++i;
    }
    if (i >= f.size())
        return false;
    spec.conversion = f[i++];
    return KindOf(spec.conversion) != Kind::Invalid;
}

QString Pad(QString text, const Spec& spec)
{
    // For example, "ab" with width 5 gives "   ab", or "ab   " with the '-' flag; other flags do
    // nothing for text.
    if (spec.width > text.size()) {
        const QString fill(spec.width - text.size(), QLatin1Char(' '));
        text = spec.flags.contains(QLatin1Char('-')) ? text + fill : fill + text;
    }
    return text;
}

QString FormatOne(const Spec& spec, const FormatArg& arg)
{
    if (KindOf(spec.conversion) == Kind::Text) {
        QString text = std::get<QString>(arg);
        if (spec.precision >= 0)
            text.truncate(spec.precision);
        return Pad(text, spec);
    }
    // Flags, width and precision are passed on unchanged, so "%05.2f" with 3.14159 gives "03.14".
    QByteArray cfmt = "%" + spec.flags.toLatin1();
    if (spec.width >= 0)
        cfmt += QByteArray::number(spec.width);
    if (spec.precision >= 0)
        cfmt += "." + QByteArray::number(spec.precision);
    if (KindOf(spec.conversion) == Kind::Integer) {
        const char c = static_cast<char>(spec.conversion.unicode());
        // Formatted here because the argument is a long long, and only its low 16 bits become the
        // character.
        if (c == 'c')
            return Pad(QString(QChar(static_cast<char16_t>(std::get<long long>(arg)))), spec);
        cfmt += "ll";
        cfmt += c;
        return FormatC(cfmt.constData(), std::get<long long>(arg));
    }
    cfmt += static_cast<char>(spec.conversion.unicode());
    return FormatC(cfmt.constData(), std::get<double>(arg));
}

bool Matches(Kind kind, const FormatArg& arg)
{
    switch (kind) {
    case Kind::Integer: return std::holds_alternative<long long>(arg);
    case Kind::Real: return std::holds_alternative<double>(arg);
    case Kind::Text: return std::holds_alternative<QString>(arg);
    default: return false;
    }
}

}  // namespace

QString SafeFormat(const QString& format, const QList<FormatArg>& args)
{
    QString out;
    qsizetype next = 0;
    for (qsizetype i = 0; i < format.size();) {
        const QChar c = format[i++];
        if (c != QLatin1Char('%')) {
            out += c;
            continue;
        }
        if (i < format.size() && format[i] == QLatin1Char('%')) {
            out += QLatin1Char('%');
            ++i;
            continue;
        }
        Spec spec;
        // For example, "%d of %s" with only {3} runs out of arguments at %s and returns "%d of
        // %s".
        if (!ParseSpec(format, i, spec) || next >= args.size() || !Matches(KindOf(spec.conversion), args[next]))
            return format;
        out += FormatOne(spec, args[next++]);
    }
    // Surplus arguments also make the whole call fail.
    return next == args.size() ? out : format;
}

}  // namespace tessa
