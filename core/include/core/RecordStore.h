// The archive of person records: one folder per record under the archive root, named
// by the record ID and holding "db.txt", the record's keys and values.
#pragma once

#include <QDateTime>
#include <QString>

#include <functional>
#include <map>

#include "core/Paths.h"

namespace tessa {

// Keys in ascending order of their UTF-16 code units, as "db.txt" stores them.
using DbValues = std::map<QString, QString>;

// The 14-digit ID of a local time (year to second); each part of an invalid time is
// -1 printed unsigned.
QString FormatRecordId(const QDateTime& time);
// "YYYY-MM-DD hh:mm:ss" of a 14-character ID, else empty. `time` (when given) is set for
// a 14-character ID, invalid when the digits do not form a valid date.
QString FormatRecordIdAsDate(const QString& id, QDateTime* time = nullptr);

// Escapes \ LF CR TAB BEL ' " in this order (backslash first); changes the text in place.
QString EscapeDbValue(QString& value);

// Writes every key, TAB, escaped value, CR LF; whole or not at all. `reason`, when
// given, receives the system's reason of a failure.
bool WriteDbTxt(const DbValues& values, const QString& path, QString* reason = nullptr);
// Reads a "db.txt" (the first of two equal keys wins); false when it cannot be opened.
bool ReadDbTxt(DbValues& values, const QString& path);

class CRecordStore {
public:
    explicit CRecordStore(const QString& root);

    QString GetRoot() const { return m_root; }
    bool IsNew() const { return m_isNew; }

    // Starts a new record: with an empty id the next free ID from the clock (the save
    // that makes its folder decides whether it is still free).
    QString NewRecord(const QString& id = QString());
    // Loads root/name/db.txt; false (and no values) when it cannot be read or the name
    // is not a plain folder name.
    bool Load(const QString& name);
    // Writes the record to root/ID/db.txt, creating the folder. False without a valid
    // "ID", when the folder or the file cannot be written, or when the ID's folder
    // exists but is not the one the record was loaded from or last saved to (it holds
    // another record); the values stay in memory. `reason`, when given, receives why:
    // the system's reason of a call that failed, else the store's own words.
    bool Save(QString* reason = nullptr);
    // The record's own "db.txt": in the folder of its ID, or of the name it was loaded
    // from when it has no ID (a folder that has gone loads no values).
    QString DbTxtPath() const;

    QString Get(const QString& key) const;
    void Set(const QString& key, const QString& value);
    const DbValues& Values() const { return m_values; }

    // The path of a record folder under the root; empty for a name that is not plain.
    QString RecordPath(const QString& name) const;

    // The clock used for new IDs (tests set a fixed one); an empty function restores it.
    static void SetClock(std::function<QDateTime()> clock);
    // How many seconds from its clock time a new record may move to find a free
    // folder; tests shorten it (0 restores).
    static constexpr int kFreeIdTries = 100000;
    static void SetFreeIdTriesForTesting(int tries);

private:
    QString NextFreeId(QDateTime time) const;

    QString m_root;
    bool m_isNew = false;
    QString m_loadedName;  // the record's own folder: loaded from, or last saved to
    bool m_loaded = false;
    DbValues m_values;
};

// Saves the record; when that fails, tells the user which "db.txt" could not be
// written and why. True when saved.
bool SaveRecordOrTell(CRecordStore& store);

// Deletes root/name with everything in it; never the root itself, never outside it.
// True when the folder is gone (also when it was gone before); otherwise `left`, when
// given, receives what stayed and why (DeleteFolderTree).
bool DeleteRecordFolder(const CRecordStore& store, const QString& name, FileFailure* left = nullptr);

}  // namespace tessa
