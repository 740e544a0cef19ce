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
namespace {

// `reason` is the save's own; a missing archive folder is said instead.
void TellNotSaved(const CRecordStore& store, const QString& reason)
{
    const QString id = store.Get(QStringLiteral("ID"));
    const QString why = GetPathStatus(store.GetRoot()) == PathFolder
                            ? reason
                            : QStringLiteral("The archive folder does not exist.");
    ShowFileError(JoinPath(store.RecordPath(id), QStringLiteral("db.txt")), true, why);
}

bool SaveOrTell(CRecordStore& store)
{
    QString reason;
    if (store.Save(&reason))
        return true;
    TellNotSaved(store, reason);
    return false;
}

// The first entry that a failed delete of `folder` left, in the order the delete went:
// a file or a link, a read-only folder (kept whole), else the first of a folder that
// stayed; the folder itself when nothing is left in it.
QFileInfo FirstEntryLeft(const QString& folder)
{
    const QFileInfoList entries = QDir(folder).entryInfoList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
    if (entries.isEmpty())
        return QFileInfo(folder);
    const QFileInfo& first = entries.front();
    if (first.isDir() && !first.isSymLink() && (first.permissions() & QFileDevice::WriteOwner))
        return FirstEntryLeft(first.filePath());
    return first;
}

}  // namespace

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
        // The save may have made the folder before "db.txt" failed (a full disk). Its
        // ID named no folder before, so the folder is this record's own: it goes again,
        // and only while it is empty.
        if (store.IsNew())
            QDir().rmdir(store.RecordPath(store.Get(QStringLiteral("ID"))));
        TellNotSaved(store, reason);
        return {};
    }
    if (!SaveOrTell(store))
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
    return SaveOrTell(store);
}

void TellRecordNotDeleted(const QString& folder)
{
    const QFileInfo stayed = FirstEntryLeft(folder);
    QString text = QStringLiteral("The record could not be deleted completely.\nThe %1 \"%2\" stayed.")
                       .arg(stayed.isDir() && !stayed.isSymLink() ? QStringLiteral("folder") : QStringLiteral("file"),
                            QDir::toNativeSeparators(stayed.absoluteFilePath()));
    // The delete keeps read-only entries on purpose; for others the system gave no reason.
    if (stayed.exists() && !stayed.isSymLink() && !(stayed.permissions() & QFileDevice::WriteOwner))
        text += QStringLiteral("\nIt is read-only.");
    ShowMessageBox(text, QString(), MbOk | MbIconError);
}

}  // namespace tessa
