// A busy device for a test: while it lives, the delete of record folders cannot remove
// the one entry `path` and gets the system's reason of a busy device; every other
// entry is removed as usual.
#pragma once

#include <QDir>
#include <QFile>
#include <QString>

#include <cerrno>

#include "core/Paths.h"

namespace tessa::test {

class BusyEntry {
public:
    explicit BusyEntry(const QString& path)
    {
        SetRemoveEntryForTesting([path](const QString& entry, bool folder, QString* reason) {
            if (entry == path) {
                *reason = Reason();
                return false;
            }
            return folder ? QDir().rmdir(entry) : QFile::remove(entry);
        });
    }
    ~BusyEntry() { SetRemoveEntryForTesting({}); }
    BusyEntry(const BusyEntry&) = delete;
    BusyEntry& operator=(const BusyEntry&) = delete;

    static QString Reason() { return qt_error_string(EBUSY); }
};

}  // namespace tessa::test
