/*
 * Checks the language texts. ReadLanguageTexts turns tab-separated lines into a LangTextMap, and
 * GetLangText reads entries and their newline-separated parts from the shared TextTable.
 * DiscoverLanguages, InitLanguage, SelectLanguage and ShutdownLanguage find language files in the
 * program folder, pick one from the stored "Language" setting and write the choice back. All this
 * state is global, so each test builds its own files and setting first.
 */
#include <QBuffer>
#include <gtest/gtest.h>

#include "AppTestSupport.h"

using namespace tessa;
using namespace tessa::test;

namespace {

class LanguageTest : public ::testing::Test {
protected:
    AppFolders folders;
};

// Wraps the bytes in a read-only in-memory QBuffer, so ReadLanguageTexts reads them as it would a
// file into an empty table.
LangTextMap Parse(const QByteArray& bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    LangTextMap table;
    ReadLanguageTexts(buffer, table);
    return table;
}

}  // namespace

TEST_F(LanguageTest, FileRules)
{
    const LangTextMap table = Parse(
        "# 12\tcomment\r\n"
        "\r\n"
        "3\tTwo\\nlines\n"
        "no tab here\n"
        "12\tHello\n"
        "  \t 7\tpadded \\\"x\\\" back\\\\slash \t \r\n"
        "x\tno number\n"
        "-5\tnegative\n"
        "12\tWorld\n"
        "9\t\\q\n"
        "12\t   \n"
        "13\t\\ttabbed\\t\t \n"
        "20\t\xcf\xf0\xe8\xe2\xe5\xf2\n"
        "21\t\xd0\x9f\xd1\x80\xd0\xb8\n"
        "30 \tkey with space");
    // Key 13 keeps the escaped tab at its start but not the one at its end.
    const LangTextMap expected{
        {3, "Two\nlines"},
        {7, "padded \"x\" back\\slash"},
        {0, "no number"},
        {-5, "negative"},
        {12, "World"},
        {13, "\ttabbed"},
        {20, QString::fromUtf8("\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82")},  // code page 1251
        {21, QString::fromUtf8("\xd0\x9f\xd1\x80\xd0\xb8")},
        {30, "key with space"},
    };
    EXPECT_EQ(table, expected);
}

TEST_F(LanguageTest, TextParts)
{
    // Parts count newline-separated pieces from 0, so "first\nsecond" gives "second" for 1 and ""
    // for 2. No part, or -1, gives the whole text.
    TextTable() = Parse("3\tfirst\\nsecond\n");
    EXPECT_EQ(GetLangText(3, 1), "second");
    EXPECT_EQ(GetLangText(3, 0), "first");
    EXPECT_EQ(GetLangText(3, 2), "");
    EXPECT_EQ(GetLangText(3), "first\nsecond");
    EXPECT_EQ(GetLangText(3, -1), "first\nsecond");
    // An unknown key returns "" and, as the check after it shows, leaves an entry for that key.
    EXPECT_FALSE(TextTable().contains(99));
    EXPECT_EQ(GetLangText(99), "");
    EXPECT_EQ(GetLangText(99, 0), "");
    EXPECT_TRUE(TextTable().contains(99));
}

TEST_F(LanguageTest, DiscoveryAndChoice)
{
    ASSERT_TRUE(WriteLanguage(folders.ProgramFile("a.lng"), "English", "101\tFile A\r\n"));
    ASSERT_TRUE(WriteLanguage(folders.ProgramFile("b.LNG"), "Deutsch", "101\tDatei\r\n"));
    ASSERT_TRUE(WriteLanguage(folders.ProgramFile("c.lng"), "ENGLISH", "101\tFile C\r\n"));
    ASSERT_TRUE(WriteLanguage(folders.ProgramFile("d.lng"), "", "101\tNameless\r\n"));
    ASSERT_TRUE(WriteLanguage(folders.ProgramFile("e.lng"), "Espanol", "101\tArchivo\r\n"));
    ASSERT_TRUE(WriteLanguage(folders.ProgramFile("notes.txt"), "Text"));
    ASSERT_TRUE(WriteLanguage(folders.ProgramFile("f.lngx"), "Other"));

    // Only names ending in .lng, in any case, count, and they are listed in file-name order.
    // Discovery leaves the last one, index 4, chosen with its texts loaded.
    DiscoverLanguages();
    ASSERT_EQ(GetLanguageCount(), 5);
    const QStringList names{"English", "Deutsch", "ENGLISH", "", "Espanol"};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(GetLanguageName(i), names[i]) << i;
    EXPECT_EQ(GetLanguagePath(1), folders.ProgramFile("b.LNG"));
    EXPECT_EQ(GetLanguageName(5), "");
    EXPECT_EQ(GetLanguagePath(-1), "");
    EXPECT_EQ(GetCurrentLanguage(), 4);
    EXPECT_EQ(GetLangText(101), "Archivo");

    struct Case {
        const char* stored;  // null: absent
        int chosen;
        const char* caption;
    };
    // An absent or empty setting falls back to 0, even though d.lng's name is empty. Names match
    // without regard to case and the last match wins, so "english" picks index 2. An unknown name
    // also falls back to 0.
    const Case cases[] = {
        {nullptr, 0, "File A"},
        {"", 0, "File A"},
        {"english", 2, "File C"},  // the last of two names that differ in case
        {"deutsch", 1, "Datei"},
        {"Klingon", 0, "File A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "(absent)");
        Settings().remove(ProfileKey("Language"));
        if (c.stored)
            Settings().setValue(ProfileKey("Language"), QString::fromUtf8(c.stored));
        InitLanguage();
        EXPECT_EQ(GetLanguageCount(), 5);
        EXPECT_EQ(GetCurrentLanguage(), c.chosen);
        EXPECT_EQ(GetLangText(101), c.caption);
    }

    // The setting keeps the name, not the index, and then list, choice and table are emptied.
    SelectLanguage(1);
    ShutdownLanguage();
    EXPECT_EQ(Settings().value(ProfileKey("Language")).toString(), "Deutsch");
    EXPECT_EQ(GetLanguageCount(), 0);
    EXPECT_EQ(GetCurrentLanguage(), -1);
    EXPECT_TRUE(TextTable().isEmpty());
}

TEST_F(LanguageTest, SelectionOutsideTheListClearsAll)
{
    ASSERT_TRUE(WriteLanguage(folders.ProgramFile("a.lng"), "English", "101\tFile\r\n"));
    DiscoverLanguages();
    // Index 1 is past the only file, so everything is cleared rather than kept.
    SelectLanguage(1);
    EXPECT_EQ(GetLanguageCount(), 0);
    EXPECT_EQ(GetCurrentLanguage(), -1);
    EXPECT_EQ(GetLangText(101), "");
}

TEST_F(LanguageTest, DiscoveryOfOneNamedFile)
{
    ASSERT_TRUE(WriteLanguage(folders.ProgramFile("a.lng"), "English"));
    ASSERT_TRUE(WriteLanguage(folders.ProgramFile("extra.txt"), "Extra"));
    // Given a name, discovery looks at that file alone, whatever its extension.
    DiscoverLanguages("extra.txt");
    ASSERT_EQ(GetLanguageCount(), 1);
    EXPECT_EQ(GetLanguageName(0), "Extra");
}

TEST_F(LanguageTest, FileGoneBeforeSelectionLeavesTableEmpty)
{
    ASSERT_TRUE(WriteLanguage(folders.ProgramFile("a.lng"), "English", "101\tFile\r\n"));
    ASSERT_TRUE(WriteLanguage(folders.ProgramFile("b.lng"), "Deutsch", "101\tDatei\r\n"));
    DiscoverLanguages();
    ASSERT_TRUE(QFile::remove(folders.ProgramFile("a.lng")));
    // The index is taken even though loading fails.
    SelectLanguage(0);
    EXPECT_EQ(GetCurrentLanguage(), 0);
    EXPECT_TRUE(TextTable().isEmpty());
}

TEST_F(LanguageTest, NoLanguageFile)
{
    Settings().setValue(ProfileKey("Language"), "English");
    InitLanguage();
    EXPECT_EQ(GetLanguageCount(), 0);
    EXPECT_EQ(GetCurrentLanguage(), -1);
    EXPECT_EQ(GetLangText(101), "");
    ShutdownLanguage();
    // With nothing chosen, shutdown still writes the setting, as an empty name.
    EXPECT_TRUE(Settings().contains(ProfileKey("Language")));
    EXPECT_EQ(Settings().value(ProfileKey("Language")).toString(), "");
}
