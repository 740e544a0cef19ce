/*
 * Keeps the command line as one list in which both "/x" and "-x" become "/x", and looks parameters
 * up in it by case-insensitive equality.
 */
#include "shell/Cmdl.h"

namespace tessa {

void CCmdl::ParseParam(const QString& param, bool flag, bool /*last*/)
{
    m_params.append(flag ? QLatin1Char('/') + param : param);
}

void CCmdl::ParseCommandLine(const QStringList& arguments)
{
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& arg = arguments[i];
        const bool flag = arg.startsWith(QLatin1Char('/')) || arg.startsWith(QLatin1Char('-'));
        ParseParam(flag ? arg.mid(1) : arg, flag, i + 1 == arguments.size());
    }
}

bool CCmdl::HasParam(const QString& text, int n) const
{
    const qsizetype count = m_params.size();
    // With n = 2 and three parameters, only indices 0 and 1 are checked, so a match in the last
    // place does not count. With n <= 1, every index is checked.
    for (qsizetype i = 0; i < count && i <= count - n; ++i) {
        if (m_params[i].compare(text, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QString CCmdl::GetParamAfter(const QString& text, int n) const
{
    if (n < 0)
        return {};
    const qsizetype count = m_params.size();
    // Only indices with n parameters after them are reached, so "/o" followed by "a" with n = 1
    // returns "a", while a "/o" in last place never matches. A flag must be searched for with its
    // '/'.
    for (qsizetype i = 0; i + n < count; ++i) {
        if (m_params[i].compare(text, Qt::CaseInsensitive) == 0)
            return m_params[i + n];
    }
    return {};
}

}  // namespace tessa
