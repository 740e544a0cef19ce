#include "image/PictureGuard.h"

#include "bmp_file_check.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace picture_guard {
namespace {

constexpr char kPngSignature[] = "\x89PNG\r\n\x1a\n";
constexpr int kPngSignatureSize = 8;
constexpr int kIconDirectorySize = 6;
constexpr int kIconEntrySize = 16;

uint8_t Byte(const QByteArray& bytes, qsizetype at) { return static_cast<uint8_t>(bytes[at]); }

// 0 past the end of `bytes`.
uint32_t Le(const QByteArray& bytes, qsizetype at, int count)
{
    if (at < 0 || bytes.size() - at < count)
        return 0;
    return bmp_check::ReadLe(reinterpret_cast<const uint8_t*>(bytes.constData()), std::size_t(at), count);
}

void PutLe(QByteArray& bytes, qsizetype at, int count, uint32_t value)
{
    for (int i = 0; i < count; ++i, value >>= 8)
        bytes[at + i] = char(value & 0xff);
}

uint32_t Be32(const QByteArray& bytes, qsizetype at)
{
    return uint32_t(Byte(bytes, at)) << 24 | uint32_t(Byte(bytes, at + 1)) << 16 | uint32_t(Byte(bytes, at + 2)) << 8
           | Byte(bytes, at + 3);
}

// Bytes [at, at + count) of `file`, fewer where it ends.
QByteArray ReadAt(QIODevice& file, qint64 at, qint64 count)
{
    if (at < 0 || at > file.size() || !file.seek(at))
        return {};
    return file.read(count);
}

bool IsGif(const QByteArray& bytes) { return bytes.startsWith("GIF87a") || bytes.startsWith("GIF89a"); }

// The directory of an icon or cursor file: reserved 0, type 1 (icon) or 2 (cursor), at
// least one entry.
bool IsIcon(const QByteArray& bytes)
{
    return bytes.size() >= kIconDirectorySize && Le(bytes, 0, 2) == 0 && (Le(bytes, 2, 2) == 1 || Le(bytes, 2, 2) == 2)
           && Le(bytes, 4, 2) > 0;
}

bool Is16BitRgbPng(const QByteArray& bytes)
{
    // The header chunk comes first: length 13, "IHDR", width, height, depth, colour type.
    return bytes.size() >= 26 && bytes.startsWith(QByteArray(kPngSignature, kPngSignatureSize))
           && bytes.mid(12, 4) == "IHDR" && Byte(bytes, 24) == 16 && Byte(bytes, 25) == 2;
}

// A chunk type the reader accepts: four ASCII letters. It stops with an error at any other.
bool IsChunkType(const QByteArray& type)
{
    return std::all_of(type.begin(), type.end(),
                       [](char ch) { return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z'); });
}

// Whether the PNG in bytes [at, end) of `file` is a 16-bit RGB one with a "tRNS" chunk
// that the reader takes: one before the first "IDAT" (it passes over a later one).
// Reads the chunks' headers only.
bool ReaderTakesTransparentColourOf16BitRgb(QIODevice& file, qint64 at, qint64 end)
{
    if (end - at < 26 || !Is16BitRgbPng(ReadAt(file, at, 26)))
        return false;
    for (at += kPngSignatureSize; end - at >= 12;) {
        const QByteArray header = ReadAt(file, at, 8);
        if (header.size() < 8)
            return false;
        const qint64 length = Be32(header, 0);
        if (length > end - at - 12)
            return false;
        const QByteArray type = header.mid(4);
        if (type == "tRNS")
            return true;
        if (type == "IDAT" || type == "IEND" || !IsChunkType(type))
            return false;
        at += 12 + length;
    }
    return false;
}

// Bytes [at, end) of `file` without their "tRNS" chunks into `png`; false when they are
// more than may be held, or cannot be read. Held once: the chunks are dropped in place.
bool ReadWithoutTransparentColour(QIODevice& file, qint64 at, qint64 end, QByteArray& png)
{
    if (end - at > kMaxHeldFileBytes)
        return false;
    png = ReadAt(file, at, end - at);
    if (png.size() != end - at)
        return false;
    DropTransparentColourOf16BitRgb(png);
    return true;
}

// An icon or cursor whose first picture is a 16-bit RGB PNG with a transparent colour:
// the same entry alone in a new directory, before its PNG without that colour. The entry
// keeps the bytes it claims past the file's end, if any, so that the reader judges the
// new file as it would the old one.
Verdict JudgeIconPng(QIODevice& file, QByteArray& held)
{
    const QByteArray directory = ReadAt(file, 0, kIconDirectorySize + kIconEntrySize);
    if (directory.size() < kIconDirectorySize + kIconEntrySize)
        return Verdict::ReadFile;
    const qint64 claimed = Le(directory, kIconDirectorySize + 8, 4);
    const qint64 offset = Le(directory, kIconDirectorySize + 12, 4);
    const qint64 end = std::min(offset + claimed, file.size());
    if (!ReaderTakesTransparentColourOf16BitRgb(file, offset, end))
        return Verdict::ReadFile;
    QByteArray png;
    if (!ReadWithoutTransparentColour(file, offset, end, png))
        return Verdict::Refuse;
    held = directory;
    PutLe(held, 4, 2, 1);
    PutLe(held, kIconDirectorySize + 8, 4, uint32_t(claimed - (end - offset - png.size())));
    PutLe(held, kIconDirectorySize + 12, 4, uint32_t(held.size()));
    held += png;
    return Verdict::ReadHeld;
}

} // namespace

Verdict Judge(QIODevice& file, const QByteArray& head, QByteArray& held)
{
    if (IsGif(head))
        return GifFillsFromUnreadTable(file) ? Verdict::Refuse : Verdict::ReadFile;
    if (IsIcon(head))
        return IconHasNegativeColourCount(file) ? Verdict::Refuse : JudgeIconPng(file, held);
    if (!ReaderTakesTransparentColourOf16BitRgb(file, 0, file.size()))
        return Verdict::ReadFile;
    return ReadWithoutTransparentColour(file, 0, file.size(), held) ? Verdict::ReadHeld : Verdict::Refuse;
}

bool GifFillsFromUnreadTable(QIODevice& file)
{
    // The reader keeps its header bytes in one small scratch array that every block
    // writes from its start; a graphic control block shorter than its fields leaves
    // some of them as an earlier block wrote them, and the reader uses them as they
    // are. Mirrored here byte for byte up to the first image descriptor.
    uint8_t hold[16] = {};
    const QByteArray header = ReadAt(file, 0, 13);
    if (!IsGif(header) || header.size() < 13)
        return false;
    const qint64 size = file.size();
    qint64 at = 13;
    // Byte by byte from the device's buffer; a skip moves the device only when a byte is
    // read after it.
    bool moved = false;
    const auto next = [&](uint8_t& ch) {
        if (at >= size || (moved && !file.seek(at)))
            return false;
        moved = false;
        char read;
        if (!file.getChar(&read))
            return false;
        ++at;
        ch = uint8_t(read);
        return true;
    };
    const auto skip = [&](qint64 count) {
        at += count;
        moved = true;
    };
    for (int i = 0; i < 7; ++i)
        hold[i] = Byte(header, 6 + i);
    const int screenWidth = hold[0] | hold[1] << 8;
    const int screenHeight = hold[2] | hold[3] << 8;
    const bool globalTable = hold[4] & 0x80;
    const int background = globalTable ? hold[5] : -1;
    int transparent = -1;
    if (globalTable) {
        const qint64 entries = qint64(2) << (hold[4] & 7);
        const QByteArray table = file.read(3 * entries);
        if (table.size() < 3 * entries)
            return false; // no picture comes of it
        for (int i = 0; i < 3; ++i)
            hold[i] = Byte(table, 3 * (entries - 1) + i);
        at += 3 * entries;
    }
    // Sub-blocks up to the zero-length one that ends an extension.
    const auto skipBlocks = [&] {
        uint8_t length;
        while (next(length) && length != 0)
            skip(length);
    };
    while (true) {
        uint8_t ch;
        if (!next(ch))
            return false;
        hold[0] = ch;
        if (ch == ',')
            break;
        if (ch != '!')
            return false; // end of the picture, or a block the reader stops at
        uint8_t label;
        if (!next(label))
            return false;
        // An extension's first block, its size byte first, of which the reader keeps the
        // first `keep` bytes.
        const auto firstBlock = [&](int keep) {
            int count = 0;
            do {
                if (!next(ch))
                    return false;
                if (count < keep)
                    hold[count] = ch;
                ++count;
            } while (count != hold[0] + 1);
            return true;
        };
        if (label == 0xf9) { // graphic control: block size, flags, delay, transparent index
            if (!firstBlock(5))
                return false;
            transparent = hold[1] & 1 ? hold[4] : -1;
        } else if (label == 0xff) { // application: the looping block has its own sub-block
            if (!firstBlock(11))
                return false;
            if (std::memcmp(hold + 1, "NETSCAPE", 8) == 0) {
                uint8_t length;
                if (!next(length))
                    return false;
                if (length == 0)
                    continue;
                for (int i = 0; i < length; ++i) {
                    if (!next(ch))
                        return false;
                    if (i < 3)
                        hold[i] = ch;
                }
            }
        }
        skipBlocks();
    }
    for (int i = 1; i <= 9; ++i)
        if (!next(hold[i]))
            return false;
    const int left = hold[1] | hold[2] << 8, top = hold[3] | hold[4] << 8;
    const int width = hold[5] | hold[6] << 8, height = hold[7] | hold[8] << 8;
    const int pictureWidth = screenWidth > 0 ? screenWidth : left + width;
    const int pictureHeight = screenHeight > 0 ? screenHeight : top + height;
    const bool ownTable = hold[9] & 0x80;
    const int ownEntries = ownTable ? 2 << (hold[9] & 7) : 0;
    const bool covers = left == 0 && top == 0 && width >= pictureWidth && height >= pictureHeight;
    const int fill = transparent >= 0 ? transparent : background;
    return ownTable && !covers && fill >= 0 && fill < ownEntries;
}

bool IconHasNegativeColourCount(QIODevice& file)
{
    const QByteArray directory = ReadAt(file, 0, kIconDirectorySize + kIconEntrySize);
    if (!IsIcon(directory) || directory.size() < kIconDirectorySize + kIconEntrySize)
        return false;
    // The first entry: width, height, colours, reserved, planes, bit count, bytes, offset.
    const uint32_t entryBits = Le(directory, kIconDirectorySize + 6, 2);
    const qint64 offset = Le(directory, kIconDirectorySize + 12, 4);
    const QByteArray header = offset <= file.size() - 40 ? ReadAt(file, offset, 40) : QByteArray();
    if (header.size() < 40 || header.startsWith(QByteArray(kPngSignature, kPngSignatureSize)))
        return false; // the reader refuses it, or reads an embedded PNG
    const uint32_t headerBits = Le(header, 14, 2);
    const uint32_t bits = headerBits ? headerBits : entryBits;
    const uint32_t colours = Le(header, 32, 4);
    return bits == 4 && colours >= 0x80000000u;
}

bool DropTransparentColourOf16BitRgb(QByteArray& bytes)
{
    if (!Is16BitRgbPng(bytes))
        return false;
    // One pass that moves each kept chunk down over the dropped ones, in place. The walk
    // ends at "IEND" or at a chunk cut short (the reader cannot take a colour from it
    // either); what follows moves down as it is.
    const qsizetype size = bytes.size();
    char* data = bytes.data();
    qsizetype at = kPngSignatureSize; // the chunk read
    qsizetype to = at;                // where it is kept
    while (size - at >= 12) {
        const qsizetype length = Be32(bytes, at);
        if (length > size - at - 12)
            break;
        const QByteArrayView type(data + at + 4, 4);
        if (type == "IEND")
            break;
        if (type != "tRNS") {
            std::memmove(data + to, data + at, size_t(12 + length));
            to += 12 + length;
        }
        at += 12 + length;
    }
    if (to == at)
        return false;
    std::memmove(data + to, data + at, size_t(size - at));
    bytes.truncate(to + size - at);
    return true;
}

} // namespace picture_guard
