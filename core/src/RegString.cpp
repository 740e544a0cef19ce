/*
 * Shares one QSettings among all live CRegString objects through a count, and deletes it when the
 * last one goes. ProgramSettings returns that shared object while any CRegString exists, otherwise
 * a fallback that is created once and kept.
 */
#include "core/RegString.h"

#include <QSettings>

namespace tessa {
namespace {

QSettings* g_settings = nullptr;
int g_liveCount = 0;

}  // namespace

QSettings& ProgramSettings()
{
    static QSettings* fallback = nullptr;
    if (g_settings)
        return *g_settings;
    if (!fallback)
        fallback = new QSettings(QStringLiteral("Voran"), QStringLiteral("Tessivo"));
    return *fallback;
}

CRegString::CRegString()
{
    if (g_liveCount++ == 0)
        g_settings = new QSettings(QStringLiteral("Voran"), QStringLiteral("Tessivo"));
}

CRegString::~CRegString()
{
    --g_liveCount;
    // The value is written back only after a Bind that found it missing or readable, never after
    // one that found it too long.
    if (!m_name.isEmpty() && m_writeBack)
        g_settings->setValue(m_name, QString(*this));
    if (g_liveCount == 0) {
        delete g_settings;
        g_settings = nullptr;
    }
}

bool CRegString::Bind(const QString& valueName)
{
    m_name = valueName;
    m_writeBack = false;
    if (valueName.isEmpty())
        return false;
    const QVariant value = g_settings->value(valueName);
    // A missing value still allows write-back, so text assigned later creates the setting.
    if (!value.isValid()) {
        clear();
        m_writeBack = true;
        return false;
    }
    const QString text = value.toString();
    if (text.size() > kMaxChars) {
        // A value that could not be read whole must survive: it is not written back.
        clear();
        return false;
    }
    QString::operator=(text);
    m_writeBack = true;
    return true;
}

}  // namespace tessa
