/*
 * Keeps a process-wide list of language files and a table that maps text ids to the texts of the
 * selected file. DiscoverLanguages loads each ".lng" file once and takes its entry 1 as that
 * language's display name. InitLanguage then picks the stored language, or the first one, through
 * SelectLanguage. ShutdownLanguage stores the current name and empties the list and the table.
 * GetLangText reads whatever table the last load left behind.
 */
#include "core/Language.h"

#include <QFile>
#include <QSettings>

#include "core/CNumber.h"
#include "core/Paths.h"
#include "core/RegString.h"
#include "core/TextFile.h"

namespace tessa {
namespace {

// Kept in step: names[i] and paths[i] describe one language, and current is -1 when no language is
// chosen.
struct LanguageList {
    QStringList names;
    QStringList paths;
    int current = -1;
};

LanguageList& Languages()
{
    static LanguageList list;
    return list;
}

QString LanguageSettingKey()
{
    return QString::fromLatin1(kProfileGroup) + QStringLiteral("/Language");
}

bool IsBlank(QChar c, bool lineEnds)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') ||
           (lineEnds && (c == QLatin1Char('\r') || c == QLatin1Char('\n')));
}

// Trailing blanks are always cut; leading ones only when left is true.
QString Trimmed(const QString& text, bool left, bool lineEnds)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (left && begin < end && IsBlank(text[begin], lineEnds))
        ++begin;
    while (end > begin && IsBlank(text[end - 1], lineEnds))
        --end;
    return text.mid(begin, end - begin);
}

}  // namespace

LangTextMap& TextTable()
{
    static LangTextMap table;
    return table;
}

void ReadLanguageTexts(QIODevice& in, LangTextMap& table)
{
    QString line;
    while (ReadUtf8Line(in, line)) {
        line = Trimmed(line, true, true);
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const qsizetype tab = line.indexOf(QLatin1Char('\t'));
        if (tab < 0)
            continue;
        const int id = ReadInt(QStringView(line).left(tab));
        // The right end is trimmed again after unescaping. An empty result stores nothing, so an
        // earlier line with the same id keeps its text, while a later non-empty line replaces it.
        const QString text = Trimmed(UnescapeText(line.mid(tab + 1)), false, false);
        if (!text.isEmpty())
            table[id] = text;
    }
}

QString GetLangText(int id, int part)
{
    // Like the table lookup it stands for, an absent id gains an empty entry.
    const QString& text = TextTable()[id];
    if (part < 0)
        return text;
    // For example, the text "Open\nClose" with part 1 gives "Close", and part 2 gives an empty
    // string.
    const QStringList lines = SplitString(text, QStringLiteral("\n"));
    return part < lines.size() ? lines[part] : QString();
}

void LoadLanguageFile()
{
    TextTable().clear();
    const QString path = GetLanguagePath(Languages().current);
    if (path.isEmpty())
        return;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    ReadLanguageTexts(file, TextTable());
}

void ClearLanguage()
{
    TextTable().clear();
    Languages() = LanguageList();
}

void SelectLanguage(int index)
{
    // An index out of range clears the whole list and not only the selection, so with no languages
    // found, SelectLanguage(0) leaves everything empty.
    if (index >= 0 && index < GetLanguageCount()) {
        Languages().current = index;
        LoadLanguageFile();
    } else {
        ClearLanguage();
    }
}

void DiscoverLanguages(const QString& name)
{
    LanguageList& list = Languages();
    list.names.clear();
    list.paths.clear();
    const bool anyLanguage = name.isEmpty();
    const QString pattern = JoinPath(GetProgramFolder(), anyLanguage ? QStringLiteral("*.lng") : name);
    for (const QString& path : ListFolder(pattern, false)) {
        if (anyLanguage && !path.endsWith(QLatin1String(".lng"), Qt::CaseInsensitive))
            continue;
        list.paths.append(path);
        list.names.append(PathFileName(path));
        // Each file is loaded only to read its display name. After the loop, the table and current
        // belong to the last file found until a language is selected.
        list.current = int(list.paths.size()) - 1;
        LoadLanguageFile();
        // A file without entry 1 gets an empty name, which a stored setting cannot match.
        list.names.last() = TextTable().value(1);
    }
}

void InitLanguage()
{
    ClearLanguage();
    DiscoverLanguages();
    const QString stored = ProgramSettings().value(LanguageSettingKey()).toString();
    int chosen = 0;
    if (!stored.isEmpty()) {
        const QStringList& names = Languages().names;
        for (int i = 0; i < names.size(); ++i) {
            // No break, so when two names match, the last one wins. With no match, the first
            // language is used.
            if (names[i].compare(stored, Qt::CaseInsensitive) == 0)
                chosen = i;
        }
    }
    SelectLanguage(chosen);
}

int GetLanguageCount()
{
    return int(Languages().paths.size());
}

int GetCurrentLanguage()
{
    return Languages().current;
}

QString GetLanguageName(int index)
{
    const QStringList& names = Languages().names;
    return index >= 0 && index < names.size() ? names[index] : QString();
}

QString GetLanguagePath(int index)
{
    const QStringList& paths = Languages().paths;
    return index >= 0 && index < paths.size() ? paths[index] : QString();
}

void SaveLanguageSetting()
{
    QSettings& settings = ProgramSettings();
    // With no language chosen, an empty name is stored.
    settings.setValue(LanguageSettingKey(), GetLanguageName(Languages().current));
    settings.sync();
}

void ShutdownLanguage()
{
    SaveLanguageSetting();
    ClearLanguage();
}

}  // namespace tessa
