// What the record list shows: the archive's records, their sort orders and their
// "compatibility" with the current record, without the list control.
#pragma once

#include <QString>

#include <vector>

namespace tessa {

class CRecordStore;

struct DBListRecord {
    QString folderPath;  // full path of the record folder, as the listing gives it
    QString name;        // "NAME"
    QString date;        // "DATE" (empty when absent)
    QString dateShown;   // "YYYY-MM-DD hh:mm:ss" of date; empty unless it has 14 characters
    int index = 0;       // position in the sorted list, also the list item's data
    int listItem = 0;    // the list item that shows the record
    double x = 0;        // (Extraversion / 100 - 0.5) * 2
    double y = 0;        // clamp((Right_Hemisphere / 100 - 0.5) * 4, -0.5, 0.5) * 2
    double z = 0;
    bool hasXY = false;  // both "Extraversion" and "Right_Hemisphere" are given
    float score = 0;     // compatibility with the current record, 0 to 100
    bool isCurrent = false;
};

// Score of the current record itself, which puts it first in the compatibility order.
inline constexpr float kCurrentRecordScore = 1000000.0f;

// Fills every field but folderPath, index and listItem from a loaded record.
void FillListRecord(DBListRecord& record, const CRecordStore& store);

// The records of the archive in listing order: folders named with 14 characters whose
// "db.txt" loads and whose "DATE" (or else "ID") has 14 characters. A record whose
// folder equals `wantedFolder` (case ignored) is the current one.
std::vector<DBListRecord> ListArchiveRecords(const QString& root, const QString& wantedFolder);

// True when `a` goes after `b`: mode 0 by date, 1 by name, 2 by descending score and
// then by name; any other mode keeps the order.
bool CompareListRecords(const DBListRecord& a, const DBListRecord& b, int mode);

// Scores every record against the first current one; without one every score is 0.
void ComputeCompatibility(std::vector<DBListRecord>& records);

// Selection sort by CompareListRecords (not stable: ties end up in the order it gives);
// mode 2 computes the scores first.
void SortRecords(std::vector<DBListRecord>& records, int mode);

// The text of the first column: the date, or in mode 2 for a record with values its
// score and values ("*" for the current record).
QString ListDateColumnText(const DBListRecord& record, int mode);

}  // namespace tessa
