/*
 * Writes one archive record of ten generated prints. A CRecordStore opens the record and its
 * "db.txt" fields are saved first. Then each finger is generated from its class in
 * RecordFingerClasses and seed + finger, copied into an 8-bit CDibImage and saved as a bitmap in
 * the record's folder. The first failure stops the run and fills `error`.
 */
#include "printgen/GeneratedRecord.h"

#include <QDir>
#include <QString>

#include "core/CNumber.h"
#include "core/Paths.h"
#include "core/RecordStore.h"
#include "image/DibImage.h"

namespace tessa::printgen {

// Indices 0 to 4 become files "1l" to "5l" and 5 to 9 become "1r" to "5r", so the same index picks
// the class and the file name.
const std::array<PrintClass, 10>& RecordFingerClasses()
{
    static const std::array<PrintClass, 10> classes = {
        PrintClass::Whorl,    PrintClass::LeftLoop,  PrintClass::Arch,  PrintClass::RightLoop, PrintClass::LeftLoop,
        PrintClass::RightLoop, PrintClass::Whorl,    PrintClass::LeftLoop, PrintClass::Arch,   PrintClass::RightLoop,
    };
    return classes;
}

bool WriteGeneratedRecord(const std::string& archive, uint32_t seed, GeneratedRecord& record, std::string& error)
{
    const QString root = QString::fromStdString(archive);
    if (!QDir().mkpath(root)) {
        error = "cannot make the archive folder " + archive;
        return false;
    }
    CRecordStore store(root);
    const QString id = store.NewRecord();
    // DATE takes the record ID's own text. If Save lands on a different ID, DATE is reset to that
    // ID and the record is saved a second time.
    store.Set(QStringLiteral("DATE"), id);
    store.Set(QStringLiteral("NAME"), FormatC("Generated %u", seed));
    store.Set(QStringLiteral("SCAN"), QStringLiteral("LMUSB"));
    // Save moves the record to the next free second when the folder appeared meanwhile;
    // its date follows it.
    bool saved = store.Save();
    if (saved && store.Get(QStringLiteral("ID")) != id) {
        store.Set(QStringLiteral("DATE"), store.Get(QStringLiteral("ID")));
        saved = store.Save();
    }
    if (!saved) {
        error = "cannot write the record's db.txt under " + archive;
        return false;
    }
    record.id = store.Get(QStringLiteral("ID")).toStdString();
    const QString folder = store.RecordPath(QString::fromStdString(record.id));
    record.folder = folder.toStdString();

    for (int finger = 0; finger < 10; ++finger) {
        PrintSpec spec;
        spec.cls = RecordFingerClasses()[finger];
        // The addition wraps in uint32_t, so a seed near its maximum gives fingers with seeds 0,
        // 1, ...
        spec.seed = seed + static_cast<uint32_t>(finger);
        const GeneratedPrint print = GeneratePrint(spec);
        CDibImage image;
        if (print.pixels.empty() || !image.Create(print.width, print.height, 8)) {
            // If a later finger fails, db.txt and the bitmaps already written stay in the folder.
            error = "no print for finger " + std::to_string(finger);
            return false;
        }
        for (int y = 0; y < print.height; ++y)
            std::copy_n(print.pixels.data() + static_cast<size_t>(y) * print.width, print.width, image.Row(y));
        // For example, finger 0 is written as "1l.bmp" and finger 7 as "3r.bmp".
        const QString name = FormatC("%i%s.bmp", finger % 5 + 1, finger < 5 ? "l" : "r");
        if (!image.Save(JoinPath(folder, name))) {
            error = "cannot write " + JoinPath(folder, name).toStdString();
            return false;
        }
    }
    return true;
}

}  // namespace tessa::printgen
