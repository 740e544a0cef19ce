// The program's single document: the archive root, the current record folder, the
// display and sort settings kept in the settings store, and the names of the record's
// files. Views follow it through Updated().
#pragma once

#include <QObject>
#include <QString>

#include <array>

namespace tessa {

enum SortOrder : int { kSortByDate = 0, kSortByName = 1, kSortByCompat = 2 };

class CTessaDoc : public QObject {
    Q_OBJECT
public:
    // Reads the settings ("DBPath", "ViewRect", "ProcessImg", "Inversion",
    // "Leadership", "Sort"); absent values leave the defaults.
    explicit CTessaDoc(QObject* parent = nullptr);
    // Writes every setting back.
    ~CTessaDoc() override;

    // The fields are read and written directly by the windows.
    QString archiveRoot;    // folder of the record folders
    QString currentFolder;  // full path of the current record's folder; empty: none
    std::array<int, 4> viewRect{10, 10, 5, 5};
    int zoom = 1;           // 1 to 6
    int processImg = 1;     // contrast processing of the shown prints
    int inversion = 0;      // inverted display of the prints
    int leadership = 0;     // leadership shown on the card
    int sort = kSortByDate; // SortOrder of the record list

    bool HasCurrentRecord() const { return !currentFolder.isEmpty(); }

    // Names and paths of the current record's files; empty while no record is current
    // and, for fingers, outside 0 to 9. Fingers 0 to 4 are the hand "l", 5 to 9 "r".
    QString GetFingerImageName(int finger) const;  // "1l.bmp"
    QString GetFingerMapName(int finger) const;    // "1sl.bmp"
    QString GetFingerImagePath(int finger) const;
    QString GetFingerMapPath(int finger) const;
    QString GetAnalysePath() const;
    QString GetHealthPath() const;
    QString GetFacePath() const;
    QString GetImgMIPath() const;
    QString GetImgAPath() const;
    QString GetTestArPath() const;

    // Tells every view; `sender` is the view that made the change (null: none).
    void UpdateAllViews(QObject* sender, int hint = 0);

signals:
    void Updated(QObject* sender, int hint);

private:
    QString RecordFilePath(const QString& name) const;

    QString m_uncreatedDefaultRoot;  // the default archive root when it could not be made
};

// The program's document (the first one built and still alive); null before the start.
CTessaDoc* GetTessaDoc();

// The archive root when "DBPath" holds none: the folder "Tessivo" in the user's
// documents. Tests point it elsewhere; an empty text restores it.
QString DefaultArchiveRoot();
void SetDefaultArchiveRoot(const QString& folder);

}  // namespace tessa
