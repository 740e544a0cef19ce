// Shared set-up of the scan tests: an archive with one record in a temporary folder,
// the document pointing at it, a scan source that serves prepared images, and
// generated prints as 8-bit images.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <deque>
#include <memory>

#include "core/Paths.h"
#include "core/RecordStore.h"
#include "core/RegString.h"
#include "core/TessaDoc.h"
#include "encode/RecognitionLibraries.h"
#include "image/DibImage.h"
#include "printgen/PrintGenerator.h"
#include "scan/ScanCycle.h"
#include "scan/ScanTimings.h"

namespace tessa::test {

inline constexpr const char* kRecordId = "20240305143012";

inline QString ProfileKey(const char* name)
{
    return QString::fromLatin1(kProfileGroup) + QLatin1Char('/') + QLatin1String(name);
}

// Runs the event loop until done() or ms pass; done()'s last answer.
inline bool WaitFor(const std::function<bool()>& done, int ms = 5000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

// The scan dialog's timers at 5 ms while it lives.
class ShortScanTimings {
public:
    ShortScanTimings() : m_saved(ScanDialogTimings())
    {
        ScanTimings& t = ScanDialogTimings();
        t.previewRedraw = t.listChange = t.nextFingerSelect = t.focusScan = t.nextFinger = t.sensorPoll = 5;
    }
    ~ShortScanTimings() { ScanDialogTimings() = m_saved; }

private:
    ScanTimings m_saved;
};

// Record values from plain texts.
inline DbValues Values(std::initializer_list<std::pair<const char*, const char*>> pairs)
{
    DbValues values;
    for (const auto& [key, value] : pairs)
        values[QString::fromLatin1(key)] = QString::fromLatin1(value);
    return values;
}

// Tests whose scans are scored: the recognition libraries of the program's folder stay
// loaded for the whole suite.
class WithRecognitionLibraries : public ::testing::Test {
protected:
    static void SetUpTestSuite() { libraries = new CRecognitionLibraries(); }
    static void TearDownTestSuite()
    {
        delete libraries;
        libraries = nullptr;
    }
    static inline CRecognitionLibraries* libraries = nullptr;
};

// A temporary archive root with the record kRecordId (holding `values`) made current.
class TempArchive {
public:
    explicit TempArchive(const DbValues& values = {})
    {
        ProgramSettings().clear();
        doc = std::make_unique<CTessaDoc>();
        doc->archiveRoot = dir.path();
        CRecordStore store(dir.path());
        store.NewRecord(QString::fromLatin1(kRecordId));
        for (const auto& [key, value] : values)
            store.Set(key, value);
        store.Save();
        doc->currentFolder = JoinPath(dir.path(), QString::fromLatin1(kRecordId));
    }
    ~TempArchive()
    {
        doc.reset();
        ProgramSettings().clear();
    }
    DbValues Stored() const
    {
        DbValues values;
        ReadDbTxt(values, JoinPath(doc->currentFolder, QStringLiteral("db.txt")));
        return values;
    }
    QString FingerPath(int finger) const { return doc->GetFingerImagePath(finger); }

    QTemporaryDir dir;
    std::unique_ptr<CTessaDoc> doc;
};

// 8-bit image of w x h whose pixel (x, y) is (x * 7 + y * 3 + seed) & 255.
inline CDibImage PatternImage(int w, int h, int seed)
{
    CDibImage image;
    image.Create(w, h, 8);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.Row(y)[x] = static_cast<uint8_t>((x * 7 + y * 3 + seed) & 255);
    return image;
}

// An image of w x h at bpp bits whose every pixel is `value` (grey for 8 bits; the
// colour 0xRRGGBB for 24 and 32).
inline CDibImage UniformImage(int w, int h, int bpp, uint32_t value)
{
    CDibImage image;
    image.Create(w, h, bpp);
    const uint8_t pixel[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), 255};
    const int bytes = bpp / 8;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            std::copy_n(pixel, bytes, image.Row(y) + x * bytes);
    return image;
}

// A generated print as an 8-bit image (top row first as the picture shows it).
inline CDibImage PrintImage(const printgen::PrintSpec& spec)
{
    const printgen::GeneratedPrint print = printgen::GeneratePrint(spec);
    CDibImage image;
    image.Create(print.width, print.height, 8);
    for (int y = 0; y < print.height; ++y)
        std::copy_n(print.pixels.data() + static_cast<size_t>(y) * print.width, print.width, image.Row(y));
    return image;
}

inline CDibImage PrintImage(printgen::PrintClass cls, uint32_t seed)
{
    printgen::PrintSpec spec;
    spec.cls = cls;
    spec.seed = seed;
    return PrintImage(spec);
}

// Serves the queued images one per capture; an empty entry is a capture that fails.
class FakeScanSource : public IScanSource {
public:
    void Add(CDibImage image) { queue.push_back(std::move(image)); }
    void AddFailure() { queue.emplace_back(); }
    bool Capture(CDibImage& target) override
    {
        target.Destroy();
        ++captures;
        if (queue.empty())
            return false;
        CDibImage next = std::move(queue.front());
        queue.pop_front();
        if (next.IsNull())
            return false;
        CopyImage(next, target);
        return true;
    }
    std::deque<CDibImage> queue;
    int captures = 0;
};

inline QByteArray FileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The pixel memory of an image as bytes, to compare with what a BMP file holds.
inline QByteArray PixelBytes(const CDibImage& image)
{
    return QByteArray(reinterpret_cast<const char*>(image.PixelMemory()), static_cast<qsizetype>(image.PixelBytes()));
}

}  // namespace tessa::test
