// What the card shows of one record: a copy of its keys, the lines of its report file,
// its ten finger images (which the scan and analysis dialogs work on in place), their
// normalised display forms, the ten ridge-map pictures and the two result pictures.
#pragma once

#include <QString>
#include <QStringList>

#include "core/RecordStore.h"
#include "image/DibImage.h"

namespace tessa {

class CTessaDoc;

struct CCardRecord {
    QString folder;            // full path of the shown record; empty: none
    DbValues values;           // copy of the record's "db.txt"
    QStringList analyseLines;  // lines of "Analyse.txt"
    CDibImage displayImages[10];  // 192 x 288 normalised form, made when first drawn
    CDibImage fingerImages[10];   // "1l.bmp" ... "5r.bmp" as loaded (0 to 4: "l")
    CDibImage mapImages[10];      // "1sl.bmp" ... "5sr.bmp"
    CDibImage face;            // "face.png"
    CDibImage chart;           // "imgA.png"

    // Releases display, finger and map image of finger i.
    void ClearFingerImages(int finger);
    // Folder, values, lines and every finger's images.
    void ClearRecordState();
    // The display images are a cache of the normalised scans; the next drawing remakes them.
    void ReleaseDisplayImages();
    // The value of a key; empty when absent.
    QString Get(const QString& key) const;
};

// Lines of a report file with CR and LF removed at both ends; empty when it does not open.
QStringList ReadAnalyseLines(const QString& path);

// The finger (0 to 9) that a file name denotes: "[1-5][lr].bmp" for finger images
// (map = false) or "[1-5]s[lr].bmp" for ridge maps (map = true), without regard to
// case; -1 for any other name.
int CardFileFinger(const QString& fileName, bool map);

// Shows the record of `folder` (a full path) in `card`: clears everything, then, when
// the folder is a record folder under the document's archive root whose "ID" has 14
// characters, takes its keys, report lines, bitmaps and pictures. The display settings
// pass between record and document: a record that holds "Inversion" / "ProcessImg"
// sets the document's; one that lacks them receives the document's and is saved (a
// save that fails is told once per folder). True when a record is shown.
bool LoadCardRecord(CCardRecord& card, const QString& folder, CTessaDoc& doc);

// Forgets which folders were already told that their display settings could not be
// saved (tests).
void ResetCardSaveWarnings();

}  // namespace tessa
