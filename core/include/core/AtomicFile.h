// Every file the program writes is written whole or not at all: the data goes to a
// temporary file in the same folder, which replaces the old file only when every
// write succeeded.
#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <functional>

namespace tessa {

// Calls `write` on a temporary file and renames it over `path` when `write` returned
// true and every write succeeded. False leaves the old file as it was.
bool WriteFileWhole(const QString& path, const std::function<bool(QIODevice&)>& write);
bool WriteFileWhole(const QString& path, const QByteArray& data);

}  // namespace tessa
