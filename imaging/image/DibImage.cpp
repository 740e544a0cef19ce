#include "image/DibImage.h"

#include "core/AtomicFile.h"

#include "bmp_rle.h"
#include "image/PictureGuard.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace {

uint8_t MaxComponent(uint8_t a, uint8_t b, uint8_t c) { return std::max({a, b, c}); }

// Palette index nearest to grey v (the first of equally near ones).
uint8_t NearestGreyIndex(const RgbQuad* table, uint8_t v)
{
    const RgbQuad& own = table[v];
    if (own.rgbRed == v && own.rgbGreen == v && own.rgbBlue == v)
        return v;
    int best = 0;
    int bestDistance = INT_MAX;
    for (int i = 0; i < 256; ++i) {
        const int dr = table[i].rgbRed - v, dg = table[i].rgbGreen - v, db = table[i].rgbBlue - v;
        const int distance = dr * dr + dg * dg + db * db;
        if (distance < bestDistance) {
            bestDistance = distance;
            best = i;
        }
    }
    return static_cast<uint8_t>(best);
}

bool IsInside(const CDibImage& image, int x, int y)
{
    return !image.IsNull() && x >= 0 && y >= 0 && x < image.GetWidth() && y < image.GetHeight();
}

int64_t StrideOf(int width, int bitsPerPixel) { return (int64_t(width) * bitsPerPixel + 31) / 32 * 4; }

// Whether Create can make a width x height bitmap of bitsPerPixel: one block of at most
// kMaxBlockBytes. Compared by division: stride x height overflows 64 bits for the
// largest sides.
bool FitsOneBlock(int width, int height, int bitsPerPixel)
{
    return width > 0 && height > 0
        && StrideOf(width, bitsPerPixel) <= int64_t(image_memory::kMaxBlockBytes) / height;
}

// The depth a picture of `format` takes here (see CDibImage::Load).
int DibBitsFor(QImage::Format format, bool alpha)
{
    switch (format) {
    case QImage::Format_Indexed8:
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB:
    case QImage::Format_Grayscale8:
    case QImage::Format_Grayscale16:
        return 8;
    default:
        return alpha ? 32 : 24;
    }
}

// An RLE8 or RLE4 bitmap as an 8-bit image with its palette indices and colour table
// (filled up to 256 with black, as for other palette pictures).
bool LoadRle(const QByteArray& file, const bmp_check::RleLayout& layout, CDibImage& image)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(file.constData());
    const size_t size = static_cast<size_t>(file.size());
    const uint8_t* palette = bmp_check::RlePalette(bytes, size, layout);
    if (!palette || !image.Create(layout.width, layout.height, 8))
        return false;
    std::array<RgbQuad, 256> table{};
    for (int i = 0; i < layout.paletteCount; ++i, palette += 4)
        table[i] = RgbQuad{palette[0], palette[1], palette[2], 0};
    image.SetColorTable(table.data(), 256);
    uint8_t* first = layout.topDown ? image.Row(0) : image.Row(image.GetHeight() - 1);
    const std::ptrdiff_t step = layout.topDown ? -std::ptrdiff_t(image.Stride()) : image.Stride();
    if (!bmp_check::DecodeRle(bytes, size, layout, first, step)) {
        image.Destroy();
        return false;
    }
    return true;
}

// CDibImage::Load, which may run out of memory.
bool LoadPicture(const QString& path, CDibImage& image)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // A bitmap cut short would load with its missing rows as the memory happened to be:
    // it is refused like a file that cannot be read.
    const QByteArray head = file.peek(kBmpHeadBytes);
    const auto* start = reinterpret_cast<const uint8_t*>(head.constData());
    const auto fileSize = static_cast<uint64_t>(file.size());
    if (!BmpFileIsWhole({start, static_cast<size_t>(head.size())}, fileSize))
        return false;
    // Run-length coded bitmaps are read here, so that the pixels their codes skip are
    // defined (palette entry 0) and a stream cut short is refused.
    bmp_check::RleLayout rle;
    switch (bmp_check::ReadRleLayout(start, static_cast<size_t>(head.size()), fileSize, rle)) {
    case bmp_check::RleKind::Broken:
        return false;
    case bmp_check::RleKind::Rle: {
        // Decoded from memory: a file larger than the largest picture is not held.
        if (file.size() > picture_guard::kMaxHeldFileBytes)
            return false;
        const QByteArray bytes = file.readAll();
        return bytes.size() == file.size() && LoadRle(bytes, rle, image);
    }
    case bmp_check::RleKind::NotRle:
        break;
    }
    // Kinds the reader would fill in part from unset memory are judged on the parts that
    // matter; the reader then reads the file itself, or the bytes kept of it.
    QBuffer held;
    QIODevice* device = &file;
    QByteArray bytes;
    switch (picture_guard::Judge(file, head, bytes)) {
    case picture_guard::Verdict::Refuse:
        return false;
    case picture_guard::Verdict::ReadHeld:
        held.setData(bytes);
        held.open(QIODevice::ReadOnly);
        device = &held;
        break;
    case picture_guard::Verdict::ReadFile:
        if (!file.seek(0))
            return false;
        break;
    }
    // By content, whatever the file's name says: a picture saved under another suffix
    // loads as what it is.
    QImageReader reader(device);
    reader.setDecideFormatFromContent(true);
    // A picture too large to be held here is refused before it is decoded.
    const QSize size = reader.size();
    const QImage::Format format = reader.imageFormat();
    if (size.isValid() && format != QImage::Format_Invalid
        && !FitsOneBlock(size.width(), size.height(),
                         DibBitsFor(format, QImage::toPixelFormat(format).alphaUsage() == QPixelFormat::UsesAlpha)))
        return false;
    QImage decoded;
    if (!reader.read(&decoded))
        return false;
    return image.FromQImage(decoded);
}

} // namespace

CDibImage::CDibImage(CDibImage&& other) noexcept { *this = std::move(other); }

CDibImage& CDibImage::operator=(CDibImage&& other) noexcept
{
    if (this != &other) {
        m_bits = std::move(other.m_bits);
        m_width = std::exchange(other.m_width, 0);
        m_height = std::exchange(other.m_height, 0);
        m_bpp = std::exchange(other.m_bpp, 0);
        m_stride = std::exchange(other.m_stride, 0);
        m_alpha = std::exchange(other.m_alpha, false);
        m_table = other.m_table;
    }
    return *this;
}

bool CDibImage::Create(int width, int height, int bitsPerPixel)
{
    Destroy();
    if (width <= 0 || height <= 0 || (bitsPerPixel != 8 && bitsPerPixel != 24 && bitsPerPixel != 32))
        return false;
    if (!FitsOneBlock(width, height, bitsPerPixel))
        return false;
    const int64_t stride = StrideOf(width, bitsPerPixel);
    if (!m_bits.Resize(static_cast<int>(stride * height), true, 0))
        return false;
    m_width = width;
    m_height = height;
    m_bpp = bitsPerPixel;
    m_stride = static_cast<int>(stride);
    if (bitsPerPixel == 8)
        InitGreyPalette(m_table.data());
    return true;
}

void CDibImage::Destroy()
{
    m_bits.Free();
    m_width = m_height = m_bpp = m_stride = 0;
    m_alpha = false;
    m_table = {};
}

uint8_t* CDibImage::Row(int y)
{
    return const_cast<uint8_t*>(std::as_const(*this).Row(y));
}

const uint8_t* CDibImage::Row(int y) const
{
    if (IsNull() || y < 0 || y >= m_height)
        return nullptr;
    return m_bits.data + static_cast<size_t>(m_height - 1 - y) * m_stride;
}

void CDibImage::SetColorTable(const RgbQuad* entries, int count, int first)
{
    if (m_bpp != 8 || !entries)
        return;
    for (int i = 0; i < count; ++i)
        if (first + i >= 0 && first + i < 256)
            m_table[first + i] = entries[i];
}

bool CDibImage::Load(const QString& path)
{
    Destroy();
    // Memory that cannot be had for a picture is a file that cannot be read here.
    try {
        if (LoadPicture(path, *this))
            return true;
    } catch (const std::bad_alloc&) {
    }
    Destroy();
    return false;
}

bool CDibImage::FromQImage(const QImage& image)
{
    Destroy();
    if (image.isNull())
        return false;
    const int w = image.width(), h = image.height();
    const int bpp = DibBitsFor(image.format(), image.hasAlphaChannel());
    QImage src;
    switch (image.format()) {
    case QImage::Format_Indexed8:
        src = image;
        break;
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB:
        src = image.convertToFormat(QImage::Format_Indexed8); // keeps the two colours
        break;
    case QImage::Format_Grayscale8:
    case QImage::Format_Grayscale16:
        src = image.convertToFormat(QImage::Format_Grayscale8);
        break;
    default:
        src = image.convertToFormat(bpp == 32 ? QImage::Format_ARGB32 : QImage::Format_BGR888);
        break;
    }
    if (src.isNull() || !Create(w, h, bpp))
        return false;
    if (src.format() == QImage::Format_Indexed8) {
        const QList<QRgb> colours = src.colorTable();
        m_table = {};
        for (int i = 0; i < std::min<int>(256, colours.size()); ++i)
            m_table[i] = RgbQuad{static_cast<uint8_t>(qBlue(colours[i])), static_cast<uint8_t>(qGreen(colours[i])),
                                 static_cast<uint8_t>(qRed(colours[i])), 0};
    }
    m_alpha = bpp == 32;
    const size_t rowBytes = static_cast<size_t>(w) * bpp / 8;
    for (int y = 0; y < h; ++y)
        std::memcpy(Row(y), src.constScanLine(y), rowBytes);
    return true;
}

QImage CDibImage::ToQImage() const
{
    if (IsNull())
        return {};
    QImage::Format format = QImage::Format_Indexed8;
    if (m_bpp == 24)
        format = QImage::Format_BGR888;
    else if (m_bpp == 32)
        format = m_alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32;
    QImage out(m_width, m_height, format);
    if (out.isNull())
        return {};
    if (m_bpp == 8) {
        QList<QRgb> colours(256);
        for (int i = 0; i < 256; ++i)
            colours[i] = qRgb(m_table[i].rgbRed, m_table[i].rgbGreen, m_table[i].rgbBlue);
        out.setColorTable(colours);
    }
    const size_t rowBytes = static_cast<size_t>(m_width) * m_bpp / 8;
    for (int y = 0; y < m_height; ++y) {
        uint8_t* line = out.scanLine(y);
        std::memcpy(line, Row(y), rowBytes);
        if (format == QImage::Format_RGB32) // RGB32 wants an opaque fourth byte
            for (int x = 0; x < m_width; ++x)
                line[4 * x + 3] = 0xff;
    }
    return out;
}

bool CDibImage::Save(const QString& path, QString* reason) const
{
    if (IsNull()) {
        if (reason)
            *reason = QStringLiteral("There is no image to write.");
        return false;
    }
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("bmp")) {
        BitmapInfoHeader header;
        header.biWidth = m_width;
        header.biHeight = m_height;
        header.biBitCount = static_cast<uint16_t>(m_bpp);
        header.biSizeImage = static_cast<uint32_t>(PixelBytes());
        uint8_t headerAndTable[sizeof(BitmapInfoHeader) + 256 * sizeof(RgbQuad)];
        std::memcpy(headerAndTable, &header, sizeof header);
        size_t headerBytes = sizeof header;
        if (m_bpp == 8) {
            std::memcpy(headerAndTable + headerBytes, m_table.data(), 256 * sizeof(RgbQuad));
            headerBytes += 256 * sizeof(RgbQuad);
        }
        return WriteBmpFile(path, {headerAndTable, headerBytes}, {m_bits.data, PixelBytes()}, reason);
    }
    QImage image = ToQImage();
    const QByteArray format = suffix == QLatin1String("png") ? QByteArray("PNG") : suffix.toLatin1();
    if (m_bpp == 32)
        image = image.convertToFormat(QImage::Format_ARGB32);
    return tessa::WriteFileWhole(path, [&](QIODevice& file) { return image.save(&file, format.constData()); },
                                 reason);
}

void SetImageReaderLimit()
{
    // The reader counts at least 32 bits a pixel; the largest picture held here is an
    // 8-bit one of kMaxBlockBytes.
    constexpr uint64_t kMb = 1024 * 1024;
    constexpr uint64_t kReaderBytes = uint64_t(image_memory::kMaxBlockBytes) * 4;
    QImageReader::setAllocationLimit(static_cast<int>((kReaderBytes + kMb - 1) / kMb));
}

uint8_t* GetImageBits(CDibImage& image) { return image.PixelMemory(); }

const uint8_t* GetImageBits(const CDibImage& image) { return image.PixelMemory(); }

uint8_t* EnsureImage(CDibImage& image, int width, int height, int bitsPerPixel)
{
    if (!image.IsNull()
        && (image.GetWidth() != width || image.GetHeight() != height || image.GetBPP() != bitsPerPixel))
        image.Destroy();
    if (width == 0 || height == 0 || bitsPerPixel == 0)
        return nullptr;
    if (image.IsNull() && !image.Create(width, height, bitsPerPixel))
        return nullptr;
    return GetImageBits(image);
}

uint8_t* CopyImage(const CDibImage& src, CDibImage& dst)
{
    if (&src == &dst)
        return GetImageBits(dst);
    if (src.IsNull()) {
        dst.Destroy();
        return nullptr;
    }
    uint8_t* bits = EnsureImage(dst, src.GetWidth(), src.GetHeight(), src.GetBPP());
    if (!bits)
        return nullptr;
    CopyAligned(bits, GetImageBits(src), static_cast<uint32_t>(src.PixelBytes()));
    return bits;
}

void SetGrayPixel(CDibImage& image, int x, int y, uint8_t value)
{
    if (!IsInside(image, x, y))
        return;
    uint8_t* row = image.Row(y);
    switch (image.GetBPP()) {
    case 8:
        row[x] = NearestGreyIndex(image.ColorTable(), value);
        break;
    case 24:
        std::memset(row + 3 * x, value, 3);
        break;
    default:
        std::memset(row + 4 * x, value, 3); // alpha stays
        break;
    }
}

uint8_t GetGrayPixel(const CDibImage& image, int x, int y)
{
    if (!IsInside(image, x, y))
        return 0;
    const uint8_t* row = image.Row(y);
    if (image.GetBPP() == 8) {
        const RgbQuad& c = image.ColorTable()[row[x]];
        return MaxComponent(c.rgbRed, c.rgbGreen, c.rgbBlue);
    }
    const uint8_t* p = row + x * (image.GetBPP() / 8);
    return MaxComponent(p[0], p[1], p[2]);
}

CGrayReader::CGrayReader(const CDibImage& image)
{
    if (image.IsNull())
        return;
    m_top = image.Row(0);
    m_stride = image.Stride();
    m_width = image.GetWidth();
    m_height = image.GetHeight();
    m_bytes = image.GetBPP() / 8;
    if (const RgbQuad* table = image.ColorTable())
        for (int i = 0; i < 256; ++i)
            m_levels[i] = MaxComponent(table[i].rgbRed, table[i].rgbGreen, table[i].rgbBlue);
}
