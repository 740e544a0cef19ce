// GoogleTest prints a type it does not know as a dump of its bytes, and walks a QString
// as a container of QChars, so a failed comparison of texts would read "2-byte object
// <55-00>". These printers show QString and QStringList as quoted text instead.
//
// tessa_add_test puts this header ahead of every source of every test program, so no
// test has to remember it; in a program built without Qt it is empty.
#pragma once

#if defined(__cplusplus) && __has_include(<QString>)

#include <QString>
#include <QStringList>

#include <ostream>

// GoogleTest finds PrintTo by argument-dependent lookup: it belongs in QString's namespace.
QT_BEGIN_NAMESPACE

// The text in double quotes, as UTF-8; quotes, backslashes and control characters escaped
// so that an invisible difference shows.
inline void PrintTo(const QString& text, std::ostream* os)
{
    QString quoted;
    quoted.reserve(text.size() + 2);
    quoted += u'"';
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'"': quoted += u"\\\""; break;
        case u'\\': quoted += u"\\\\"; break;
        case u'\n': quoted += u"\\n"; break;
        case u'\r': quoted += u"\\r"; break;
        case u'\t': quoted += u"\\t"; break;
        default:
            if (c.unicode() < 0x20 || c.unicode() == 0x7F)
                quoted += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
            else
                quoted += c;
        }
    }
    quoted += u'"';
    *os << quoted.toUtf8().constData();
}

// { "first", "second" }, as GoogleTest shows a standard container.
inline void PrintTo(const QStringList& list, std::ostream* os)
{
    if (list.isEmpty()) {
        *os << "{}";
        return;
    }
    *os << "{ ";
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (i > 0)
            *os << ", ";
        PrintTo(list[i], os);
    }
    *os << " }";
}

QT_END_NAMESPACE

#endif
