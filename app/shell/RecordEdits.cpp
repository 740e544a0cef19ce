#include "shell/RecordEdits.h"

#include "core/AtomicFile.h"
#include "core/CNumber.h"
#include "core/Paths.h"
#include "core/RecordStore.h"

namespace tessa {
namespace {

bool SaveOrTell(CRecordStore& store)
{
    if (store.Save())
        return true;
    const QString id = store.Get(QStringLiteral("ID"));
    const QString reason = GetPathStatus(store.GetRoot()) == PathFolder
                               ? QString()
                               : QStringLiteral("The archive folder does not exist.");
    ShowFileError(JoinPath(store.RecordPath(id), QStringLiteral("db.txt")), true, reason);
    return false;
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
    if (!SaveOrTell(store) || !SaveOrTell(store))
        return {};
    return store.RecordPath(store.Get(QStringLiteral("ID")));
}

bool SetRecordValue(const QString& root, const QString& folder, const QString& key, const QString& value)
{
    CRecordStore store(root);
    if (!store.Load(PathFileName(folder)))
        return false;
    store.Set(key, value);
    return SaveOrTell(store);
}

}  // namespace tessa
