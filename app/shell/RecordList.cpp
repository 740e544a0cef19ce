/*
 * Turns the archive's record folders into list entries, orders them and scores their compatibility
 * with the current record. ListArchiveRecords loads every candidate folder through one
 * CRecordStore and fills each entry with FillListRecord, marking the current one; SortRecords then
 * orders the entries with CompareListRecords, scoring them first in the compatibility order, which
 * takes the current entry as its reference. ListDateColumnText gives the first column's text for
 * the chosen order.
 */
#include "shell/RecordList.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/CNumber.h"
#include "core/Paths.h"
#include "core/RecordStore.h"
#include "core/TessaDoc.h"

namespace tessa {
namespace {

// Length of a record folder name, and of the DATE (or ID) a listed record must have.
constexpr qsizetype kRecordNameChars = 14;

double Length(const DBListRecord& r)
{
    // z is always 0 after FillListRecord, so for listed records this is the length of (x, y).
    return std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z);
}

// Values read from a server's "db.txt" may be "nan" or "inf": they count as none.
bool HasFiniteValues(const DBListRecord& r)
{
    return r.hasXY && std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.z);
}

}  // namespace

void FillListRecord(DBListRecord& record, const CRecordStore& store)
{
    record.isCurrent = false;
    record.score = 0;
    record.name = store.Get(QStringLiteral("NAME"));
    record.date = store.Get(QStringLiteral("DATE"));
    record.dateShown = FormatRecordIdAsDate(record.date);
    const QString extraversion = store.Get(QStringLiteral("Extraversion"));
    const QString rightHemisphere = store.Get(QStringLiteral("Right_Hemisphere"));
    // Not clamped: Extraversion 75 gives 0.5, 0 gives -1, 100 gives 1.
    record.x = (ReadDouble(extraversion) / 100 - 0.5) * 2;
    // Scaled twice as steeply as x, then held to -1..1: 60 gives 0.4 and so 0.8; 80 gives 1.2,
    // clamped to 0.5, so 1.0.
    const double y = (ReadDouble(rightHemisphere) / 100 - 0.5) * 4;
    record.y = std::max(std::min(y, 0.5), -0.5) * 2;
    record.z = 0;
    // Only the presence of both texts is checked, not their parsing.
    record.hasXY = !extraversion.isEmpty() && !rightHemisphere.isEmpty();
}

std::vector<DBListRecord> ListArchiveRecords(const QString& root, const QString& wantedFolder)
{
    CRecordStore store(root);
    const QStringList folders = ListFolder(JoinPath(store.GetRoot(), QStringLiteral("*")), true);
    std::vector<DBListRecord> records;
    records.reserve(static_cast<size_t>(folders.size()));
    for (const QString& path : folders) {
        const QString name = PathFileName(path);
        // The same store is loaded anew for each folder; a name of another length is never loaded.
        if (name.size() != kRecordNameChars || !store.Load(name))
            continue;
        QString date = store.Get(QStringLiteral("DATE"));
        // ID stands in for a missing DATE only in this length check; the entry's date stays the
        // empty DATE.
        if (date.isEmpty())
            date = store.Get(QStringLiteral("ID"));
        if (date.size() != kRecordNameChars)
            continue;
        DBListRecord record;
        record.folderPath = path;
        FillListRecord(record, store);
        record.isCurrent = path.compare(wantedFolder, Qt::CaseInsensitive) == 0;
        records.push_back(std::move(record));
    }
    return records;
}

// The sort moves `b` ahead when this is true, so dates and names come out ascending and scores
// descending.
bool CompareListRecords(const DBListRecord& a, const DBListRecord& b, int mode)
{
    switch (mode) {
    case kSortByDate: return a.date > b.date;
    case kSortByName: return a.name > b.name;
    case kSortByCompat:
        if (a.score != b.score)
            return a.score < b.score;
        return a.name > b.name;
    // Nothing ever goes after anything: the listing order stays.
    default: return false;
    }
}

void ComputeCompatibility(std::vector<DBListRecord>& records)
{
    // Only the first current entry is the reference; a further one is scored like any other.
    const auto current =
        std::find_if(records.begin(), records.end(), [](const DBListRecord& r) { return r.isCurrent; });
    if (current == records.end())
        return;
    current->score = kCurrentRecordScore;
    const DBListRecord& c = *current;
    const double e = Length(c);
    for (DBListRecord& r : records) {
        if (r.isCurrent)
            continue;
        const double l = Length(r);
        // Huge values overflow when squared ("1e200%") and tiny ones underflow in l * e:
        // a length or a score that is not finite counts as no values, so that it neither
        // sorts above the current record nor shows as "nan".
        r.score = 0;
        if (!HasFiniteValues(c) || !HasFiniteValues(r) || e == 0 || l == 0 || !std::isfinite(e) ||
            !std::isfinite(l))
            continue;
        // Rounding can push |cos| past 1; the square root below needs it within.
        const double cosine = std::clamp((c.x * r.x + c.y * r.y + c.z * r.z) / (l * e), -1.0, 1.0);
        // Sine of the angle between the two vectors times the closeness of their lengths: c (1,0)
        // and r (0,1) give 100, r (0,0.5) gives 1 x (1 - 0.5/1.5) x 100 = 66.7, a parallel or
        // opposite r gives 0.
        const float score =
            static_cast<float>(std::sqrt(1 - cosine * cosine) * (1 - std::fabs((e - l) / (e + l))) * 100);
        if (std::isfinite(score))
            r.score = std::min(score, 100.0f);
    }
}

void SortRecords(std::vector<DBListRecord>& records, int mode)
{
    if (mode == kSortByCompat)
        ComputeCompatibility(records);
    const size_t count = records.size();
    // Each pass finds, from i on, the entry that goes first and swaps it into place i.
    for (size_t i = 0; i + 1 < count; ++i) {
        size_t m = i;
        for (size_t j = i + 1; j < count; ++j) {
            if (CompareListRecords(records[m], records[j], mode))
                m = j;
        }
        if (m != i)
            std::swap(records[i], records[m]);
    }
}

QString ListDateColumnText(const DBListRecord& record, int mode)
{
    // dateShown is empty for a date that is not 14 characters long.
    if (mode != kSortByCompat || !record.hasXY)
        return record.dateShown;
    if (record.isCurrent)
        return FormatC("* (%0.2f,%0.2f)", record.x, record.y);
    // A score of 66.67 at x 0.5, y -0.25 shows as "66.7 (0.50,-0.25)".
    return FormatC("%0.1f (%0.2f,%0.2f)", static_cast<double>(record.score), record.x, record.y);
}

}  // namespace tessa
