/*
 * Tests CRegString, a string bound to one named value in the application's QSettings store. Also
 * tests CUlixFont, whose instances share a user count and whose height is set through SetHeight.
 * The settings tests write real values under fixed names.
 */
#include <QFontInfo>
#include <QFontMetricsF>
#include <QSettings>
#include <gtest/gtest.h>

#include "core/RegString.h"
#include "core/UlixFont.h"

using namespace tessa;

TEST(CRegString, AbsentValueIsCreatedAtDestruction)
{
    {
        CRegString s;
        // Bind returns false for an absent value and leaves the string empty. The value assigned
        // afterwards is written when the object is destroyed, so the next Bind finds it.
        EXPECT_FALSE(s.Bind("RegTestAbsent"));
        EXPECT_TRUE(s.isEmpty());
        s = "written";
    }
    QSettings settings("Voran", "Tessivo");
    EXPECT_EQ(settings.value("RegTestAbsent").toString(), "written");
    {
        CRegString s;
        EXPECT_TRUE(s.Bind("RegTestAbsent"));
        EXPECT_EQ(QString(s), "written");
    }
}

TEST(CRegString, OverlongValueIsNotOverwritten)
{
    // One character over kMaxChars makes Bind refuse the value. The object stays empty, and
    // destroying it leaves the stored long value as it was.
    const QString longValue(CRegString::kMaxChars + 1, 'x');
    QSettings("Voran", "Tessivo").setValue("RegTestLong", longValue);
    {
        CRegString s;
        EXPECT_FALSE(s.Bind("RegTestLong"));
        EXPECT_TRUE(s.isEmpty());
    }
    EXPECT_EQ(QSettings("Voran", "Tessivo").value("RegTestLong").toString(), longValue);
    CRegString unbound;
    // An empty name cannot be bound.
    EXPECT_FALSE(unbound.Bind(""));
}

TEST(CUlixFont, SharedFileAndHeights)
{
    EXPECT_EQ(CUlixFont::UserCount(), 0);
    {
        CUlixFont a;
        CUlixFont b;
        EXPECT_EQ(CUlixFont::UserCount(), 2);
        // A negative height becomes the pixel size, so -20 gives 20. The positive 30 yields ascent
        // plus descent of about 30, within 2.
        a.SetHeight(-20);
        EXPECT_EQ(a.pixelSize(), 20);
        b.SetHeight(30);
        const QFontMetricsF m(b);
        EXPECT_NEAR(m.ascent() + m.descent(), 30.0, 2.0);
    }
    EXPECT_EQ(CUlixFont::UserCount(), 0);
}

TEST(CUlixFont, WithoutThePrivateFileTheListTakesTheFaceOfArial)
{
    // The machine's face for "Arial" alone (on Debian the metric-compatible one from
    // fonts-liberation2, installed by scripts/setup).
    const QString arial = QFontInfo(QFont(QStringLiteral("Arial"))).family();
    // The test is skipped when the plain request resolves to a face that is not metric-compatible.
    if (arial != QStringLiteral("Liberation Sans") && arial != QStringLiteral("Arial"))
        GTEST_SKIP() << "no face metric-compatible with Arial here (\"Arial\" is " << arial.toStdString()
                     << "): install fonts-liberation2";
    CUlixFont font;
    // With no private font file loaded, PrivateFamily is empty, and every height resolves to the
    // same face as a plain request.
    ASSERT_TRUE(CUlixFont::PrivateFamily().isEmpty());
    for (int height : {-13, 20, 40}) {
        font.SetHeight(height);
        EXPECT_EQ(QFontInfo(font).family().toStdString(), arial.toStdString()) << height;
    }
}
