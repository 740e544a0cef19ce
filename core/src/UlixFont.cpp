#include "core/UlixFont.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>

#include <cmath>
#include <mutex>

#include "core/TextFile.h"

namespace tessa {
namespace {

struct SharedFontState {
    std::mutex lock;
    int users = 0;
    int fontId = -1;
    QString path;
    QString family;
    bool standInSet = false;
};

SharedFontState& Shared()
{
    static SharedFontState state;
    return state;
}

const QString kFirstFamily = QStringLiteral("Arial Unicode MS");
const QString kSecondFamily = QStringLiteral("Arial");

// Where the first family of the list is missing, the font matching takes that name's
// own fallback (on Linux a wider face) before it tries "Arial", whose metric-compatible
// face the drawing is sized for. The missing name stands for that face instead.
void StandInForMissingFirstFamily()
{
    if (QFontDatabase::hasFamily(kFirstFamily))
        return;
    QStringList standIns{kSecondFamily};
    const QString resolved = QFontInfo(QFont(kSecondFamily)).family();
    if (!resolved.isEmpty())
        standIns << resolved;
    // Names already in the table are not added twice.
    QFont::insertSubstitutions(kFirstFamily, standIns);
}

}  // namespace

CUlixFont::CUlixFont()
{
    SharedFontState& s = Shared();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.users++ == 0) {
        s.family.clear();
        s.path = GetProgramFolder() + QStringLiteral("ARIALUNI.TTF");
        s.fontId = QFontDatabase::addApplicationFont(s.path);
        if (s.fontId >= 0) {
            const QStringList families = QFontDatabase::applicationFontFamilies(s.fontId);
            if (!families.isEmpty())
                s.family = families.first();
        }
        // Once for the process: the substitution table is shared by every thread.
        if (s.family.isEmpty() && !s.standInSet) {
            s.standInSet = true;
            StandInForMissingFirstFamily();
        }
    }
}

CUlixFont::~CUlixFont()
{
    SharedFontState& s = Shared();
    std::lock_guard<std::mutex> guard(s.lock);
    if (--s.users == 0 && s.fontId >= 0) {
        QFontDatabase::removeApplicationFont(s.fontId);
        s.fontId = -1;
    }
}

void CUlixFont::SetHeight(int height)
{
    SharedFontState& s = Shared();
    std::lock_guard<std::mutex> guard(s.lock);
    if (m_hasFont && height == m_height)
        return;
    m_height = height;
    if (!s.family.isEmpty())
        setFamilies({s.family});
    else
        setFamilies({kFirstFamily, kSecondFamily});
    setWeight(QFont::Normal);
    setItalic(false);
    setUnderline(false);
    setStrikeOut(false);
    int pixels = std::abs(height);
    if (height > 0) {
        // A cell height: scale the em size so that ascent + descent match it.
        QFont probe(*this);
        probe.setPixelSize(1000);
        const qreal cell = QFontMetricsF(probe).ascent() + QFontMetricsF(probe).descent();
        if (cell > 0)
            pixels = static_cast<int>(std::lround(height * 1000.0 / cell));
    }
    setPixelSize(std::max(1, pixels));
    m_hasFont = true;
}

QString CUlixFont::PrivateFamily()
{
    std::lock_guard<std::mutex> guard(Shared().lock);
    return Shared().family;
}

int CUlixFont::UserCount()
{
    std::lock_guard<std::mutex> guard(Shared().lock);
    return Shared().users;
}

}  // namespace tessa
