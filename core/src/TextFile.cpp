/*
 * Line-oriented text input and output plus small string helpers. ReadUtf8Line decodes one line as
 * UTF-8, or as windows-1251 when UTF-8 fails. WriteUtf8Text writes UTF-8 with every line end as CR
 * LF. Both cut the text at its first NUL. The split, field and trim helpers cut strings by a
 * separator or a character set.
 */
#include "core/TextFile.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStringDecoder>

namespace tessa {
namespace {

QString g_programFolder;

bool Decode(const QByteArray& bytes, const char* encoding, QString& out)
{
    // The decoder is stateless, so each call decodes the bytes as a whole. The function returns
    // false for an unknown encoding or for bytes the decoder reports as invalid.
    QStringDecoder decoder(encoding, QStringConverter::Flag::ConvertInitialBom | QStringConverter::Flag::Stateless);
    if (!decoder.isValid())
        return false;
    out = decoder.decode(bytes);
    return !decoder.hasError();
}

template <typename Text>
QList<Text> Split(const Text& text, const Text& separator)
{
    QList<Text> parts;
    if (text.isEmpty())
        return parts;
    if (separator.isEmpty()) {
        parts.append(text);
        return parts;
    }
    qsizetype start = 0;
    for (;;) {
        const qsizetype at = text.indexOf(separator, start);
        if (at < 0)
            break;
        parts.append(text.mid(start, at - start));
        start = at + separator.size();
    }
    // An empty text gives no parts and an empty separator gives the text whole. Inner empty parts
    // are kept but a trailing one is not: "a,,b," split by "," gives "a", "", "b".
    if (start < text.size())
        parts.append(text.mid(start));
    return parts;
}

}  // namespace

bool ReadUtf8Line(QIODevice& in, QString& line)
{
    QByteArray bytes;
    char c;
    // Reads byte by byte so nothing past the line feed is consumed; the LF stays in the line.
    while (in.getChar(&c)) {
        bytes.append(c);
        if (c == '\n')
            break;
    }
    line.clear();
    // False only when no byte was read. An empty line still returns true with its LF, and so does
    // a line that neither decoding accepts, which comes back empty.
    if (bytes.isEmpty())
        return false;
    QString text;
    if (!Decode(bytes, "UTF-8", text) && !Decode(bytes, "windows-1251", text))
        text.clear();
    const qsizetype nul = text.indexOf(QChar(0));
    if (nul >= 0)
        text.truncate(nul);
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    line = text;
    return true;
}

int WriteUtf8Text(QIODevice& out, const QString& text)
{
    QString copy = text;
    const qsizetype nul = copy.indexOf(QChar(0));
    if (nul >= 0)
        copy.truncate(nul);
    copy.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    // CR LF is first folded to LF so existing pairs do not become CR CR LF: "a\r\nb\n" turns into
    // "a\r\nb\r\n".
    copy.replace(QLatin1String("\n"), QLatin1String("\r\n"));
    const QByteArray bytes = copy.toUtf8();
    out.write(bytes);
    return 1;
}

QString UnescapeText(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c != QLatin1Char('\\')) {
            out += c;
            continue;
        }
        // A backslash at the very end is dropped, and an unknown escape such as "\x" drops both
        // characters.
        if (++i >= text.size())
            break;
        switch (text[i].unicode()) {
        case '"': out += QLatin1Char('"'); break;
        case '\'': out += QLatin1Char('\''); break;
        case '\\': out += QLatin1Char('\\'); break;
        case 'a': out += QChar(7); break;
        case 'n': out += QLatin1Char('\n'); break;
        case 'r': out += QLatin1Char('\r'); break;
        case 't': out += QLatin1Char('\t'); break;
        default: break;
        }
    }
    return out;
}

QString GetProgramFolder()
{
    // A folder set by SetProgramFolder wins. The derived one is not cached and is computed again
    // on each call.
    if (!g_programFolder.isEmpty())
        return g_programFolder;
    QString path;
    if (QCoreApplication::instance())
        path = QCoreApplication::applicationFilePath();
    if (path.isEmpty())
        path = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    // The trailing slash is kept, so "/a/b/prog" gives "/a/b/". A path without a slash gives an
    // empty folder.
    return slash < 0 ? QString() : path.left(slash + 1);
}

void SetProgramFolder(const QString& folder)
{
    g_programFolder = folder;
    if (!g_programFolder.isEmpty() && !g_programFolder.endsWith(QLatin1Char('/')))
        g_programFolder += QLatin1Char('/');
}

QString GetField(const QString& text, const QString& separator, int n)
{
    if (text.isEmpty() || n < 0)
        return {};
    if (separator.isEmpty())
        return n == 0 ? text : QString();
    qsizetype start = 0;
    // Skips n separators. GetField("a;b;c", ";", 1) finds ";" at 1, starts at 2 and returns "b".
    // Too few separators gives an empty string.
    for (int field = 0; field < n; ++field) {
        const qsizetype at = text.indexOf(separator, start);
        if (at < 0)
            return {};
        start = at + separator.size();
    }
    const qsizetype end = text.indexOf(separator, start);
    return text.mid(start, end < 0 ? -1 : end - start);
}

QString TrimChars(const QString& text, const QString& chars)
{
    qsizetype begin = 0, end = text.size();
    // TrimChars(" x\r\n", " \t\r\n") gives "x"; a text made only of trim characters gives an empty
    // string.
    while (begin < end && chars.contains(text[begin]))
        ++begin;
    while (end > begin && chars.contains(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

QStringList SplitString(const QString& text, const QString& separator)
{
    return Split(text, separator);
}

QList<QByteArray> SplitStringA(const QByteArray& text, const QByteArray& separator)
{
    return Split(text, separator);
}

}  // namespace tessa
