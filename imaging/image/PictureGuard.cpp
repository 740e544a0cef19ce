#include "image/PictureGuard.h"

#include "bmp_file_check.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace picture_guard {
namespace {

// The largest piece of a file read at once by the walks and the rewrite.
constexpr qint64 kLargestPiece = qint64(1) << 20;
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

uint32_t Be32(const char* bytes)
{
    const auto* b = reinterpret_cast<const uint8_t*>(bytes);
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}

// Bytes [at, at + count) of `file`, fewer where it ends.
QByteArray ReadAt(QIODevice& file, qint64 at, qint64 count)
{
    if (at < 0 || at > file.size() || !file.seek(at))
        return {};
    return file.read(count);
}

// Bytes [at, end) of a device, front to back, for walks that look at a few bytes of each
// block of a file that may hold millions of them. The device is read in pieces that grow
// to kLargestPiece, so that a small file costs one small read and a large one few large
// ones; stepping over a block inside the piece costs nothing, and leaving the piece costs
// one read, and one seek when the walk skipped past its end.
class ForwardReader {
public:
    ForwardReader(QIODevice& device, qint64 at, qint64 end) : m_device(device), m_pieceAt(at), m_end(end) {}

    qint64 Pos() const { return m_pieceAt + m_next; }

    // The next byte; false at the end.
    bool Next(uint8_t& byte)
    {
        if (m_next >= m_size && !Fill())
            return false;
        byte = uint8_t(m_piece[size_t(m_next++)]);
        return true;
    }

    // The next `count` bytes; false when fewer are left.
    bool Read(char* out, qint64 count)
    {
        if (m_size - m_next >= count) {
            std::memcpy(out, m_piece.data() + m_next, size_t(count));
            m_next += count;
            return true;
        }
        while (count > 0) {
            if (m_next >= m_size && !Fill())
                return false;
            const qint64 n = std::min(count, m_size - m_next);
            std::memcpy(out, m_piece.data() + m_next, size_t(n));
            m_next += n;
            out += n;
            count -= n;
        }
        return true;
    }

    void Skip(qint64 count) { m_next += count; }

    // Sub-blocks up to the empty one that ends them, each a length byte and that many
    // bytes; false when the bytes end first.
    bool SkipSubBlocks()
    {
        for (;;) {
            if (m_next >= m_size && !Fill())
                return false;
            // On locals: the piece's bytes could alias the members for the compiler.
            const char* piece = m_piece.data();
            qint64 next = m_next;
            const qint64 size = m_size;
            while (next < size) {
                const uint8_t length = uint8_t(piece[next++]);
                if (length == 0) {
                    m_next = next;
                    return true;
                }
                next += length;
            }
            m_next = next;
        }
    }

private:
    static constexpr qint64 kFirstPiece = 4096;

    bool Fill()
    {
        const qint64 at = Pos();
        if (at >= m_end || (at != m_devicePos && !m_device.seek(at)))
            return false;
        m_pieceAt = at;
        m_next = m_size = 0;
        m_devicePos = -1;
        m_piece.resize(size_t(std::min(m_pieceBytes, m_end - at)));
        const qint64 got = m_device.read(m_piece.data(), qint64(m_piece.size()));
        if (got <= 0)
            return false;
        m_size = got;
        m_devicePos = at + got;
        m_pieceBytes = std::min(2 * m_pieceBytes, kLargestPiece);
        return true;
    }

    QIODevice& m_device;
    qint64 m_pieceAt;        // where the piece starts in the device
    qint64 m_end;
    qint64 m_next = 0;       // the walk's place, from the piece's start; past its end after a skip
    qint64 m_size = 0;       // bytes in the piece
    qint64 m_devicePos = -1; // the device's position, when known
    qint64 m_pieceBytes = kFirstPiece;
    std::vector<char> m_piece;
};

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
bool IsChunkType(const char* type)
{
    return std::all_of(type, type + 4, [](char ch) { return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z'); });
}

bool IsType(const char* type, const char (&name)[5]) { return std::memcmp(type, name, 4) == 0; }

// Whether the PNG in bytes [at, end) of `file` is a 16-bit RGB one with a "tRNS" chunk
// that the reader takes: one before the first "IDAT" (it passes over a later one).
// Reads the chunks' headers only.
bool ReaderTakesTransparentColourOf16BitRgb(QIODevice& file, qint64 at, qint64 end)
{
    ForwardReader in(file, at, end);
    QByteArray head(26, '\0');
    if (end - at < 26 || !in.Read(head.data(), 26) || !Is16BitRgbPng(head))
        return false;
    // The header chunk has 13 bytes (the reader refuses any other length): on to the
    // chunk after it.
    if (Be32(head.constData() + kPngSignatureSize) != 13)
        return false;
    in.Skip(kPngSignatureSize + 8 + 13 + 4 - 26);
    for (char header[8]; end - in.Pos() >= 12;) {
        if (!in.Read(header, 8))
            return false;
        const qint64 length = Be32(header);
        if (length > end - in.Pos() - 4)
            return false;
        const char* type = header + 4;
        if (IsType(type, "tRNS"))
            return true;
        if (IsType(type, "IDAT") || IsType(type, "IEND") || !IsChunkType(type))
            return false;
        in.Skip(length + 4);
    }
    return false;
}

// Drops the "tRNS" chunks of a 16-bit RGB PNG of `size` bytes in place as its bytes
// arrive, front to back: each run of kept bytes moves down over the dropped ones once,
// while it is still fresh in the cache. The walk ends at "IEND" or at a chunk cut short
// (the reader cannot take a colour from it either); what follows is kept as it is.
class TransparentColourDrop {
public:
    explicit TransparentColourDrop(qint64 size) : m_size(size) {}

    // Takes bytes [0, available) of `data`, those before the last call's `available`
    // taken already.
    void Take(char* data, qint64 available)
    {
        qint64 run = m_in; // the kept bytes not yet moved: [run, m_in)
        const auto move = [&] {
            if (m_out != run)
                std::memmove(data + m_out, data + run, size_t(m_in - run));
            m_out += m_in - run;
        };
        while (m_in < available) {
            if (!m_done && m_in == m_chunkEnd) {
                if (m_size - m_in >= 12 && available - m_in < 8)
                    break; // the chunk's header comes with the next bytes
                const qint64 length = m_size - m_in >= 12 ? qint64(Be32(data + m_in)) : 0;
                m_done = m_size - m_in < 12 || length > m_size - m_in - 12 || IsType(data + m_in + 4, "IEND");
                m_chunkEnd = m_in + 12 + length;
                m_dropping = !m_done && IsType(data + m_in + 4, "tRNS");
            }
            const qint64 until = m_done ? available : std::min(available, m_chunkEnd);
            if (m_dropping) {
                move();
                run = until;
            }
            m_in = until;
        }
        move();
    }

    // The bytes kept, once all were taken.
    qint64 Kept() const { return m_out; }

private:
    qint64 m_size;
    qint64 m_in = 0;                  // bytes taken
    qint64 m_out = 0;                 // bytes kept, moved into place
    qint64 m_chunkEnd = kPngSignatureSize;
    bool m_dropping = false;
    bool m_done = false;
};

// Bytes [at, end) of `file` without their "tRNS" chunks into `png`; false when they are
// more than may be held, or cannot be read. Held once, at their size (an array grown as
// it fills would round a large size up to the next power of two): read into place piece
// by piece, the chunks dropped from each piece as it comes.
bool ReadWithoutTransparentColour(QIODevice& file, qint64 at, qint64 end, QByteArray& png)
{
    const qint64 count = end - at;
    png = QByteArray();
    if (count > kMaxHeldFileBytes || count < 0 || !file.seek(at))
        return false;
    QByteArray bytes(count, Qt::Uninitialized);
    TransparentColourDrop drop(count);
    for (qint64 read = 0; read < count;) {
        const qint64 got = file.read(bytes.data() + read, std::min(kLargestPiece, count - read));
        if (got <= 0)
            return false;
        read += got;
        drop.Take(bytes.data(), read);
    }
    bytes.truncate(drop.Kept());
    png = std::move(bytes);
    return true;
}

// An icon or cursor whose first picture is a 16-bit RGB PNG with a transparent colour.
// The reader hands such a picture to its PNG reader as the bytes the entry claims from
// its offset (up to the file's end); those bytes are held here once, without that colour,
// and read as the PNG they are, so that nothing holds them a second time.
Verdict JudgeIconPng(QIODevice& file, QByteArray& held)
{
    const QByteArray directory = ReadAt(file, 0, kIconDirectorySize + kIconEntrySize);
    if (directory.size() < kIconDirectorySize + kIconEntrySize)
        return Verdict::ReadFile;
    // What the reader checks before it takes a file for an icon or cursor; one it does not
    // take is left to the reader as it is.
    const bool cursor = Le(directory, 2, 2) == 2;
    const uint32_t claimed = Le(directory, kIconDirectorySize + 8, 4);
    if (Byte(directory, kIconDirectorySize + 3) != 0 || (Le(directory, kIconDirectorySize + 4, 2) > 1 && !cursor)
        || (Le(directory, kIconDirectorySize + 6, 2) > 32 && !cursor) || claimed < 40)
        return Verdict::ReadFile;
    const qint64 offset = Le(directory, kIconDirectorySize + 12, 4);
    const qint64 end = std::min(offset + qint64(claimed), file.size());
    if (!ReaderTakesTransparentColourOf16BitRgb(file, offset, end))
        return Verdict::ReadFile;
    return ReadWithoutTransparentColour(file, offset, end, held) ? Verdict::ReadHeld : Verdict::Refuse;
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
    ForwardReader in(file, 0, file.size());
    QByteArray header(13, '\0');
    if (!in.Read(header.data(), 13) || !IsGif(header))
        return false;
    for (int i = 0; i < 7; ++i)
        hold[i] = Byte(header, 6 + i);
    const int screenWidth = hold[0] | hold[1] << 8;
    const int screenHeight = hold[2] | hold[3] << 8;
    const bool globalTable = hold[4] & 0x80;
    const int background = globalTable ? hold[5] : -1;
    int transparent = -1;
    if (globalTable) {
        const int entries = 2 << (hold[4] & 7);
        char table[3 * 256];
        if (!in.Read(table, 3 * entries))
            return false; // no picture comes of it
        for (int i = 0; i < 3; ++i)
            hold[i] = uint8_t(table[3 * (entries - 1) + i]);
    }
    while (true) {
        uint8_t ch;
        if (!in.Next(ch))
            return false;
        hold[0] = ch;
        if (ch == ',')
            break;
        if (ch != '!')
            return false; // end of the picture, or a block the reader stops at
        uint8_t label;
        if (!in.Next(label))
            return false;
        // An extension's first block, its size byte first, of which the reader keeps the
        // first `keep` bytes.
        const auto firstBlock = [&](int keep) {
            int count = 0;
            do {
                if (!in.Next(ch))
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
                if (!in.Next(length))
                    return false;
                if (length == 0)
                    continue;
                for (int i = 0; i < length; ++i) {
                    if (!in.Next(ch))
                        return false;
                    if (i < 3)
                        hold[i] = ch;
                }
            }
        }
        // Sub-blocks up to the zero-length one that ends the extension.
        in.SkipSubBlocks();
    }
    for (int i = 1; i <= 9; ++i)
        if (!in.Next(hold[i]))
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
    TransparentColourDrop drop(bytes.size());
    drop.Take(bytes.data(), bytes.size());
    if (drop.Kept() == bytes.size())
        return false;
    bytes.truncate(drop.Kept());
    return true;
}

} // namespace picture_guard
