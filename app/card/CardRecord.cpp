/*
 * Loads a record folder into a CCardRecord: its keys, its analyse lines, the finger print and map
 * bitmaps chosen by file name, and the face and chart pictures the document points to.
 * LoadCardRecord also brings the Inversion and ProcessImg settings into line between the record
 * and the document. It writes the record when it had to add one of them. A failed write is
 * reported once per record file, through a set shared by all loads until ResetCardSaveWarnings
 * empties it.
 */
#include "card/CardRecord.h"

#include <QFile>
#include <QSet>

#include "core/AtomicFile.h"
#include "core/CNumber.h"
#include "core/Paths.h"
#include "core/TessaDoc.h"
#include "core/TextFile.h"

namespace tessa {
namespace {

QSet<QString>& ToldFolders()
{
    // A function-local static, so every load in the process shares it; it holds the db text paths
    // already reported.
    static QSet<QString> folders;
    return folders;
}

bool IsHandDigit(QChar c)
{
    return c >= QLatin1Char('1') && c <= QLatin1Char('5');
}

// Digit and hand letter to finger: "l" 0 to 4, "r" 5 to 9; -1 for another letter.
int FingerOf(QChar digit, QChar hand)
{
    // '1' to '5' become 0 to 4, so "3" with "r" gives 2 + 5 = 7.
    const int n = digit.unicode() - '1';
    const QChar h = hand.toLower();
    if (h == QLatin1Char('l'))
        return n;
    if (h == QLatin1Char('r'))
        return n + 5;
    return -1;
}

QString TrimCrLf(QString line)
{
    // Only carriage returns and line feeds at either end are removed; spaces and breaks inside the
    // line stay.
    qsizetype begin = 0, end = line.size();
    while (begin < end && (line[begin] == QLatin1Char('\r') || line[begin] == QLatin1Char('\n')))
        ++begin;
    while (end > begin && (line[end - 1] == QLatin1Char('\r') || line[end - 1] == QLatin1Char('\n')))
        --end;
    return line.mid(begin, end - begin);
}

}  // namespace

void CCardRecord::ClearFingerImages(int finger)
{
    // Indexes outside 0 to 9 are ignored.
    if (finger < 0 || finger >= 10)
        return;
    displayImages[finger].Destroy();
    fingerImages[finger].Destroy();
    mapImages[finger].Destroy();
}

void CCardRecord::ClearRecordState()
{
    folder.clear();
    values.clear();
    analyseLines.clear();
    // face and chart are not touched here; LoadCardRecord destroys them itself.
    for (int i = 0; i < 10; ++i)
        ClearFingerImages(i);
}

void CCardRecord::ReleaseDisplayImages()
{
    for (CDibImage& image : displayImages)
        image.Destroy();
}

QString CCardRecord::Get(const QString& key) const
{
    const auto it = values.find(key);
    // A missing key gives an empty QString.
    return it == values.end() ? QString() : it->second;
}

QStringList ReadAnalyseLines(const QString& path)
{
    QStringList lines;
    QFile file(path);
    // A file that cannot be opened gives an empty list.
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    QString line;
    while (ReadUtf8Line(file, line))
        lines << TrimCrLf(line);
    return lines;
}

int CardFileFinger(const QString& name, bool map)
{
    if (!map) {
        // Print names are six characters: a digit and a hand letter, then .bmp in any case.
        // "3L.bmp" is finger 2, while "6L.bmp" and "3x.bmp" give -1.
        if (name.size() != 6 || name.mid(2).compare(QLatin1String(".bmp"), Qt::CaseInsensitive) != 0)
            return -1;
        return IsHandDigit(name[0]) ? FingerOf(name[0], name[1]) : -1;
    }
    // Map names add an 's' between the digit and the hand letter: "3sR.bmp" is finger 7.
    if (name.size() != 7 || name.mid(3).compare(QLatin1String(".bmp"), Qt::CaseInsensitive) != 0)
        return -1;
    if (!IsHandDigit(name[0]) || name[1].toLower() != QLatin1Char('s'))
        return -1;
    return FingerOf(name[0], name[2]);
}

bool LoadCardRecord(CCardRecord& card, const QString& folder, CTessaDoc& doc)
{
    // Cleared first, so a failed load leaves an empty record, for which DrawCard draws nothing.
    card.ClearRecordState();
    card.face.Destroy();
    card.chart.Destroy();
    if (folder.isEmpty())
        return false;
    CRecordStore store(doc.archiveRoot);
    if (GetPathStatus(folder) != PathFolder)
        return false;
    store.Load(PathFileName(folder));
    // A record without a 14-character ID is rejected, after the card has already been cleared.
    if (store.Get(QStringLiteral("ID")).size() != 14)
        return false;

    // A record carries its own display settings and the document follows the record
    // shown; a record without them receives the document's.
    bool changed = false;
    bool saved = true;
    QString reason;
    const QString inversion = store.Get(QStringLiteral("Inversion"));
    // A setting stored in the record overrides the document's, and a missing one is filled in from
    // the document.
    if (!inversion.isEmpty()) {
        doc.inversion = ReadInt(inversion);
    } else {
        store.Set(QStringLiteral("Inversion"), doc.inversion != 0 ? QStringLiteral("1") : QStringLiteral("0"));
        changed = true;
    }
    const QString processImg = store.Get(QStringLiteral("ProcessImg"));
    if (!processImg.isEmpty()) {
        doc.processImg = ReadInt(processImg);
        // One save covers both keys. It runs when either key was added and never when both were
        // present, in which case saved stays true.
        if (changed)
            saved = store.Save(&reason);
    } else {
        store.Set(QStringLiteral("ProcessImg"), doc.processImg != 0 ? QStringLiteral("1") : QStringLiteral("0"));
        saved = store.Save(&reason);
    }
    if (!saved) {
        // The settings stay in memory; the user hears of the folder once, not at every
        // view of it.
        const QString dbPath = store.DbTxtPath();
        if (!ToldFolders().contains(dbPath)) {
            ToldFolders().insert(dbPath);
            ShowFileError(dbPath, true, reason);
        }
    }

    card.values = store.Values();
    card.folder = folder;
    card.analyseLines = ReadAnalyseLines(JoinPath(folder, QStringLiteral("Analyse.txt")));

    const QStringList files = ListFolder(JoinPath(folder, QStringLiteral("*.bmp")), false);
    for (const QString& path : files) {
        const int i = CardFileFinger(PathFileName(path), false);
        if (i < 0)
            continue;
        // The display image is dropped along with the old print, so DrawFinger rebuilds it from
        // the new one. Two names for the same finger leave the later file's image.
        card.fingerImages[i].Destroy();
        card.displayImages[i].Destroy();
        card.fingerImages[i].Load(path);
    }
    // The maps are read in a second pass over the same list. Print names have six characters and
    // map names seven, so no file counts as both.
    for (const QString& path : files) {
        const int i = CardFileFinger(PathFileName(path), true);
        if (i < 0)
            continue;
        card.mapImages[i].Destroy();
        card.mapImages[i].Load(path);
    }

    const QString facePath = doc.GetFacePath();
    if (!facePath.isEmpty())
        card.face.Load(facePath);
    const QString chartPath = doc.GetImgAPath();
    if (!chartPath.isEmpty())
        card.chart.Load(chartPath);
    return true;
}

void ResetCardSaveWarnings()
{
    // After this, a folder whose record cannot be written is reported again.
    ToldFolders().clear();
}

}  // namespace tessa
