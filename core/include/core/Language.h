// Language texts: menus, captions, control texts and most report lines come from a
// table keyed by number, loaded from a language file "*.lng" in the program folder.
// Everything here is process-wide and used on the GUI thread only.
#pragma once

#include <QIODevice>
#include <QMap>
#include <QString>
#include <QStringList>

namespace tessa {

// The texts of the current language.
using LangTextMap = QMap<int, QString>;
LangTextMap& TextTable();

// Applies the rules of a language file to every line of `in`: trimmed lines, "#" and
// empty lines are comments, a line needs a TAB between id and text, the text is
// unescaped and right-trimmed, an empty text does not replace an earlier one.
void ReadLanguageTexts(QIODevice& in, LangTextMap& table);

// The text of `id` in the current language; with part >= 0 only that line of it
// (empty when there is no such line). An id without text gives an empty text.
QString GetLangText(int id, int part = -1);

// Discovery and choice at start: every language of the program folder, then the one
// stored in the profile ("Settings"/"Language"), else language 0.
void InitLanguage();
// Rebuilds the language list from the program folder: `name` (a file name there) or
// every "*.lng". The last language found stays current with its texts loaded.
void DiscoverLanguages(const QString& name = QString());
// Clears the table and fills it from the current language's file.
void LoadLanguageFile();
// Empties the table and the language list; no language is current.
void ClearLanguage();
// Makes language i current and loads it; an index outside the list clears everything.
void SelectLanguage(int index);

int GetLanguageCount();
// The current language's index; -1 when none is current.
int GetCurrentLanguage();
QString GetLanguageName(int index);
QString GetLanguagePath(int index);

// Writes the current language's name (empty when none) to "Settings"/"Language".
void SaveLanguageSetting();
// SaveLanguageSetting, then ClearLanguage.
void ShutdownLanguage();

}  // namespace tessa
