#include "image/PictureGuard.h"

#include "bmp_file_check.h"

#include <cstdint>
#include <cstring>

namespace picture_guard {
namespace {

constexpr char kPngSignature[] = "\x89PNG\r\n\x1a\n";
constexpr int kPngSignatureSize = 8;

uint8_t Byte(const QByteArray& bytes, qsizetype at) { return static_cast<uint8_t>(bytes[at]); }

uint32_t Le(const QByteArray& bytes, qsizetype at, int count)
{
    return bmp_check::ReadLe(reinterpret_cast<const uint8_t*>(bytes.constData()), std::size_t(at), count);
}

uint32_t Be32(const QByteArray& bytes, qsizetype at)
{
    return uint32_t(Byte(bytes, at)) << 24 | uint32_t(Byte(bytes, at + 1)) << 16 | uint32_t(Byte(bytes, at + 2)) << 8
           | Byte(bytes, at + 3);
}

bool IsGif(const QByteArray& bytes) { return bytes.startsWith("GIF87a") || bytes.startsWith("GIF89a"); }

// The directory of an icon or cursor file: reserved 0, type 1 (icon) or 2 (cursor), at
// least one entry.
bool IsIcon(const QByteArray& bytes)
{
    return bytes.size() >= 6 && Le(bytes, 0, 2) == 0 && (Le(bytes, 2, 2) == 1 || Le(bytes, 2, 2) == 2)
           && Le(bytes, 4, 2) > 0;
}

bool Is16BitRgbPng(const QByteArray& bytes)
{
    // The header chunk comes first: length 13, "IHDR", width, height, depth, colour type.
    return bytes.size() >= 26 && bytes.startsWith(QByteArray(kPngSignature, kPngSignatureSize))
           && bytes.mid(12, 4) == "IHDR" && Byte(bytes, 24) == 16 && Byte(bytes, 25) == 2;
}

} // namespace

bool NeedsWholeFile(const QByteArray& head) { return IsGif(head) || IsIcon(head) || Is16BitRgbPng(head); }

bool ReaderMayRead(QByteArray& bytes)
{
    if (IsGif(bytes))
        return !GifFillsFromUnreadTable(bytes);
    if (IsIcon(bytes))
        return !IconHasNegativeColourCount(bytes);
    if (Is16BitRgbPng(bytes))
        DropTransparentColourOf16BitRgb(bytes);
    return true;
}

bool GifFillsFromUnreadTable(const QByteArray& bytes)
{
    // The reader keeps its header bytes in one small scratch array that every block
    // writes from its start; a graphic control block shorter than its fields leaves
    // some of them as an earlier block wrote them, and the reader uses them as they
    // are. Mirrored here byte for byte up to the first image descriptor.
    uint8_t hold[16] = {};
    const qsizetype size = bytes.size();
    qsizetype at = 0;
    const auto next = [&](uint8_t& ch) {
        if (at >= size)
            return false;
        ch = Byte(bytes, at++);
        return true;
    };
    if (!IsGif(bytes) || size < 13)
        return false;
    for (int i = 0; i < 7; ++i)
        hold[i] = Byte(bytes, 6 + i);
    at = 13;
    const int screenWidth = hold[0] | hold[1] << 8;
    const int screenHeight = hold[2] | hold[3] << 8;
    const bool globalTable = hold[4] & 0x80;
    const int background = globalTable ? hold[5] : -1;
    int transparent = -1;
    if (globalTable) {
        const qsizetype entries = qsizetype(2) << (hold[4] & 7);
        if (size - at < 3 * entries)
            return false; // no picture comes of it
        for (int i = 0; i < 3; ++i)
            hold[i] = Byte(bytes, at + 3 * (entries - 1) + i);
        at += 3 * entries;
    }
    // Sub-blocks up to the zero-length one that ends an extension.
    const auto skipBlocks = [&] {
        uint8_t length;
        while (next(length) && length != 0)
            at += length;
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

bool IconHasNegativeColourCount(const QByteArray& bytes)
{
    if (!IsIcon(bytes) || bytes.size() < 6 + 16)
        return false;
    // The first entry: width, height, colours, reserved, planes, bit count, bytes, offset.
    const uint32_t entryBits = Le(bytes, 6 + 6, 2);
    const qsizetype offset = Le(bytes, 6 + 12, 4);
    if (offset > bytes.size() - 40 || bytes.mid(offset, kPngSignatureSize) == QByteArray(kPngSignature, kPngSignatureSize))
        return false; // the reader refuses it, or reads an embedded PNG
    const uint32_t headerBits = Le(bytes, offset + 14, 2);
    const uint32_t bits = headerBits ? headerBits : entryBits;
    const uint32_t colours = Le(bytes, offset + 32, 4);
    return bits == 4 && colours >= 0x80000000u;
}

bool DropTransparentColourOf16BitRgb(QByteArray& bytes)
{
    if (!Is16BitRgbPng(bytes))
        return false;
    bool changed = false;
    qsizetype at = kPngSignatureSize;
    // Chunks: length (big-endian), type, data, CRC. A chunk cut short ends the walk:
    // the reader cannot take a colour from it either.
    while (bytes.size() - at >= 12) {
        const qsizetype length = Be32(bytes, at);
        if (length > bytes.size() - at - 12)
            break;
        const QByteArray type = bytes.mid(at + 4, 4);
        if (type == "tRNS") {
            bytes.remove(at, 12 + length);
            changed = true;
            continue;
        }
        if (type == "IEND")
            break;
        at += 12 + length;
    }
    return changed;
}

} // namespace picture_guard
