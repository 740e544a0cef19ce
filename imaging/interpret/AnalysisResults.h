// The end of a local analysis: the report "Analyse.txt", the result keys in the
// record's "db.txt" and the three result pictures, written in this order. Every file is
// written whole: a file that cannot be replaced keeps its old content, the user is told
// (through ShowFileError, with the system's reason) and the rest is still written.
#pragma once

#include <QImage>
#include <QString>
#include <QStringList>

#include <functional>

#include "interpret/Interpretation.h"

namespace tessa {

class CRecordStore;
class CTessaDoc;

// Where the results of the current record go.
struct ResultPaths {
    QString analyse;  // "Analyse.txt"
    QString face;     // "face.png"
    QString imgA;     // "imgA.png"
    QString imgMI;    // "imgMI.png"

    static ResultPaths Of(const CTessaDoc& doc);
};

// The pictures as drawn; the dialog shows face and chart.
struct ResultImages {
    QImage face;
    QImage chart;
    QImage intelligence;
};

// Writes every line followed by a line feed, as UTF-8 with CR LF. False (and the user
// told) when the file could not be replaced.
bool WriteAnalyseTxt(const QString& path, const QStringList& lines);

// Sets the result keys in `store` and saves it; a failed save is told.
bool StoreResultKeys(const Interpretation& result, CRecordStore& store);

// Saves a picture as PNG, whole or not at all; a failure is told.
bool SaveResultPicture(const QImage& image, const QString& path);

// The three pictures of a result: face, two-axis chart, star. Not saved.
ResultImages DrawResultImages(const Interpretation& result);

// Report, keys, then `afterKeys` (the dialog enables "Save As..." there), then the
// three pictures drawn and saved. Returns the pictures.
ResultImages WriteAnalysisResults(const Interpretation& result, CRecordStore& store,
                                  const ResultPaths& paths,
                                  const std::function<void()>& afterKeys = {});

}  // namespace tessa
