// Zip archives of the remote analysis, through minizip over a QIODevice: the archive
// sent to the server is written into a file that replaces the old one only when it
// is complete, and the server's archive is read from memory. Member names are only
// ever compared with names we know; they never become a path.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QIODevice>
#include <QString>

#include <cstdint>
#include <vector>

namespace tessa {

class CZipWriter {
public:
    CZipWriter() = default;
    ~CZipWriter();
    CZipWriter(const CZipWriter&) = delete;
    CZipWriter& operator=(const CZipWriter&) = delete;

    // Starts an archive on `device`, open for writing at its start.
    bool Open(QIODevice& device);

    struct MemberOptions {
        bool deflate = true;              // else stored
        QDateTime time;                   // invalid: 1980-01-01 00:00
        uint32_t externalAttributes = 0;  // with unixMadeBy: the mode in the upper 16 bits
        bool unixMadeBy = false;
        QByteArray password;              // non-empty: a traditionally encrypted member
    };
    // Adds `data` under `name` (UTF-8).
    bool AddBytes(const QString& name, const QByteArray& data, const MemberOptions& options);
    bool AddBytes(const QString& name, const QByteArray& data) { return AddBytes(name, data, MemberOptions()); }
    // Adds the file at `path` under `name`, read in 64 KB pieces, dated by its
    // modification time. False (reason set) when it cannot be read or added.
    bool AddFile(const QString& name, const QString& path, QString* reason = nullptr);
    // Writes the central directory. The archive is complete only when this is true.
    bool Close();

private:
    bool OpenMember(const QString& name, const MemberOptions& options, uint32_t crc, bool large);
    bool CloseMember();

    void* m_zip = nullptr;
};

// Packs the files `names` of `folder`, in that order, into the archive `zipPath`,
// leaving out the names for which no file exists. The archive is written under a
// temporary name and replaces `zipPath` only after a successful close. False
// (reason set) when it could not be written whole.
bool PackFolderFiles(const QString& folder, const QStringList& names, const QString& zipPath,
                     QString* reason = nullptr);

// An archive held in memory.
class CZipReader {
public:
    CZipReader() = default;
    ~CZipReader();
    CZipReader(const CZipReader&) = delete;
    CZipReader& operator=(const CZipReader&) = delete;

    // Opens `bytes` (kept by the reader) and lists its members. False when they are
    // not a zip archive.
    bool Open(const QByteArray& bytes);
    void Close();
    bool IsOpen() const { return m_unz != nullptr; }

    int MemberCount() const { return static_cast<int>(m_members.size()); }
    // The stored name's bytes of member `index`.
    QByteArray MemberName(int index) const;
    // The index of the first member whose stored name is `name`, ignoring the case of
    // ASCII letters; -1 when there is none.
    int FindMember(const QByteArray& name) const;

    enum class ReadError { None, Missing, Encrypted, Unsupported, TooLarge, Corrupt, BadCrc };
    // Inflates member `index` into `out`, refusing an encrypted member, a method other
    // than stored or deflated, more than `cap` bytes, data that does not inflate to the
    // declared size, and a CRC mismatch. Only the bytes inflated are trusted, never the
    // declared size alone.
    ReadError ReadMember(int index, int64_t cap, QByteArray& out) const;

private:
    struct Member {
        QByteArray name;
        bool cut = false;  // the stored name was longer than we read
        uint64_t posInCentralDir = 0;
        uint64_t numFile = 0;
    };
    QByteArray m_bytes;
    void* m_device = nullptr;  // QBuffer over m_bytes
    void* m_unz = nullptr;
    std::vector<Member> m_members;
};

// A short English text of a read error ("failed its CRC check").
QString ZipReadErrorText(CZipReader::ReadError error);

}  // namespace tessa
