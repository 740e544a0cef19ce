// The report lines of the card: the health measurement's totals, the record's result
// keys, the questionnaire and the summary of the analysis report; and how a line too
// wide for the text area is split.
#pragma once

#include <QString>
#include <QStringList>

#include "core/RecordStore.h"

namespace tessa {

class CTessaDoc;

// Everything the report lines are made from.
struct ReportSources {
    DbValues values;           // the record's keys
    QString healthPath;        // "Health.txt"; empty or missing adds nothing
    double testX = -10000.0;   // questionnaire values, -10000 when absent
    double testY = -10000.0;
    bool leadership = false;   // the document's Leadership setting
    QStringList analyseLines;  // the card's copy of "Analyse.txt"
};

// The lines in their order: health lines after "Total:" (with "Pulse" and "Health"
// replaced by texts 1101 and 1102), hemispheres (1036, 1037), the dominant
// intelligence (1201), extraversion (1056), the questionnaire (1068, 1069, only for
// -1 <= x <= 1), leadership (1063, only when the setting is on), an empty line when
// any came before, then the analysis report from its first "---" (not shown) or
// "Total analysis:" (shown) on.
QStringList BuildReportLines(const ReportSources& sources);

// The sources of the document's current record (keys from its "db.txt", "Health.txt",
// "testAr.txt") with the card's report lines.
ReportSources GatherReportSources(const CTessaDoc& doc, const QStringList& analyseLines);

// Splits a line that is too wide at its last separator (space, tab, '-', '>' or ':')
// before position n, the separator staying on the first part; without one, after n
// characters. The rest starts with three spaces.
void WrapReportLine(const QString& line, QString& first, QString& rest, int n);

}  // namespace tessa
