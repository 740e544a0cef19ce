#include "shell/RecordEdits.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "core/AtomicFile.h"
#include "core/CNumber.h"
#include "core/MessageBox.h"
#include "core/Paths.h"
#include "core/RecordStore.h"

namespace tessa {

QString CreateNewRecord(const QString& root, int inversion, int processImg)
{
    CRecordStore store(root);
    store.NewRecord();
    store.Set(QStringLiteral("NAME"), QStringLiteral("-"));
    store.Set(QStringLiteral("Inversion"), FormatC("%i", inversion));
    store.Set(QStringLiteral("ProcessImg"), FormatC("%i", processImg));
    // Saved twice as ever; the ID is read after the saves, since the first one moves a
    // record whose folder is taken to the next free second.
    QString reason;
    if (!store.Save(&reason)) {
        // A folder the save made before "db.txt" failed (a full disk) is gone again; a
        // folder it did not make may be another copy's new record.
        ShowFileError(store.DbTxtPath(), true, reason);
        return {};
    }
    if (!SaveRecordOrTell(store))
        return {};
    return store.RecordPath(store.Get(QStringLiteral("ID")));
}

bool SetRecordValue(const QString& root, const QString& folder, const QString& key, const QString& value)
{
    CRecordStore store(root);
    if (!store.Load(PathFileName(folder))) {
        // The folder may have gone or become a file: the value has nowhere to go.
        const QString dbPath = JoinPath(folder, QStringLiteral("db.txt"));
        QFile file(dbPath);
        ShowFileError(dbPath, true, file.open(QIODevice::ReadOnly) ? QString() : file.errorString());
        return false;
    }
    store.Set(key, value);
    return SaveRecordOrTell(store);
}

void TellRecordNotDeleted(const QString& folder, const FileFailure& left)
{
    const QFileInfo stayed(left.path.isEmpty() ? folder : left.path);
    QString text = QStringLiteral("The record could not be deleted completely.\nThe %1 \"%2\" stayed.")
                       .arg(stayed.isDir() && !stayed.isSymLink() ? QStringLiteral("folder") : QStringLiteral("file"),
                            QDir::toNativeSeparators(stayed.absoluteFilePath()));
    if (!left.reason.isEmpty())
        text += QLatin1Char('\n') + left.reason;
    ShowMessageBox(text, QString(), MbOk | MbIconError);
}

}  // namespace tessa
