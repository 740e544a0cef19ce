// The one reader and the one writer of every text file of the program, and the small
// text helpers shared by the record store and the language files.
#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QList>
#include <QString>
#include <QStringList>

namespace tessa {

// Reads one line (up to and including LF) and decodes it as strict UTF-8, else as code
// page 1251. CR LF becomes LF; the final LF stays; a NUL ends the text. False at the end.
bool ReadUtf8Line(QIODevice& in, QString& line);

// Writes text as UTF-8 without byte-order mark with every line end as CR LF; the text
// ends at its first NUL. Always 1; a failed write shows in the device's state
// (a QSaveFile refuses to commit).
int WriteUtf8Text(QIODevice& out, const QString& text);

// Undoes the escapes \" \' \\ \a \n \r \t; a backslash before any other character
// drops both, a backslash at the end is dropped.
QString UnescapeText(const QString& text);

// The program's folder with a trailing '/' (empty when unknown).
QString GetProgramFolder();
// Points GetProgramFolder elsewhere (tests, or a program started from another folder);
// an empty text restores the real folder.
void SetProgramFolder(const QString& folder);

QString GetField(const QString& text, const QString& separator, int n);
// The text without the characters of `chars` at either end.
QString TrimChars(const QString& text, const QString& chars);
QStringList SplitString(const QString& text, const QString& separator);
QList<QByteArray> SplitStringA(const QByteArray& text, const QByteArray& separator);

}  // namespace tessa
