// Shared set-up of the card tests: an archive in a temporary folder, a document on it,
// the English texts, and fixture records written as the program's other parts write
// them.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSettings>
#include <QString>
#include <QTemporaryDir>

#include <memory>

#include "card/CardRecord.h"
#include "core/AppFlags.h"
#include "core/Language.h"
#include "core/Paths.h"
#include "core/RecordStore.h"
#include "core/TessaDoc.h"
#include "core/TextFile.h"
#include "image/DibImage.h"
#include "printgen/PrintGenerator.h"
#include "TestFiles.h"

namespace tessa::test {

// The English language file of the build.
inline void LoadEnglish()
{
    TextTable().clear();
    QFile file(QStringLiteral(TESSA_LANG_DIR "/English.lng"));
    if (file.open(QIODevice::ReadOnly))
        ReadLanguageTexts(file, TextTable());
}

// "Health.txt" as the health measurement writes it: twenty estimates, "Total:", the
// pulse and the health value (without a line end).
inline QByteArray HealthFile()
{
    QByteArray text;
    for (int i = 0; i < 10; ++i)
        text += "Pulse A" + QByteArray::number(i) + "=71.20\r\nPulse S" + QByteArray::number(i) + "=70.80\r\n";
    return text + "Total:\r\nPulse=71.00\r\nHealth=85.0%";
}

// "Analyse.txt" as the analysis writes it: the head of the report, the finger blocks,
// then "---" and the summary with the rules that fired.
inline QByteArray AnalyseFile()
{
    return "Analysis of the ten prints\r\n"
           "Left hemisphere: 52.4%\r\n"
           "Right hemisphere: 47.6%\r\n"
           "Extraversion: 55%\r\n"
           "Inversion\r\n"
           "Processing\r\n"
           "\r\n"
           "Finger 1: LL+\r\n"
           "---\r\n"
           "Pattern types\r\n"
           "Left hand:\r\n"
           "LL+ LR WR A C\r\n"
           "Right hand:\r\n"
           "LR WL WR A LL\r\n"
           "Mean ridge spacing: 0.43 mm\r\n"
           "\r\n"
           "Rules:\r\n"
           "   At least one arch\r\n"
           "---\r\n"
           "   End\r\n";
}

// The result keys of an analysis.
inline DbValues ResultKeys()
{
    DbValues v;
    const char* types[10] = {"LL+", "LR", "WR", "A", "C", "LR", "WL", "WR", "A", "LL"};
    for (int i = 0; i < 10; ++i)
        v[QStringLiteral("FP%1").arg(i)] = QString::fromLatin1(types[i]);
    v[QStringLiteral("Extraversion")] = QStringLiteral("55%");
    v[QStringLiteral("Leadership")] = QStringLiteral("48%");
    v[QStringLiteral("Left_Hemisphere")] = QStringLiteral("52.380952%");
    v[QStringLiteral("Right_Hemisphere")] = QStringLiteral("47.619048%");
    v[QStringLiteral("MultiplyIntellegence")] = QStringLiteral("Interpersonal");
    const double a[9] = {73.5, 100.0, 12.0, 0.0, 55.0, 88.8, 31.0, 64.2, 5.5};
    const double vv[9] = {12.0, 100.0, 4.5, 30.0, 55.0, 8.0, 61.0, 20.0, 90.0};
    for (int j = 0; j < 9; ++j) {
        v[QStringLiteral("MultiplyIntellegenceA%1").arg(j + 1)] = QString::number(a[j], 'f', 1) + QLatin1Char('%');
        v[QStringLiteral("MultiplyIntellegenceV%1").arg(j + 1)] = QString::number(vv[j], 'f', 1) + QLatin1Char('%');
    }
    return v;
}

// A 32-bit picture of the given size: a face (a round head) or a two-axis chart.
inline bool WriteFacePng(const QString& path, int width = 800, int height = 960)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setPen(QPen(Qt::black, 8));
    p.setBrush(QColor(255, 220, 120));
    p.drawEllipse(QRect(width / 8, height / 8, width * 3 / 4, height * 3 / 4));
    p.drawArc(QRect(width / 3, height / 2, width / 3, height / 6), 200 * 16, 140 * 16);
    p.end();
    return image.save(path, "PNG");
}

inline bool WriteChartPng(const QString& path)
{
    QImage image(320, 240, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setPen(QPen(Qt::black, 2));
    p.drawLine(160, 10, 160, 230);
    p.drawLine(10, 120, 310, 120);
    p.setPen(QPen(Qt::red, 4));
    p.drawLine(160, 120, 250, 60);
    p.end();
    return image.save(path, "PNG");
}

// A generated print as an 8-bit BMP of the scanner's normalised size.
inline bool WritePrintBmp(const QString& path, printgen::PrintClass cls, uint32_t seed)
{
    printgen::PrintSpec spec;
    spec.cls = cls;
    spec.seed = seed;
    const printgen::GeneratedPrint print = printgen::GeneratePrint(spec);
    CDibImage image;
    if (!image.Create(print.width, print.height, 8))
        return false;
    for (int y = 0; y < print.height; ++y)
        for (int x = 0; x < print.width; ++x)
            image.Row(y)[x] = print.pixels[static_cast<size_t>(y) * print.width + x];
    return image.Save(path);
}

// A ridge-map picture: white with black ridges every few rows.
inline bool WriteMapBmp(const QString& path, int seed)
{
    CDibImage image;
    if (!image.Create(128, 192, 8))
        return false;
    for (int y = 0; y < 192; ++y)
        for (int x = 0; x < 128; ++x)
            image.Row(y)[x] = ((x + y + seed) / 3 + (x * y) / 200) % 6 == 0 ? 0 : 255;
    return image.Save(path);
}

class CardFixture {
public:
    CardFixture()
    {
        QSettings(QStringLiteral("Voran"), QStringLiteral("Tessivo")).clear();
        SetProgramFolder(program.path());
        SetDefaultArchiveRoot(JoinPath(archive.path(), QStringLiteral("Tessivo")));
        SetAppClosing(false);
        ResetCardSaveWarnings();
        LoadEnglish();
        doc = std::make_unique<CTessaDoc>();
        root = doc->archiveRoot;
        QDir().mkpath(root);
    }
    ~CardFixture()
    {
        doc.reset();
        TextTable().clear();
        SetProgramFolder(QString());
        SetDefaultArchiveRoot(QString());
        QSettings(QStringLiteral("Voran"), QStringLiteral("Tessivo")).clear();
    }

    // A record folder root/id with these keys (plus ID, NAME, DATE); returns its path.
    QString MakeRecord(const QString& id, DbValues values = {})
    {
        const QString folder = JoinPath(root, id);
        QDir().mkpath(folder);
        values.emplace(QStringLiteral("ID"), id);
        values.emplace(QStringLiteral("NAME"), QStringLiteral("Anna Beispiel"));
        values.emplace(QStringLiteral("DATE"), id);
        values.emplace(QStringLiteral("BD"), QStringLiteral("19800521000000"));
        WriteDbTxt(values, JoinPath(folder, QStringLiteral("db.txt")));
        return folder;
    }
    QString File(const QString& folder, const char* name) const { return JoinPath(folder, QLatin1String(name)); }
    DbValues ReadKeys(const QString& folder) const
    {
        DbValues values;
        ReadDbTxt(values, JoinPath(folder, QStringLiteral("db.txt")));
        return values;
    }
    // A whole record: ten prints, ten maps, result keys, report files and pictures.
    QString MakeFullRecord(const QString& id)
    {
        DbValues keys = ResultKeys();
        keys[QStringLiteral("SCAN")] = QStringLiteral("LMUSB");
        keys[QStringLiteral("Inversion")] = QStringLiteral("0");
        keys[QStringLiteral("ProcessImg")] = QStringLiteral("1");
        const QString folder = MakeRecord(id, keys);
        const printgen::PrintClass classes[5] = {printgen::PrintClass::LeftLoop, printgen::PrintClass::RightLoop,
                                                  printgen::PrintClass::Whorl, printgen::PrintClass::Arch,
                                                  printgen::PrintClass::DoubleLoop};
        for (int i = 0; i < 10; ++i) {
            const QString name = QStringLiteral("%1%2").arg(i % 5 + 1).arg(i < 5 ? "l" : "r");
            WritePrintBmp(JoinPath(folder, name + QStringLiteral(".bmp")), classes[i % 5], 11 + i);
            WriteMapBmp(JoinPath(folder, QStringLiteral("%1s%2.bmp").arg(i % 5 + 1).arg(i < 5 ? "l" : "r")), i);
        }
        WriteBytes(File(folder, "Health.txt"), HealthFile());
        WriteBytes(File(folder, "Analyse.txt"), AnalyseFile());
        WriteBytes(File(folder, "testAr.txt"), "x: 0.500000\r\ny: -0.250000\r\nz: 0.200000\r\n");
        WriteFacePng(File(folder, "face.png"));
        WriteChartPng(File(folder, "imgA.png"));
        return folder;
    }

    QTemporaryDir program;
    QTemporaryDir archive;
    std::unique_ptr<CTessaDoc> doc;
    QString root;
};

// Where tests save what a person should look at; empty when not asked for.
inline QString GrabDir()
{
    return qEnvironmentVariable("TESSA_GRAB_DIR");
}

}  // namespace tessa::test
