/*
 * Holds the program's document: the archive folder, view rectangle and display flags, loaded from
 * settings on construction and written back on destruction. It builds paths to the files of the
 * current record, and empty paths when there is no record or the name is invalid. The first
 * instance created becomes the global one returned by GetTessaDoc until it is destroyed. Settings
 * are read and written one value at a time through short-lived CRegString objects.
 */
#include "core/TessaDoc.h"

#include <QDir>
#include <QStandardPaths>

#include "core/CNumber.h"
#include "core/MessageBox.h"
#include "core/Paths.h"
#include "core/RegString.h"

namespace tessa {
namespace {

// Only the first document constructed is registered; later ones are ignored here.
CTessaDoc* g_document = nullptr;
QString g_defaultRoot;

constexpr int kFingerCount = 10;
constexpr int kFingersPerHand = 5;
constexpr qsizetype kViewRectChars = 15;

QString ReadSetting(const char* name)
{
    CRegString value;
    value.Bind(QString::fromLatin1(name));
    // A copy: returning the bound object itself would move its text out, and the
    // object writes what it holds back when it goes.
    return QString(value);
}

void WriteSetting(const char* name, const QString& text)
{
    CRegString value;
    value.Bind(QString::fromLatin1(name));
    // The destructor of value stores this text, unless Bind found an existing value too long to
    // read.
    value = text;
}

// An absent or empty setting leaves the field at its current value.
void ReadFlag(const char* name, int& field)
{
    const QString text = ReadSetting(name);
    if (!text.isEmpty())
        field = ReadInt(text);
}

QString WithoutTrailingSeparators(QString path)
{
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

QString FingerFileName(const CTessaDoc& doc, int finger, const char* hands[2])
{
    if (!doc.HasCurrentRecord() || finger < 0 || finger >= kFingerCount)
        return {};
    // For example, finger 7 gives 7 % 5 + 1 = 3 with the second hand suffix, so "3r.bmp", and
    // finger 2 gives "3l.bmp".
    return FormatC("%i%s.bmp", finger % kFingersPerHand + 1, hands[finger < kFingersPerHand ? 0 : 1]);
}

}  // namespace

QString DefaultArchiveRoot()
{
    // A folder set through SetDefaultArchiveRoot overrides the documents folder, with the home
    // folder used when the documents folder is unknown.
    if (!g_defaultRoot.isEmpty())
        return g_defaultRoot;
    QString base = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (base.isEmpty())
        base = QDir::homePath();
    return JoinPath(WithoutTrailingSeparators(base), QStringLiteral("Tessivo"));
}

void SetDefaultArchiveRoot(const QString& folder)
{
    g_defaultRoot = WithoutTrailingSeparators(folder);
}

CTessaDoc::CTessaDoc(QObject* parent) : QObject(parent)
{
    if (!g_document)
        g_document = this;

    const QString storedRoot = ReadSetting("DBPath");
    if (!storedRoot.isEmpty()) {
        archiveRoot = storedRoot;
    } else {
        // The program's folder is usually not writable, so a first start keeps its
        // records in the user's documents, and says so when that folder cannot be made.
        archiveRoot = DefaultArchiveRoot();
        if (!QDir().mkpath(archiveRoot)) {
            m_uncreatedDefaultRoot = archiveRoot;
            ShowMessageBox(QStringLiteral("The archive folder\n%1\ncannot be created.\n"
                                          "Choose another one with \"Change archive folder...\" in the File menu.")
                               .arg(QDir::toNativeSeparators(archiveRoot)),
                           QStringLiteral("Error"), MbOk | MbIconError);
        }
    }

    const QString rect = ReadSetting("ViewRect");
    // Written as four three-digit fields joined by commas, so {10, 20, 300, 400} becomes
    // "010,020,300,400": 15 characters. Each field is read from offsets 0, 4, 8 and 12, and
    // ReadInt stops at the comma. Text of any other length leaves viewRect as it was.
    if (rect.size() == kViewRectChars) {
        for (int k = 0; k < 4; ++k)
            viewRect[k] = ReadInt(QStringView(rect).mid(4 * k));
    }
    ReadFlag("ProcessImg", processImg);
    ReadFlag("Inversion", inversion);
    ReadFlag("Leadership", leadership);
    ReadFlag("Sort", sort);
}

CTessaDoc::~CTessaDoc()
{
    // A default folder that could not be made is not stored: the next start tries it
    // again and tells the user again, instead of running on a folder that is not there.
    if (m_uncreatedDefaultRoot.isEmpty() || archiveRoot != m_uncreatedDefaultRoot)
        WriteSetting("DBPath", archiveRoot);
    WriteSetting("ViewRect", FormatC("%.3i,%.3i,%.3i,%.3i", viewRect[0], viewRect[1], viewRect[2], viewRect[3]));
    WriteSetting("ProcessImg", FormatC("%i", processImg));
    WriteSetting("Inversion", FormatC("%i", inversion));
    WriteSetting("Leadership", FormatC("%i", leadership));
    WriteSetting("Sort", FormatC("%i", sort));
    if (g_document == this)
        g_document = nullptr;
}

QString CTessaDoc::GetFingerImageName(int finger) const
{
    static const char* hands[2] = {"l", "r"};
    return FingerFileName(*this, finger, hands);
}

QString CTessaDoc::GetFingerMapName(int finger) const
{
    static const char* hands[2] = {"sl", "sr"};
    return FingerFileName(*this, finger, hands);
}

QString CTessaDoc::RecordFilePath(const QString& name) const
{
    // A name that FingerFileName gave as empty (bad finger or no record) also yields an empty
    // path.
    if (!HasCurrentRecord() || name.isEmpty())
        return {};
    return JoinPath(currentFolder, name);
}

QString CTessaDoc::GetFingerImagePath(int finger) const { return RecordFilePath(GetFingerImageName(finger)); }
QString CTessaDoc::GetFingerMapPath(int finger) const { return RecordFilePath(GetFingerMapName(finger)); }
QString CTessaDoc::GetAnalysePath() const { return RecordFilePath(QStringLiteral("Analyse.txt")); }
QString CTessaDoc::GetHealthPath() const { return RecordFilePath(QStringLiteral("Health.txt")); }
QString CTessaDoc::GetFacePath() const { return RecordFilePath(QStringLiteral("face.png")); }
QString CTessaDoc::GetImgMIPath() const { return RecordFilePath(QStringLiteral("imgMI.png")); }
QString CTessaDoc::GetImgAPath() const { return RecordFilePath(QStringLiteral("imgA.png")); }
QString CTessaDoc::GetTestArPath() const { return RecordFilePath(QStringLiteral("testAr.txt")); }

void CTessaDoc::UpdateAllViews(QObject* sender, int hint)
{
    // Every connected view receives the sender and the hint.
    emit Updated(sender, hint);
}

CTessaDoc* GetTessaDoc()
{
    // Null when no document is alive, or after the registered one has been destroyed.
    return g_document;
}

}  // namespace tessa
