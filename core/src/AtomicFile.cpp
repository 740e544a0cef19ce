#include "core/AtomicFile.h"

#include <QSaveFile>

namespace tessa {

bool WriteFileWhole(const QString& path, const std::function<bool(QIODevice&)>& write)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (!write(file)) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

bool WriteFileWhole(const QString& path, const QByteArray& data)
{
    return WriteFileWhole(path, [&](QIODevice& out) { return out.write(data) == data.size(); });
}

}  // namespace tessa
