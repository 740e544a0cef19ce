/*
 * Tests the text helpers: reading lines from a device, writing with CRLF line ends, unescaping,
 * splitting into fields and parts, and the program folder setting.
 */
#include <QBuffer>
#include <gtest/gtest.h>

#include "core/TextFile.h"

using namespace tessa;

namespace {

// Reads lines until ReadUtf8Line returns false. It then checks that the final failed read left the
// line buffer empty.
QStringList ReadAll(const QByteArray& bytes)
{
    QByteArray data = bytes;
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QStringList lines;
    QString line;
    while (ReadUtf8Line(buffer, line))
        lines << line;
    EXPECT_TRUE(line.isEmpty());
    return lines;
}

}  // namespace

// Every line end comes back as a single "\n", whether it was LF or CRLF. A lone CR stays inside
// the line, and the byte-order mark is kept as U+FEFF. A NUL ends reading altogether. Bytes that
// are not UTF-8 are still decoded, even after a UTF-8 line.
TEST(ReadUtf8Line, LineTable)
{
    struct Case {
        QByteArray bytes;
        QStringList lines;
    } cases[] = {
        {"a\nb\n", {"a\n", "b\n"}},
        {"a\r\nb", {"a\n", "b"}},
        {"\r\n", {"\n"}},
        {"lone\rcr\n", {"lone\rcr\n"}},
        {"\xEF\xBB\xBFx\n", {QString(QChar(0xFEFF)) + "x\n"}},
        {QByteArray("ab\0cd\n", 6), {"ab"}},
        {"\xCF\xF0\xE8\xE2\xE5\xF2\n", {QString::fromUtf8("Привет\n")}},
        {"\xD0\x9F\xD1\x80\xD0\xB8\n\xC0\xE1\n", {QString::fromUtf8("При\n"), QString::fromUtf8("Аб\n")}},
        {"", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReadAll(c.bytes), c.lines) << c.bytes.toHex().constData();
}

// LF becomes CRLF, an existing CRLF is not doubled and a lone CR is written as is. Output stops at
// a NUL. WriteUtf8Text returns 1 in each case.
TEST(WriteUtf8Text, LineEndsAndEncoding)
{
    struct Case {
        QString text;
        QByteArray bytes;
    } cases[] = {
        {"a\nb\r\nc", "a\r\nb\r\nc"},
        {"lone\rcr", "lone\rcr"},
        {QString::fromUtf8("Ж\n"), "\xD0\x96\r\n"},
        {QString("ab") + QChar(0) + "cd", "ab"},
    };
    for (const auto& c : cases) {
        QByteArray out;
        QBuffer buffer(&out);
        buffer.open(QIODevice::WriteOnly);
        EXPECT_EQ(WriteUtf8Text(buffer, c.text), 1);
        EXPECT_EQ(out, c.bytes) << c.text.toStdString();
    }
}

TEST(UnescapeText, Table)
{
    // An unknown escape such as \q and a trailing lone backslash are both dropped. "\\\\n" is an
    // escaped backslash followed by a plain n.
    const std::pair<QString, QString> cases[] = {
        {"a\\qb\\", "ab"},
        {"\\\\n", "\\n"},
        {"\\\"\\'\\a\\n\\r\\t", QString("\"'") + QChar(7) + "\n\r\t"},
        {"plain", "plain"},
        {"", ""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(UnescapeText(in), out) << in.toStdString();
}

TEST(GetField, Table)
{
    // Fields count from 0. An index past the end and an empty last field both give an empty
    // string, and a two-character separator works.
    struct Case {
        QString text, sep;
        int n;
        QString field;
    } cases[] = {
        {"a;b;c", ";", 2, "c"}, {"a;b;c", ";", 3, ""}, {"a;b;", ";", 2, ""}, {"abc", ";", 0, "abc"},
        {"a::b::c", "::", 1, "b"}, {"", ";", 0, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetField(c.text, c.sep, c.n), c.field) << c.text.toStdString() << " " << c.n;
}

TEST(SplitString, Table)
{
    // A trailing separator adds no empty part but a leading one does, and empty input gives an
    // empty list.
    EXPECT_EQ(SplitString("a,,b,", ","), QStringList({"a", "", "b"}));
    EXPECT_EQ(SplitString(",a", ","), QStringList({"", "a"}));
    EXPECT_EQ(SplitString("", ","), QStringList());
    EXPECT_EQ(SplitString("a<>b", "<>"), QStringList({"a", "b"}));
    EXPECT_EQ(SplitStringA("x;;y", ";"), QList<QByteArray>({"x", "", "y"}));
}

TEST(ProgramFolder, EndsWithSlashAndCanBeMoved)
{
    EXPECT_TRUE(GetProgramFolder().endsWith('/'));
    // The folder is kept with a trailing slash added. An empty QString resets it away from the
    // last value set.
    SetProgramFolder("/tmp/elsewhere");
    EXPECT_EQ(GetProgramFolder(), "/tmp/elsewhere/");
    SetProgramFolder(QString());
    EXPECT_NE(GetProgramFolder(), "/tmp/elsewhere/");
}
