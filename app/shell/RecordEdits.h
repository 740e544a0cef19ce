// The changes the main window's commands make to records: a new record, one value of a
// shown record, a delete. A record that cannot be written or deleted is reported to the
// user.
#pragma once

#include <QString>

#include "core/Paths.h"

namespace tessa {

// Makes a new record under `root` with the ID of the clock (the next free second when
// that folder exists), "NAME" "-" and the given display settings. Returns the new
// record's folder; empty (after telling the user) when it could not be saved.
QString CreateNewRecord(const QString& root, int inversion, int processImg);

// Sets `key` to `value` in the "db.txt" of the record folder `folder` under `root`.
// False when the record does not load or cannot be saved (the user is told).
bool SetRecordValue(const QString& root, const QString& folder, const QString& key, const QString& value);

// Tells the user that the record folder `folder` could not be deleted completely and
// names the first file or folder that stayed there (in the order the delete went) and why.
void TellRecordNotDeleted(const QString& folder, const FileFailure& left);

}  // namespace tessa
