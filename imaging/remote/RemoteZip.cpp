/*
 * Writes and reads zip archives through minizip, using a callback table that makes any QIODevice
 * look like a file to it. CZipWriter opens an archive on a device and adds each member by opening
 * it, writing 64 KB pieces and closing it; Close writes the central directory. PackFolderFiles
 * drives the writer inside WriteFileWhole to pack a folder's files. CZipReader keeps the bytes
 * behind a QBuffer and lists each member's name and central-directory position once in Open.
 * ReadMember later jumps to a member by that position and inflates it under a size cap, checking
 * its size and CRC.
 */
#include "remote/RemoteZip.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>

#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <zlib.h>

#include "core/AtomicFile.h"
#include "core/Paths.h"

namespace tessa {
namespace {

// Piece size for reading a file into the archive and for handing data to minizip: 64 KB.
constexpr qint64 kPieceSize = 65536;

// minizip's file functions over a QIODevice: the "file name" handed to minizip is the
// device itself. The package's minizip has no memory IO, and this one table serves
// the archive written to a file and the one read from memory alike.
QIODevice* Device(voidpf stream)
{
    return static_cast<QIODevice*>(stream);
}

// The "file name" minizip passes is the QIODevice pointer given to zipOpen2_64 or unzOpen2_64,
// returned as the stream, so the device must outlive the open archive.
voidpf ZCALLBACK OpenDevice(voidpf, const void* filename, int)
{
    return const_cast<void*>(filename);
}

// A read error (-1) is reported as 0 bytes, which minizip sees as a short read.
uLong ZCALLBACK ReadDevice(voidpf, voidpf stream, void* buf, uLong size)
{
    const qint64 n = Device(stream)->read(static_cast<char*>(buf), static_cast<qint64>(size));
    return n < 0 ? 0 : static_cast<uLong>(n);
}

uLong ZCALLBACK WriteDevice(voidpf, voidpf stream, const void* buf, uLong size)
{
    const qint64 n = Device(stream)->write(static_cast<const char*>(buf), static_cast<qint64>(size));
    return n < 0 ? 0 : static_cast<uLong>(n);
}

ZPOS64_T ZCALLBACK TellDevice(voidpf, voidpf stream)
{
    const qint64 pos = Device(stream)->pos();
    // An invalid position becomes (ZPOS64_T)-1 rather than a wrapped negative number.
    return pos < 0 ? static_cast<ZPOS64_T>(-1) : static_cast<ZPOS64_T>(pos);
}

long ZCALLBACK SeekDevice(voidpf, voidpf stream, ZPOS64_T offset, int origin)
{
    QIODevice* device = Device(stream);
    qint64 base = 0;
    // The origin picks the base: the current position, the device's size or zero; any other origin
    // is refused.
    if (origin == ZLIB_FILEFUNC_SEEK_CUR)
        base = device->pos();
    else if (origin == ZLIB_FILEFUNC_SEEK_END)
        base = device->size();
    else if (origin != ZLIB_FILEFUNC_SEEK_SET)
        return -1;
    // Offsets come from the archive itself: one beyond the data is an error, not a
    // request to grow a read-only buffer.
    if (offset > static_cast<ZPOS64_T>(INT64_MAX - base))
        return -1;
    // Example: on a 2000-byte read-only buffer, SEEK_END with offset 0 gives 2000 and succeeds,
    // while SEEK_SET with offset 3000 fails below. A writable device may still be sought past its
    // end.
    const qint64 target = base + static_cast<qint64>(offset);
    if (!device->isWritable() && target > device->size())
        return -1;
    return device->seek(target) ? 0 : -1;
}

int ZCALLBACK CloseDevice(voidpf, voidpf)
{
    return 0;  // the owner of the device closes it
}

int ZCALLBACK ErrorDevice(voidpf, voidpf)
{
    return 0;  // every short read or write is already seen by minizip
}

zlib_filefunc64_def DeviceFileFunctions()
{
    zlib_filefunc64_def def{};
    def.zopen64_file = OpenDevice;
    def.zread_file = ReadDevice;
    def.zwrite_file = WriteDevice;
    def.ztell64_file = TellDevice;
    def.zseek64_file = SeekDevice;
    def.zclose_file = CloseDevice;
    def.zerror_file = ErrorDevice;
    def.opaque = nullptr;
    return def;
}

// Zip dates use the MS-DOS format, which begins in 1980, so an invalid time or one before 1980 is
// stored as 1 January 1980 at midnight; otherwise the full year, the month counted from 0 and the
// clock fields are copied.
zip_fileinfo FileInfo(const QDateTime& time, uint32_t externalAttributes)
{
    zip_fileinfo info{};
    if (time.isValid() && time.date().year() >= 1980) {
        const QDate date = time.date();
        const QTime clock = time.time();
        info.tmz_date.tm_year = static_cast<uInt>(date.year());
        info.tmz_date.tm_mon = static_cast<uInt>(date.month() - 1);
        info.tmz_date.tm_mday = static_cast<uInt>(date.day());
        info.tmz_date.tm_hour = static_cast<uInt>(clock.hour());
        info.tmz_date.tm_min = static_cast<uInt>(clock.minute());
        info.tmz_date.tm_sec = static_cast<uInt>(clock.second());
    } else {
        info.tmz_date.tm_year = 1980;
        info.tmz_date.tm_mday = 1;
    }
    info.external_fa = externalAttributes;
    return info;
}

// Folds only 'A' to 'Z' and compares every other byte exactly, each byte of a UTF-8 sequence
// included, so "DB.TXT" matches "db.txt" but "É" and "é" differ.
bool SameNameIgnoringAsciiCase(const QByteArray& a, const QByteArray& b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

}  // namespace

CZipWriter::~CZipWriter()
{
    // A writer dropped without Close still hands its handle back to minizip, unchecked; only a
    // Close that returned true marks a complete archive.
    if (m_zip)
        zipClose(static_cast<zipFile>(m_zip), nullptr);
}

bool CZipWriter::Open(QIODevice& device)
{
    // A writer holds one archive at a time; a second Open fails and leaves the first open.
    if (m_zip)
        return false;
    zlib_filefunc64_def functions = DeviceFileFunctions();
    m_zip = zipOpen2_64(&device, APPEND_STATUS_CREATE, nullptr, &functions);
    return m_zip != nullptr;
}

bool CZipWriter::OpenMember(const QString& name, const MemberOptions& options, uint32_t crc, bool large)
{
    const QByteArray utf8 = name.toUtf8();
    const zip_fileinfo info = FileInfo(options.time, options.externalAttributes);
    // Without deflate the member is stored: method 0 at level 0.
    const int method = options.deflate ? Z_DEFLATED : 0;
    const int level = options.deflate ? Z_DEFAULT_COMPRESSION : 0;
    const char* password = options.password.isEmpty() ? nullptr : options.password.constData();
    // "Version made by": 0 is MS-DOS (attributes meaningless elsewhere), 3 is Unix.
    const uLong madeBy = options.unixMadeBy ? (3u << 8) : 0u;
    // -MAX_WBITS asks for raw deflate data without a zlib header, the form zip members hold. crc
    // is what AddBytes computes for an encrypted member and 0 otherwise, and large opens the
    // member as zip64.
    return zipOpenNewFileInZip4_64(static_cast<zipFile>(m_zip), utf8.constData(), &info, nullptr, 0, nullptr, 0,
                                   nullptr, method, level, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, password,
                                   crc, madeBy, 0, large ? 1 : 0) == ZIP_OK;
}

bool CZipWriter::CloseMember()
{
    return zipCloseFileInZip(static_cast<zipFile>(m_zip)) == ZIP_OK;
}

bool CZipWriter::AddBytes(const QString& name, const QByteArray& data, const MemberOptions& options)
{
    if (!m_zip)
        return false;
    // Encryption needs the CRC of the plain data before the first byte.
    const uint32_t crc = options.password.isEmpty()
                             ? 0
                             : static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.constData()),
                                                           static_cast<uInt>(data.size())));
    // A size of 0xffffffff bytes or more does not fit the 32-bit size fields, so the member is
    // opened as zip64.
    if (!OpenMember(name, options, crc, data.size() >= 0xffffffffLL))
        return false;
    bool ok = true;
    // Example: 150000 bytes go in pieces of 65536, 65536 and 18928; the first failed write ends
    // the loop.
    for (qsizetype at = 0; ok && at < data.size(); at += kPieceSize) {
        const qsizetype n = std::min<qsizetype>(kPieceSize, data.size() - at);
        ok = zipWriteInFileInZip(static_cast<zipFile>(m_zip), data.constData() + at, static_cast<unsigned>(n)) == ZIP_OK;
    }
    // CloseMember runs first and on every path, even after a failed write, so minizip is never
    // left inside an open member.
    return CloseMember() && ok;
}

bool CZipWriter::AddFile(const QString& name, const QString& path, QString* reason)
{
    auto fail = [&](const QString& why) {
        if (reason)
            *reason = why;
        return false;
    };
    if (!m_zip)
        return fail(QStringLiteral("The archive is not open."));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(file.errorString());
    MemberOptions options;
    // Defaults apply: deflated and unencrypted, so a CRC of 0 is passed, and dated by the file's
    // last modification.
    options.time = QFileInfo(file).lastModified();
    if (!OpenMember(name, options, 0, file.size() >= 0xffffffffLL))
        return fail(QStringLiteral("The archive could not take \"%1\".").arg(name));
    QByteArray piece(kPieceSize, Qt::Uninitialized);
    bool ok = true;
    QString why;
    for (;;) {
        // read gives -1 on an error and 0 at the end of the file; any positive count, however
        // short, is written as it is.
        const qint64 n = file.read(piece.data(), kPieceSize);
        if (n < 0) {
            ok = false;
            why = file.errorString();
            break;
        }
        if (n == 0)
            break;
        if (zipWriteInFileInZip(static_cast<zipFile>(m_zip), piece.constData(), static_cast<unsigned>(n)) != ZIP_OK) {
            ok = false;
            why = QStringLiteral("The archive could not be written.");
            break;
        }
    }
    // A failure to close the member counts only when the writes went well, so the first reason
    // found is the one reported.
    if (!CloseMember() && ok) {
        ok = false;
        why = QStringLiteral("The archive could not be written.");
    }
    return ok ? true : fail(why);
}

bool CZipWriter::Close()
{
    if (!m_zip)
        return false;
    const int result = zipClose(static_cast<zipFile>(m_zip), nullptr);
    // The handle is forgotten whatever zipClose returned, so the destructor does not close it a
    // second time.
    m_zip = nullptr;
    return result == ZIP_OK;
}

bool PackFolderFiles(const QString& folder, const QStringList& names, const QString& zipPath, QString* reason)
{
    QString addReason;
    QString writeReason;
    // The archive is built inside the callback that WriteFileWhole hands a device to; the callback
    // returns false at the first file that cannot be added.
    const bool written = WriteFileWhole(
        zipPath,
        [&](QIODevice& out) {
            CZipWriter zip;
            if (!zip.Open(out)) {
                addReason = QStringLiteral("The archive could not be started.");
                return false;
            }
            for (const QString& name : names) {
                const QString path = JoinPath(folder, name);
                // A name that is not a regular file in the folder, whether missing or a folder, is
                // left out without an error.
                if (!QFileInfo(path).isFile())
                    continue;  // a missing file is simply not sent
                if (!zip.AddFile(name, path, &addReason))
                    return false;
            }
            if (!zip.Close()) {
                addReason = QStringLiteral("The archive could not be completed.");
                return false;
            }
            return true;
        },
        &writeReason);
    if (!written && reason)
        *reason = !addReason.isEmpty() ? addReason : writeReason;
    return written;
}

CZipReader::~CZipReader()
{
    Close();
}

bool CZipReader::Open(const QByteArray& bytes)
{
    // Reopening first drops the earlier archive, its buffer and its member list.
    Close();
    // The bytes are held in m_bytes, so the QBuffer and minizip read storage that lives as long as
    // the reader.
    m_bytes = bytes;
    auto* buffer = new QBuffer(&m_bytes);
    buffer->open(QIODevice::ReadOnly);
    m_device = buffer;
    zlib_filefunc64_def functions = DeviceFileFunctions();
    m_unz = unzOpen2_64(buffer, &functions);
    // A failed open goes through Close, so the buffer is freed and the reader stays empty.
    if (!m_unz) {
        Close();
        return false;
    }
    unzFile unz = static_cast<unzFile>(m_unz);
    // Members are listed in central-directory order. A member whose entry or position cannot be
    // read ends the listing, but those found before it stay listed and Open still returns true.
    for (int status = unzGoToFirstFile(unz); status == UNZ_OK; status = unzGoToNextFile(unz)) {
        unz_file_info64 info{};
        char name[1024];
        if (unzGetCurrentFileInfo64(unz, &info, name, sizeof(name), nullptr, 0, nullptr, 0) != UNZ_OK)
            break;
        unz64_file_pos pos{};
        if (unzGetFilePos64(unz, &pos) != UNZ_OK)
            break;
        Member member;
        // A name longer than the buffer cannot equal any name we look for; it is kept
        // cut short only for display.
        member.cut = info.size_filename >= sizeof(name);
        member.name = QByteArray(name, member.cut ? static_cast<qsizetype>(sizeof(name) - 1)
                                                  : static_cast<qsizetype>(info.size_filename));
        // The saved position lets ReadMember jump straight to the member with unzGoToFilePos64
        // instead of walking the directory again.
        member.posInCentralDir = pos.pos_in_zip_directory;
        member.numFile = pos.num_of_file;
        m_members.push_back(member);
    }
    return true;
}

void CZipReader::Close()
{
    // minizip is closed before the QBuffer it reads from is deleted.
    if (m_unz)
        unzClose(static_cast<unzFile>(m_unz));
    m_unz = nullptr;
    delete static_cast<QBuffer*>(m_device);
    m_device = nullptr;
    m_members.clear();
    m_bytes.clear();
}

QByteArray CZipReader::MemberName(int index) const
{
    if (index < 0 || index >= MemberCount())
        return {};
    // An index out of range gives an empty array rather than failing.
    return m_members[static_cast<size_t>(index)].name;
}

int CZipReader::FindMember(const QByteArray& name) const
{
    for (size_t i = 0; i < m_members.size(); ++i) {
        // A cut name is skipped because its first 1023 bytes could equal a looked-for name that
        // the whole name does not; among equal names the first one wins.
        if (!m_members[i].cut && SameNameIgnoringAsciiCase(m_members[i].name, name))
            return static_cast<int>(i);
    }
    return -1;
}

CZipReader::ReadError CZipReader::ReadMember(int index, int64_t cap, QByteArray& out) const
{
    out.clear();
    // Missing covers both a closed reader and an index outside the list, such as FindMember's -1.
    if (!m_unz || index < 0 || index >= MemberCount())
        return ReadError::Missing;
    unzFile unz = static_cast<unzFile>(m_unz);
    unz64_file_pos pos{};
    pos.pos_in_zip_directory = m_members[static_cast<size_t>(index)].posInCentralDir;
    pos.num_of_file = m_members[static_cast<size_t>(index)].numFile;
    if (unzGoToFilePos64(unz, &pos) != UNZ_OK)
        return ReadError::Corrupt;
    unz_file_info64 info{};
    if (unzGetCurrentFileInfo64(unz, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
        return ReadError::Corrupt;
    // Bit 0 of the general-purpose flags marks an encrypted member.
    if (info.flag & 1u)
        return ReadError::Encrypted;
    // Only stored (0) and deflated members are read.
    if (info.compression_method != 0 && info.compression_method != Z_DEFLATED)
        return ReadError::Unsupported;
    // The declared size is checked first, so an oversized member is refused without inflating it;
    // the bytes actually inflated are counted again below.
    if (info.uncompressed_size > static_cast<ZPOS64_T>(cap))
        return ReadError::TooLarge;
    if (unzOpenCurrentFile(unz) != UNZ_OK)
        return ReadError::Corrupt;
    ReadError error = ReadError::None;
    char piece[65536];
    for (;;) {
        const int n = unzReadCurrentFile(unz, piece, sizeof(piece));
        if (n < 0) {
            error = ReadError::Corrupt;
            break;
        }
        if (n == 0)
            break;
        // Example with a 1 MiB cap (1048576): after 1040000 bytes, a 65536-byte piece would make
        // 1105536, so reading stops with TooLarge before that piece is kept.
        if (out.size() + n > cap) {
            error = ReadError::TooLarge;
            break;
        }
        out.append(piece, n);
    }
    // The member is closed on every path, and the close status is kept for the CRC check.
    const int closed = unzCloseCurrentFile(unz);
    // An error found while inflating takes precedence over anything the close reports.
    if (error == ReadError::None) {
        // minizip checks the CRC only when the declared size was reached.
        if (static_cast<ZPOS64_T>(out.size()) != info.uncompressed_size)
            error = ReadError::Corrupt;
        else if (closed == UNZ_CRCERROR)
            error = ReadError::BadCrc;
        else if (closed != UNZ_OK)
            error = ReadError::Corrupt;
    }
    // On any error the caller gets an empty array, never part of a member.
    if (error != ReadError::None)
        out.clear();
    return error;
}

QString ZipReadErrorText(CZipReader::ReadError error)
{
    // Each text follows a quoted member name, as in Unpack's "its \"face.png\" is damaged"; None
    // gives an empty text.
    switch (error) {
    case CZipReader::ReadError::None:
        return {};
    case CZipReader::ReadError::Missing:
        return QStringLiteral("is missing");
    case CZipReader::ReadError::Encrypted:
        return QStringLiteral("is encrypted");
    case CZipReader::ReadError::Unsupported:
        return QStringLiteral("is packed by an unsupported method");
    case CZipReader::ReadError::TooLarge:
        return QStringLiteral("is larger than allowed");
    case CZipReader::ReadError::Corrupt:
        return QStringLiteral("is damaged");
    case CZipReader::ReadError::BadCrc:
        return QStringLiteral("failed its CRC check");
    }
    // A value outside the enumeration also gives an empty text.
    return {};
}

}  // namespace tessa
