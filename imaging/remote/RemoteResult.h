// The analysis server's result archive: what it must hold, and how it reaches the
// record folder. Its members are unpacked into a working folder inside the record
// folder, checked, and only a complete result replaces the record's files, one rename
// per file; any failure leaves the record as it was.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>

namespace tessa {

// A result is at least this long; a shorter answer means "not ready".
inline constexpr int64_t kResultMinBytes = 1024;
// A longer answer is not read (and so is "not ready").
inline constexpr int64_t kResultMaxBytes = 4194304;

// "db.txt", "testAr.txt", "Analyse.txt", "face.png", "imgA.png", "imgMI.png", then for
// i = 1 to 5 "%isr.bmp", "%isl.bmp".
QStringList GetResultMemberList();
// True for "db.txt" and "testAr.txt": a result may replace them, but a result without
// them keeps the record's own.
bool IsKeptWhenMissing(const QString& member);
// The most bytes a member may inflate to.
int64_t ResultMemberCap(const QString& member);

class CRemoteResult {
public:
    // Takes a server answer as the result archive when it is at least kResultMinBytes
    // long and a zip archive; indexes the expected members. False (nothing kept) else.
    bool Take(const QByteArray& bytes);
    void Clear();
    bool IsEmpty() const { return m_buffer.isEmpty(); }

    // The archive as received and, for each expected member, its index in it (-1 when
    // the archive does not hold it), ordered by name.
    const QByteArray& Buffer() const { return m_buffer; }
    const std::map<QString, int>& Index() const { return m_index; }

    // Puts the result into `folder`, the folder of the record whose "ID" is `recordId`.
    // Refuses the whole result (reason set, the folder unchanged) when a member cannot
    // be read whole and sound, when the archive holds none of the expected members, or
    // when its "db.txt" names another record. The result's files replace the record's;
    // of the record's result files that the archive lacks, all but "db.txt" and
    // "testAr.txt" are removed.
    bool Unpack(const QString& folder, const QString& recordId, QString* reason = nullptr) const;

private:
    QByteArray m_buffer;
    std::map<QString, int> m_index;
};

}  // namespace tessa
