// A record in a temporary archive, made current in a document, with self-naming
// language texts and test prints; shared by the run's and the dialog's tests.
#pragma once

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "SketchMaps.h"
#include "analysis/AnalysisRun.h"
#include "core/Language.h"
#include "core/Paths.h"
#include "core/RecordStore.h"
#include "core/TessaDoc.h"
#include "image/DibImage.h"

namespace tessa::test {

// Texts that name themselves, with the conversions the run's lines take.
inline void InstallNamingTexts()
{
    LangTextMap& t = TextTable();
    t.clear();
    t[1001] = "T1001";
    for (int id : {1008, 1009, 1010, 1014, 1015, 1016, 1017, 1018, 1019, 1020, 1021, 1022})
        t[id] = QStringLiteral("T%1 %i").arg(id);
    for (int id : {1011, 1012, 1013, 1023})
        t[id] = QStringLiteral("T%1 %f").arg(id);
    t[1024] = "T1024";
    t[2501] = "T2501";
    t[2520] = "T2520";
    t[5104] = "T5104";
    t[5105] = "T5105";
    t[5001] = "Text (*.txt)|*.txt||";
}

inline constexpr const char* kRecordId = "20240102030405";

class RecordFixture {
public:
    explicit RecordFixture(const QString& scan = QStringLiteral("LMUSB"))
    {
        SetDefaultArchiveRoot(dir.path());
        doc = std::make_unique<CTessaDoc>();
        doc->archiveRoot = dir.path();
        folder = JoinPath(dir.path(), QString::fromLatin1(kRecordId));
        QDir().mkpath(folder);
        doc->currentFolder = folder;
        doc->inversion = 0;
        doc->processImg = 0;
        values[QStringLiteral("ID")] = QString::fromLatin1(kRecordId);
        values[QStringLiteral("SCAN")] = scan;
        WriteDb();
        InstallNamingTexts();
    }
    ~RecordFixture()
    {
        doc.reset();
        SetDefaultArchiveRoot(QString());
        TextTable().clear();
    }

    void WriteDb() { WriteDbTxt(values, File("db.txt")); }
    QString File(const char* name) const { return JoinPath(folder, QString::fromLatin1(name)); }
    QByteArray Bytes(const QString& path) const
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    void Put(const QString& path, const QByteArray& bytes) const
    {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(bytes);
    }

    QTemporaryDir dir;
    std::unique_ptr<CTessaDoc> doc;
    QString folder;
    DbValues values;
};

// A 192 x 288 grey print: vertical stripes 8 pixels apart over a background that
// brightens from the top row down, so that no middle row is the darkest by itself.
inline void FillTestPrint(CDibImage& image)
{
    image.Create(192, 288, 8);
    for (int y = 0; y < 288; ++y)
        for (int x = 0; x < 192; ++x) {
            const double v = 70 + y / 4.0 + 60 * std::sin(2 * std::numbers::pi * x / 8);
            SetGrayPixel(image, x, y, static_cast<uint8_t>(std::lround(v)));
        }
}

// The encoder's form of a sketched, print-like ridge map: 0 ridge, 255 empty.
inline std::vector<uint8_t> SketchMap(sketch::Pattern pattern)
{
    const sketch::Sketch s = sketch::PrintLikeSkeleton(pattern, 6.0, 120);
    std::vector<uint8_t> map(s.skeleton.size());
    for (std::size_t i = 0; i < map.size(); ++i)
        map[i] = s.skeleton[i] ? 0 : 255;
    return map;
}

}  // namespace tessa::test
