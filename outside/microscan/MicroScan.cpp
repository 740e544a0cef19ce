// Our stand-in of the outside scanner library "MicroScanDLL": it shows the BMP and PNG
// files of a folder as its scanner's frames, 8-bit grey at each file's own size, the
// next file (by name) every second, starting over after the last.
//
// The folder is the setting "MicroScanFolder" (read at each start); without it, the
// folder "samples" beside the library, which the build fills with generated prints.
// The environment variable TESSA_MICROSCAN_PERIOD_MS shortens the period for tests.
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QSettings>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "bmp_file_check.h"
#include "bmp_rle.h"
#include "library_loader.h"
#include "microscan_abi.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPeriodMs = 1000;
constexpr int kMaxSide = 4096;

struct Frame {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;  // rows without gaps, the picture's bottom row first
};

struct Device {
    QStringList files;
    Frame frame;
    Clock::time_point started;
    int periodMs = kPeriodMs;
    long long shownStep = 0;
};

std::mutex g_lock;
std::map<int, std::unique_ptr<Device>> g_devices;
int g_nextHandle = 1;

QString FrameFolder()
{
    const QSettings settings(QStringLiteral("Voran"), QStringLiteral("Tessivo"));
    const QString folder = settings.value(QStringLiteral("MicroScanFolder")).toString();
    if (!folder.isEmpty())
        return folder;
    return QString::fromStdString(tessa::ModuleFolderOf(reinterpret_cast<const void*>(&FrameFolder)))
           + QStringLiteral("samples");
}

// The BMP and PNG files of the folder, by name ignoring case (ties by the exact name).
QStringList FrameFiles(const QString& folder)
{
    QStringList files;
    const QDir dir(folder);
    for (const QFileInfo& info : dir.entryInfoList(QDir::Files | QDir::Readable)) {
        const QString suffix = info.suffix().toLower();
        if (suffix == QLatin1String("bmp") || suffix == QLatin1String("png"))
            files.append(info.absoluteFilePath());
    }
    std::sort(files.begin(), files.end(), [](const QString& a, const QString& b) {
        const int c = QFileInfo(a).fileName().compare(QFileInfo(b).fileName(), Qt::CaseInsensitive);
        return c != 0 ? c < 0 : QFileInfo(a).fileName() < QFileInfo(b).fileName();
    });
    return files;
}

// An RLE bitmap as a palette picture; null when its codes are cut short.
QImage RleImage(const QByteArray& file, const bmp_check::RleLayout& layout)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(file.constData());
    const auto size = static_cast<size_t>(file.size());
    const uint8_t* palette = bmp_check::RlePalette(bytes, size, layout);
    QImage image(layout.width, layout.height, QImage::Format_Indexed8);
    if (image.isNull() || !palette)
        return {};
    QList<QRgb> colours(256, qRgb(0, 0, 0));
    for (int i = 0; i < layout.paletteCount; ++i, palette += 4)
        colours[i] = qRgb(palette[2], palette[1], palette[0]);
    image.setColorTable(colours);
    uint8_t* first = image.scanLine(layout.topDown ? 0 : layout.height - 1);
    const auto step = static_cast<std::ptrdiff_t>(layout.topDown ? image.bytesPerLine() : -image.bytesPerLine());
    return bmp_check::DecodeRle(bytes, size, layout, first, step) ? image : QImage();
}

bool LoadFrame(const QString& path, Frame& frame)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // A bitmap cut short would decode with its missing rows as the memory happened to be.
    const QByteArray head = file.peek(bmp_check::kBmpHeadBytes);
    if (!bmp_check::BmpFileIsWhole(reinterpret_cast<const uint8_t*>(head.constData()),
                                   static_cast<size_t>(head.size()), static_cast<uint64_t>(file.size())))
        return false;
    // Run-length coded bitmaps are read as the program's loader reads them: pixels the
    // codes skip are palette entry 0, and codes cut short are refused.
    QImage image;
    bmp_check::RleLayout rle;
    switch (bmp_check::ReadRleLayout(reinterpret_cast<const uint8_t*>(head.constData()),
                                     static_cast<size_t>(head.size()), static_cast<uint64_t>(file.size()), rle)) {
    case bmp_check::RleKind::Broken:
        return false;
    case bmp_check::RleKind::Rle:
        if (rle.width > kMaxSide || rle.height > kMaxSide)
            return false;
        image = RleImage(file.readAll(), rle);
        break;
    case bmp_check::RleKind::NotRle:
        image = QImageReader(&file).read();
        break;
    }
    if (image.isNull() || image.width() > kMaxSide || image.height() > kMaxSide)
        return false;
    image = image.convertToFormat(QImage::Format_Grayscale8);
    if (image.isNull())
        return false;
    Frame loaded;
    loaded.width = image.width();
    loaded.height = image.height();
    loaded.pixels.resize(static_cast<size_t>(loaded.width) * loaded.height);
    for (int y = 0; y < loaded.height; ++y)
        std::memcpy(loaded.pixels.data() + static_cast<size_t>(loaded.height - 1 - y) * loaded.width,
                    image.constScanLine(y), loaded.width);
    frame = std::move(loaded);
    return true;
}

// Shows the file of `step`, or the next one that loads; false when none does.
bool ShowStep(Device& device, long long step)
{
    const int count = static_cast<int>(device.files.size());
    for (int i = 0; i < count; ++i)
        if (LoadFrame(device.files[static_cast<int>((step + i) % count)], device.frame))
            return true;
    return false;
}

void Advance(Device& device)
{
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - device.started).count();
    const long long step = elapsed / device.periodMs;
    if (step != device.shownStep) {
        device.shownStep = step;
        ShowStep(device, step);  // on failure the last frame stays
    }
}

int PeriodMs()
{
    const char* text = std::getenv("TESSA_MICROSCAN_PERIOD_MS");
    const int value = text ? std::atoi(text) : 0;
    return value > 0 ? value : kPeriodMs;
}

}  // namespace

extern "C" {

TESSA_EXPORT int mssdll_Start(void)
{
    auto device = std::make_unique<Device>();
    device->files = FrameFiles(FrameFolder());
    device->periodMs = PeriodMs();
    if (!ShowStep(*device, 0))
        return 0;
    device->started = Clock::now();
    std::lock_guard<std::mutex> guard(g_lock);
    const int handle = g_nextHandle++;
    if (g_nextHandle <= 0)
        g_nextHandle = 1;
    g_devices[handle] = std::move(device);
    return handle;
}

TESSA_EXPORT int64_t mssdll_GetImage(int handle, uint8_t* buffer, int* width, int* height)
{
    std::lock_guard<std::mutex> guard(g_lock);
    const auto it = g_devices.find(handle);
    if (it == g_devices.end() || !width || !height)
        return MICROSCAN_FAILED;
    Device& device = *it->second;
    Advance(device);
    const Frame& frame = device.frame;
    if (buffer) {
        if (frame.width > *width || frame.height > *height)
            return MICROSCAN_FAILED;
        std::memcpy(buffer, frame.pixels.data(), frame.pixels.size());
    }
    *width = frame.width;
    *height = frame.height;
    return static_cast<int64_t>(frame.width) * frame.height;
}

TESSA_EXPORT void mssdll_Stop(int handle)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_devices.erase(handle);
}

}  // extern "C"
