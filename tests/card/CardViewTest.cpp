/*
 * Tests the card pane CTessaView and the drawing functions DrawFinger, DrawCard, DrawReportText
 * and DrawIntelligenceChart. The fixture replaces the view's menu, print dialog and PDF save
 * dialog with runners that answer in code, shortens the redraw delays, and restores the defaults
 * afterwards. Select imitates the record list: it sets the document's current folder, then sends
 * an update that the view receives as coming from another view. The tests drive the view with
 * mouse and wheel events sent straight to its viewport. They judge the drawing by counting pixels
 * on white pages, and the printed card by the text that pdftotext extracts from the PDF.
 */
#include <QAction>
#include <QApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QMenu>
#include <QMouseEvent>
#include <QPdfWriter>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QProcess>
#include <QTimer>
#include <QScrollBar>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include "CardTestSupport.h"
#include "card/CardPainter.h"
#include "core/MessageBox.h"
#include "ui/TessaView.h"

using namespace tessa;
using namespace tessa::test;

namespace {

// Used as the record folder's name and its "ID".
const QString kId = QStringLiteral("20240102030405");

// SHA-1 over the raw pixel bytes, so a change to any stored pixel changes the result; used to show
// that drawing filters leave the loaded images untouched.
QByteArray Checksum(const CDibImage& image)
{
    return QCryptographicHash::hash(
        QByteArrayView(reinterpret_cast<const char*>(image.PixelMemory()), static_cast<qsizetype>(image.PixelBytes())),
        QCryptographicHash::Sha1);
}

// A white RGB32 page, so that any pixel which is not white counts as drawn.
QImage WhitePage(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    return image;
}

// The area is inclusive and clamped to the image, so rectangles that reach off the page are safe;
// QRect(0, 0, 120, 9) covers rows 0 to 8.
int CountPixels(const QImage& image, const QRect& area, const std::function<bool(QRgb)>& test)
{
    int n = 0;
    for (int y = std::max(0, area.top()); y <= std::min(image.height() - 1, area.bottom()); ++y)
        for (int x = std::max(0, area.left()); x <= std::min(image.width() - 1, area.right()); ++x)
            n += test(image.pixel(x, y)) ? 1 : 0;
    return n;
}

bool IsWhite(QRgb c)
{
    // The alpha byte is masked off, so only the colour decides.
    return (c & 0xffffff) == 0xffffff;
}

// Writes only when TESSA_GRAB_DIR is set, so normal runs leave no files behind.
void SaveForLooking(const QImage& image, const char* name)
{
    if (!GrabDir().isEmpty()) {
        QDir().mkpath(GrabDir());
        image.save(JoinPath(GrabDir(), QLatin1String(name)));
    }
}

// Runs pdftotext with "-layout", writing to standard output. If the program cannot start or does
// not finish within 60 s, the result is an empty string, so the text checks fail instead of
// hanging.
QString PdfText(const QString& path)
{
    QProcess process;
    process.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")});
    if (!process.waitForFinished(60000))
        return {};
    return QString::fromUtf8(process.readAllStandardOutput());
}

class CardViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Delays of 1 let the redraw timer fire within a short processEvents loop.
        CTessaView::SetRedrawDelays({1, 1});
        // Empty runners restore the view's default behaviour; tests that need a menu or dialog
        // install their own.
        CTessaView::SetMenuRunner({});
        CTessaView::SetPdfSaveRunner({});
        CTessaView::SetPrintDialogRunner({});
    }
    void TearDown() override
    {
        CTessaView::SetRedrawDelays({});
        CTessaView::SetMenuRunner({});
        CTessaView::SetPdfSaveRunner({});
        CTessaView::SetPrintDialogRunner({});
        // One test sets the closing flag, and it must not leak into later tests.
        SetAppClosing(false);
    }
    // Shows `folder` as the list does: current record, then an update from another view.
    void Select(CTessaView& view, const QString& folder, int hint = 0)
    {
        // The folder is set before the update, because the view decides from the document's
        // current folder whether to reload.
        f.doc->currentFolder = folder;
        // A null sender makes the update look as if it came from another view.
        f.doc->UpdateAllViews(nullptr, hint);
        (void)view;
    }
    void SendMouse(CTessaView& view, QEvent::Type type, QPoint at, Qt::MouseButton button,
                   Qt::MouseButtons buttons)
    {
        // sendEvent delivers the event synchronously, so its effect can be checked on the next
        // line.
        QMouseEvent event(type, QPointF(at), view.viewport()->mapToGlobal(QPointF(at)), button, buttons,
                          Qt::NoModifier);
        QApplication::sendEvent(view.viewport(), &event);
    }
    void Wheel(CTessaView& view, int delta)
    {
        // The vertical angle delta is the scroll amount: -120 is one notch down.
        QWheelEvent event(QPointF(10, 10), view.viewport()->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, delta),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view.viewport(), &event);
    }

    // Built before each test body runs, so each view is created on a fresh archive and document.
    CardFixture f;
};

}  // namespace

// A record is reloaded when the folder changes or when hint 1 comes from another view; it is never
// reloaded for the view's own update.
TEST_F(CardViewTest, UpdateRulesReloadOnlyWhenNeeded)
{
    const QString a = f.MakeRecord(kId);
    const QString b = f.MakeRecord(QStringLiteral("20240102030406"));
    CTessaView view(f.doc.get());
    const int start = view.GetLoadCount();
    Select(view, a);
    EXPECT_EQ(view.GetLoadCount(), start + 1);
    EXPECT_EQ(view.GetRecordFolder(), a);
    // Each load arms the redraw timer.
    EXPECT_TRUE(view.IsRedrawPending());
    f.doc->UpdateAllViews(nullptr, 0);  // same record, hint 0: no reload
    EXPECT_EQ(view.GetLoadCount(), start + 1);
    f.doc->UpdateAllViews(nullptr, 1);  // hint 1 reloads the same record
    EXPECT_EQ(view.GetLoadCount(), start + 2);
    f.doc->currentFolder = b;
    // The sender is the view itself, so even a new folder with hint 1 does not reload it.
    f.doc->UpdateAllViews(&view, 1);  // the card's own change: not reloaded
    EXPECT_EQ(view.GetLoadCount(), start + 2);
    f.doc->UpdateAllViews(nullptr, 0);  // another record
    EXPECT_EQ(view.GetLoadCount(), start + 3);
    EXPECT_EQ(view.GetRecordFolder(), b);
    // The folder is compared exactly.
    f.doc->currentFolder = b + QStringLiteral("/");
    // The folder is compared as a string, so a trailing slash counts as another record and reloads
    // it.
    f.doc->UpdateAllViews(nullptr, 0);
    EXPECT_EQ(view.GetLoadCount(), start + 4);

    // The redraw timer fires once after the last change, and a drawing disarms it.
    QElapsedTimer clock;
    clock.start();
    // Spins the event loop until the timer has fired, giving up after 5 s so that a broken timer
    // fails the test instead of hanging it.
    while (view.IsRedrawPending() && clock.elapsed() < 5000)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_FALSE(view.IsRedrawPending());
    f.doc->UpdateAllViews(nullptr, 0);
    EXPECT_TRUE(view.IsRedrawPending());
    view.resize(300, 200);
    // grab paints the view, and the paint clears the pending redraw without waiting for the timer.
    view.grab();
    EXPECT_FALSE(view.IsRedrawPending());
}

TEST_F(CardViewTest, RecordShownSetsTheDocumentsDisplaySettings)
{
    const QString inverted = f.MakeRecord(kId, {{QStringLiteral("Inversion"), QStringLiteral("1")},
                                                {QStringLiteral("ProcessImg"), QStringLiteral("0")}});
    CTessaView view(f.doc.get());
    int loaded = 0;
    // Counts RecordLoaded signals to show that the selection caused exactly one load.
    QObject::connect(&view, &CTessaView::RecordLoaded, [&] { ++loaded; });
    Select(view, inverted);
    EXPECT_EQ(loaded, 1);
    // The record's own settings, Inversion 1 and ProcessImg 0, are copied into the document.
    EXPECT_EQ(f.doc->inversion, 1);
    EXPECT_EQ(f.doc->processImg, 0);
}

TEST_F(CardViewTest, WheelAndDragScroll)
{
    CTessaView view(f.doc.get());
    view.resize(400, 300);
    Select(view, f.MakeRecord(kId));
    // The maximum must exceed 240 so that the wheel steps below are not clamped at the bottom.
    ASSERT_GT(view.verticalScrollBar()->maximum(), 240);
    EXPECT_EQ(view.verticalScrollBar()->value(), 0);
    Wheel(view, -120);  // one notch down
    EXPECT_EQ(view.verticalScrollBar()->value(), 120);
    // 120 - 240 = -120, held at the top.
    Wheel(view, 240);   // up past the top stays at 0
    EXPECT_EQ(view.verticalScrollBar()->value(), 0);
    Wheel(view, 120);
    EXPECT_EQ(view.verticalScrollBar()->value(), 0);

    // Dragging with the left button: the card follows the mouse.
    SendMouse(view, QEvent::MouseMove, {100, 200}, Qt::NoButton, Qt::NoButton);
    // Moving from 200 up to 150 with the left button scrolls by 200 - 150 = 50.
    SendMouse(view, QEvent::MouseMove, {100, 150}, Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(view.verticalScrollBar()->value(), 50);
    SendMouse(view, QEvent::MouseMove, {100, 180}, Qt::NoButton, Qt::LeftButton);
    // 150 to 180 scrolls back by 30, to 20.
    EXPECT_EQ(view.verticalScrollBar()->value(), 20);
    SendMouse(view, QEvent::MouseMove, {100, 250}, Qt::NoButton, Qt::LeftButton);
    // 180 to 250 would give 20 - 70 = -50, which is held at 0.
    EXPECT_EQ(view.verticalScrollBar()->value(), 0);  // not above the top
    SendMouse(view, QEvent::MouseMove, {100, 100}, Qt::NoButton, Qt::NoButton);
    // Without the button the position is only remembered for the next drag.
    EXPECT_EQ(view.verticalScrollBar()->value(), 0);  // without the button only remembered
}

TEST_F(CardViewTest, PageSizeFollowsClientZoomAndPaper)
{
    CTessaView view(f.doc.get());
    view.resize(400, 300);
    const int client = view.viewport()->width();
    // The page is as wide as the client area, and its height follows a ratio of 2900 to 2100 with
    // integer division; a width of 400 would give 552.
    EXPECT_EQ(view.GetPageSize(), QSize(client, client * 2900 / 2100));
    f.doc->zoom = 2;
    f.doc->UpdateAllViews(nullptr, 0);
    // Zoom multiplies both sides.
    EXPECT_EQ(view.GetPageSize(), QSize(2 * client, 2 * client * 2900 / 2100));
    // A page chosen in print setup replaces the card's own paper.
    view.GetPrinter().setPageOrientation(QPageLayout::Landscape);
    f.doc->UpdateAllViews(nullptr, 0);
    // In landscape the height is the viewport height times the zoom, and the width comes from the
    // printer's page.
    EXPECT_EQ(view.GetPageSize().height(), 2 * view.viewport()->height());
    EXPECT_GT(view.GetPageSize().width(), view.GetPageSize().height());
    view.GetPrinter().setPageOrientation(QPageLayout::Portrait);
    f.doc->UpdateAllViews(nullptr, 0);
    // Back in portrait, the printer's page gives a ratio of 2970 to 2100 instead of the card's own
    // 2900.
    EXPECT_EQ(view.GetPageSize(), QSize(2 * client, 2 * client * 2970 / 2100));
}

TEST_F(CardViewTest, FingerTypeMenuStoresHandSetTypes)
{
    const QString folder = f.MakeRecord(kId, {{QStringLiteral("FP0"), QStringLiteral("LL+")},
                                              {QStringLiteral("FP7"), QStringLiteral("LR")}});
    CTessaView view(f.doc.get());
    view.resize(500, 400);
    Select(view, folder);
    QStringList offered;
    int choose = kCmdFingerTypeNone;
    // Replaces the menu's exec. It records every offered text and returns the action whose data
    // equals `choose`; returning null means nothing was chosen.
    CTessaView::SetMenuRunner([&](QMenu& menu) -> QAction* {
        offered.clear();
        QAction* chosen = nullptr;
        for (QAction* action : menu.actions()) {
            offered << action->text();
            if (action->data().toInt() == choose)
                chosen = action;
        }
        return chosen;
    });

    // A right click on finger 0's print box opens the menu on finger 0.
    const CardLayout layout = view.ComputeLayout();
    const int loads = view.GetLoadCount();
    // The menu opens on a right-button release.
    SendMouse(view, QEvent::MouseButtonRelease, layout.printBoxes[0].ToQRect().center(), Qt::RightButton,
              Qt::NoButton);
    EXPECT_EQ(offered, (QStringList{"---", "A", "LL", "LR", "WL", "WR", "C"}));
    EXPECT_EQ(view.GetClickedFinger(), 0);
    // The record's "LL+" is stored as "LL" after the menu, and the record is reloaded once so the
    // card shows the new value.
    EXPECT_EQ(f.ReadKeys(folder)[QStringLiteral("FP0")], "LL");
    EXPECT_EQ(view.GetLoadCount(), loads + 1);
    EXPECT_EQ(view.GetRecord().Get("FP0"), "LL");

    // On finger 7's map label; "WR" stores "WR+".
    choose = kCmdFingerTypeWR;
    // A map label opens the menu as well, for that finger.
    SendMouse(view, QEvent::MouseButtonRelease, layout.mapLabels[7].ToQRect().center(), Qt::RightButton,
              Qt::NoButton);
    EXPECT_EQ(view.GetClickedFinger(), 7);
    EXPECT_EQ(f.ReadKeys(folder)[QStringLiteral("FP7")], "WR+");

    // Outside every cell: no menu.
    offered.clear();
    // (1, 1) lies in no print box or map label.
    SendMouse(view, QEvent::MouseButtonRelease, {1, 1}, Qt::RightButton, Qt::NoButton);
    EXPECT_TRUE(offered.isEmpty());
}

TEST_F(CardViewTest, FingerTypeThatCannotBeSavedIsTold)
{
    // The record is a copy whose ID names another record's folder, where it may not save.
    const QString other = QStringLiteral("20240102030406");
    // The copied record's "ID" names another folder, so the type cannot be stored.
    const QString folder = f.MakeRecord(kId, {{QStringLiteral("ID"), other},
                                              {QStringLiteral("Inversion"), QStringLiteral("0")},
                                              {QStringLiteral("ProcessImg"), QStringLiteral("1")}});
    const QString otherDb = JoinPath(f.MakeRecord(other, {}), QStringLiteral("db.txt"));
    const QByteArray otherBytes = ReadBytes(otherDb);
    CTessaView view(f.doc.get());
    Select(view, folder);
    MessageBoxRecorder boxes;
    // The menu returns no choice, so ShowFingerTypeMenu only sets the clicked finger; OnFingerType
    // then issues the command directly.
    CTessaView::SetMenuRunner([](QMenu&) -> QAction* { return nullptr; });
    view.ShowFingerTypeMenu(3);
    view.OnFingerType(kCmdFingerTypeA);
    ASSERT_EQ(boxes.texts.size(), 1);
    EXPECT_TRUE(boxes.texts[0].contains(QStringLiteral("could not be written"))) << boxes.texts[0].toStdString();
    EXPECT_TRUE(boxes.texts[0].contains(QStringLiteral("The folder \"%1\" belongs to another record.").arg(other)))
        << boxes.texts[0].toStdString();
    // The other record's db.txt keeps its bytes.
    EXPECT_EQ(ReadBytes(otherDb), otherBytes);

    // No record to load: the command does nothing.
    f.doc->currentFolder = JoinPath(f.root, QStringLiteral("20240102030499"));
    const int loads = view.GetLoadCount();
    view.OnFingerType(kCmdFingerTypeA);
    EXPECT_EQ(boxes.texts.size(), 1);
    // A current folder that does not exist gives no reload, no message and no new db.txt.
    EXPECT_EQ(view.GetLoadCount(), loads);
    EXPECT_FALSE(QFile::exists(JoinPath(f.doc->currentFolder, QStringLiteral("db.txt"))));
    // A finger outside 0 to 9 does nothing either.
    view.ShowFingerTypeMenu(10);
    view.OnFingerType(kCmdFingerTypeA);
    // Finger 10 is out of range, so the command is ignored.
    EXPECT_EQ(view.GetLoadCount(), loads);
}

TEST_F(CardViewTest, DoubleClickOnAPrintOpensTheScanDialogThenReloads)
{
    CTessaView view(f.doc.get());
    view.resize(500, 400);
    Select(view, f.MakeFullRecord(kId));
    // Without a drawing the view does not know where the prints are, and a double-click would hit
    // nothing.
    view.grab();  // the drawing notes where the prints are
    const CardLayout layout = view.ComputeLayout();
    const int loads = view.GetLoadCount();
    // (2, 2) lies outside every print.
    SendMouse(view, QEvent::MouseButtonDblClick, QPoint(2, 2), Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(view.GetLoadCount(), loads);  // outside the prints: nothing
    // The scan dialog runs modally: leave it at once.
    const auto leaveDialog = [] {
        // The zero timer runs inside the modal dialog's own event loop, so the dialog is closed
        // and SendMouse returns. The ASSERT only returns from this lambda.
        QTimer::singleShot(0, [] {
            QWidget* dialog = QApplication::activeModalWidget();
            ASSERT_NE(dialog, nullptr);
            dialog->close();
        });
    };
    leaveDialog();
    SendMouse(view, QEvent::MouseButtonDblClick, layout.printBoxes[3].ToQRect().center(), Qt::LeftButton,
              Qt::LeftButton);
    // After the dialog the view is reloaded with hint 1.
    EXPECT_EQ(view.GetLoadCount(), loads + 1);  // hint 1 after the dialog
    // Scrolled: the scroll position is added to the click.
    view.verticalScrollBar()->setValue(50);
    view.grab();
    leaveDialog();
    // The view scrolled 50 down, so the print sits 50 higher in the viewport; the view adds the
    // scroll value back to find finger 8.
    SendMouse(view, QEvent::MouseButtonDblClick, layout.printBoxes[8].ToQRect().center() - QPoint(0, 50),
              Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(view.GetLoadCount(), loads + 2);
}

TEST_F(CardViewTest, FiltersChangeTheShownPrintNotTheStoredOne)
{
    const QString folder = f.MakeFullRecord(kId);
    f.doc->currentFolder = folder;
    CCardRecord card;
    ASSERT_TRUE(LoadCardRecord(card, folder, *f.doc));
    // Checksum of the stored print, compared after drawing with every filter.
    const QByteArray stored = Checksum(card.fingerImages[1]);
    const CardRect box{10, 10, 106, 154};
    const auto draw = [&](bool process, bool invert) {
        QImage page = WhitePage(120, 170);
        QPainter painter(&page);
        DrawFinger(painter, card, 1, box, process, invert);
        return page;
    };
    const QImage plain = draw(false, false);
    // The display image built by the plain drawing, compared after the filtered drawings to show
    // they do not replace it.
    const QByteArray display = Checksum(card.displayImages[1]);
    const QImage inverted = draw(false, true);
    const QImage processed = draw(true, false);
    EXPECT_NE(plain, inverted);
    EXPECT_NE(plain, processed);
    // Inverting turns each blue level v into 255 - v at the same point.
    EXPECT_EQ(plain.pixel(50, 50) & 0xff, 255 - (inverted.pixel(50, 50) & 0xff));
    // Drawing again without filters gives the same page, so no filter left any state behind.
    EXPECT_EQ(draw(false, false), plain);
    EXPECT_EQ(Checksum(card.fingerImages[1]), stored);
    EXPECT_EQ(Checksum(card.displayImages[1]), display);
    EXPECT_EQ(card.displayImages[1].GetWidth(), 192);
    // Nothing outside the box.
    EXPECT_EQ(CountPixels(plain, QRect(0, 0, 120, 9), [](QRgb c) { return !IsWhite(c); }), 0);
}

TEST_F(CardViewTest, EmptyFingerShowsItsFrame)
{
    CCardRecord card;
    QImage page = WhitePage(60, 80);
    {
        QPainter painter(&page);
        // A card with no prints still draws finger 4's frame, even with both filters on.
        DrawFinger(painter, card, 4, {10, 10, 50, 70}, true, true);
    }
    for (const QPoint p : {QPoint(10, 10), QPoint(50, 10), QPoint(50, 70), QPoint(10, 70), QPoint(30, 10), QPoint(10, 40)})
        EXPECT_EQ(page.pixel(p) & 0xffffff, 0u) << p.x() << "," << p.y();
    // x 12 to 47 and y 12 to 67: the inside of the frame stays white.
    EXPECT_EQ(CountPixels(page, QRect(12, 12, 36, 56), [](QRgb c) { return !IsWhite(c); }), 0);
}

TEST_F(CardViewTest, NoLanguageFileDrawsWithoutCrashing)
{
    const QString folder = f.MakeFullRecord(kId);
    f.doc->currentFolder = folder;
    CCardRecord card;
    ASSERT_TRUE(LoadCardRecord(card, folder, *f.doc));
    // Without the texts every label is empty, and the drawing must still cope at every size.
    TextTable().clear();  // every text empty: labels sized by empty texts are left out
    for (const QSize size : {QSize(1000, 1380), QSize(40, 50), QSize(3, 3), QSize(0, 0)}) {
        // A QImage needs at least 1 x 1 pixels, while DrawCard is still given 0 x 0.
        QImage page = WhitePage(std::max(1, size.width()), std::max(1, size.height()));
        QPainter painter(&page);
        DrawCard(painter, card, *f.doc, size);
        painter.end();
        if (size.width() == 1000) {
            const CardLayout l = ComputeCardLayout(1000, 1380, true);
            // At full size the first print is still drawn, so the empty texts removed only the
            // labels.
            EXPECT_GT(CountPixels(page, l.printBoxes[0].ToQRect(), [](QRgb c) { return !IsWhite(c); }), 1000);
        }
    }
}

TEST_F(CardViewTest, NothingDrawnWhileClosingOrWithoutRecord)
{
    const QString folder = f.MakeFullRecord(kId);
    f.doc->currentFolder = folder;
    CCardRecord card;
    ASSERT_TRUE(LoadCardRecord(card, folder, *f.doc));
    const auto draw = [&] {
        QImage page = WhitePage(300, 400);
        QPainter painter(&page);
        DrawCard(painter, card, *f.doc, page.size());
        painter.end();
        // Counts the pixels that are not white, so 0 means nothing was drawn.
        return CountPixels(page, page.rect(), [](QRgb c) { return !IsWhite(c); });
    };
    EXPECT_GT(draw(), 0);
    // While the application is closing, DrawCard draws nothing at all.
    SetAppClosing(true);
    EXPECT_EQ(draw(), 0);
    SetAppClosing(false);
    // NAME is removed first, then keys until one is left.
    card.values.erase(QStringLiteral("NAME"));
    while (card.values.size() > 1)
        card.values.erase(card.values.begin());
    // A card with fewer than two keys counts as no record.
    EXPECT_EQ(draw(), 0);  // fewer than two keys
}

TEST_F(CardViewTest, FaceLeftOutWhenTheTextReachesBelowThePictures)
{
    CDibImage face;
    {
        // A red face of 40 x 48, counted by colour afterwards.
        QImage red(40, 48, QImage::Format_RGB32);
        red.fill(Qt::red);
        ASSERT_TRUE(face.FromQImage(red));
    }
    const CDibImage noChart;
    const auto reds = [&](int lineCount) {
        QStringList lines;
        for (int i = 0; i < lineCount; ++i)
            lines << QStringLiteral("line %1").arg(i);
        QImage page = WhitePage(300, 400);
        QPainter painter(&page);
        // T 200 wide: d = 8, so each line takes 8 units.
        DrawReportText(painter, lines, {0, 0, 200, 300}, {0, 100, 200, 150}, face, noChart);
        painter.end();
        // Only the face is red; text and frames are not.
        return CountPixels(page, page.rect(), [](QRgb c) { return qRed(c) > 200 && qGreen(c) < 60; });
    };
    // Four lines: e = 24 + 16 = 40, the face runs from 40 to 150, 91 wide, centred.
    EXPECT_EQ(reds(4), 110 * (110 * 40 / 48));
    // Twenty lines: e = 168 lies below the picture rectangle's bottom (150): no face.
    EXPECT_EQ(reds(20), 0);
    // No lines: neither text nor pictures.
    EXPECT_EQ(reds(0), 0);
}

// A 320 x 240 chart put into a 200 x 100 rectangle keeps 4:3, giving a width of 100 x 320 / 240 =
// 133.
TEST_F(CardViewTest, ChartPictureFittedAndTableDrawn)
{
    CDibImage chart;
    {
        QImage blue(320, 240, QImage::Format_RGB32);
        blue.fill(Qt::blue);
        ASSERT_TRUE(chart.FromQImage(blue));
    }
    QImage page = WhitePage(400, 300);
    {
        QPainter painter(&page);
        // C 200 x 100: the picture keeps 4 : 3, so it is 133 wide, from the left.
        DrawReportText(painter, {"x"}, {0, 0, 200, 50}, {10, 100, 210, 200}, CDibImage(), chart);
    }
    const auto blue = [](QRgb c) { return qBlue(c) > 200 && qRed(c) < 60; };
    // No blue outside the fitted picture, and the picture fills it from the rectangle's left edge
    // at x = 10.
    EXPECT_EQ(CountPixels(page, page.rect(), blue), 133 * 100);
    EXPECT_EQ(CountPixels(page, QRect(10, 100, 133, 100), blue), 133 * 100);

    // The table: title colour at its top left, nothing when every A is 0.
    IntelligenceValues values;
    values.a = {100, 50, 0, 0, 0, 0, 0, 0, 0};
    QImage table = WhitePage(400, 300);
    {
        QPainter painter(&table);
        DrawIntelligenceChart(painter, {0, 0, 300, 200}, values);
    }
    // The title's colour at the table's top left.
    EXPECT_EQ(table.pixel(1, 1) & 0xffffff, qRgb(192, 224, 224) & 0xffffff);
    // Checks the colour of the row just below the title.
    EXPECT_EQ(table.pixel(1, 21) & 0xffffff, qRgb(192, 192, 192) & 0xffffff);
    values.a.fill(0);
    QImage none = WhitePage(400, 300);
    {
        QPainter painter(&none);
        DrawIntelligenceChart(painter, {0, 0, 300, 200}, values);
    }
    // When no A value is positive, the table is not drawn.
    EXPECT_EQ(CountPixels(none, none.rect(), [](QRgb c) { return !IsWhite(c); }), 0);
}

// A V value of -inf keeps the bar geometry: no bar, and the cell's background from far
// off the page up to the V cell's end, so the row's V cell is the cell colour, not white.
TEST_F(CardViewTest, ChartRowWithAnEndlessNegativeVIsDrawn)
{
    // V1 "-inf" must be read as negative infinity and still give a drawable row.
    const QString folder = f.MakeRecord(kId, {{QStringLiteral("Left_Hemisphere"), QStringLiteral("40%")},
                                              {QStringLiteral("MultiplyIntellegenceA1"), QStringLiteral("50")},
                                              {QStringLiteral("MultiplyIntellegenceV1"), QStringLiteral("-inf")}});
    f.doc->currentFolder = folder;
    CCardRecord card;
    ASSERT_TRUE(LoadCardRecord(card, folder, *f.doc));
    QImage page = WhitePage(1000, 1380);
    {
        QPainter painter(&page);
        DrawCard(painter, card, *f.doc, page.size());
    }
    const ChartGeometry g =
        ComputeIntelligenceChart(ComputeCardLayout(1000, 1380, true).chart, ReadIntelligenceValues(card.values));
    ASSERT_TRUE(g.drawn);
    ASSERT_EQ(g.rows[0].k, 0);
    EXPECT_TRUE(g.rows[0].vBar.IsEmpty());
    // The V header cell shifted down to row 0, found from the row's name top.
    const QRect vCell = g.header[1].ToQRect().translated(0, g.rows[0].name.top - g.header[1].top);
    // Every pixel of the cell has the cell colour, so the background reached the whole cell
    // despite the endless value.
    EXPECT_EQ(CountPixels(page, vCell, [](QRgb c) { return (c & 0xffffff) == (kChartCellColor & 0xffffff); }),
              vCell.width() * vCell.height());
}

TEST_F(CardViewTest, PrintedToPdfWholeCard)
{
    const QString folder = f.MakeFullRecord(kId);
    f.doc->leadership = 1;
    CTessaView view(f.doc.get());
    view.resize(600, 500);
    Select(view, folder);

    QTemporaryDir out;
    QPrinter& printer = view.GetPrinter();
    printer.setOutputFormat(QPrinter::PdfFormat);
    const QString suggested = JoinPath(out.path(), QStringLiteral("suggested.pdf"));
    // The name the printer suggests is passed to the save dialog, but nothing may be written
    // there.
    printer.setOutputFileName(suggested);
    const QString path = JoinPath(out.path(), QStringLiteral("card.pdf"));
    QString asked;
    // The save dialog as the user answers it: first a path that cannot be written (told,
    // asked again), then the card's file.
    const QString blocked = JoinPath(out.path(), QStringLiteral("blocked.pdf"));
    // A folder with a child at the blocked path, so writing the PDF there fails.
    ASSERT_TRUE(QDir().mkpath(blocked + QStringLiteral("/in-the-way")));
    // Answers the save dialog: `write` tries a path and reports success, the first refusal is told
    // to the user, and the returned path is where the card was saved.
    CTessaView::SetPdfSaveRunner([&](QWidget*, const QString& suggestedPath, const auto& write) {
        asked = suggestedPath;
        if (write(blocked))
            return blocked;
        return write(path) ? path : QString();
    });
    // Accepts the print dialog without showing it.
    CTessaView::SetPrintDialogRunner([](QPrinter&, QWidget*) { return true; });
    MessageBoxRecorder boxes;
    view.OnFilePrint();
    EXPECT_EQ(asked, suggested);
    ASSERT_TRUE(QFile::exists(path));
    // Only the path chosen in the save dialog is written.
    EXPECT_FALSE(QFile::exists(suggested));
    // The blocked path was told and left as it was.
    ASSERT_EQ(boxes.texts.size(), 1);
    EXPECT_TRUE(boxes.texts[0].contains(QStringLiteral("could not be written"))) << boxes.texts[0].toStdString();
    // The failed write leaves the blocked folder as it was.
    EXPECT_TRUE(QFileInfo(blocked).isDir());

    // The file's page is the printer's page in device pixels.
    {
        QPdfWriter writer(JoinPath(out.path(), QStringLiteral("probe.pdf")));
        writer.setPageLayout(printer.pageLayout());
        writer.setResolution(printer.resolution());
        // A PDF writer with the printer's layout and resolution has the printer's size in device
        // pixels, so the card drawn for the printer fills the PDF page.
        EXPECT_EQ(QSize(writer.width(), writer.height()), QSize(printer.width(), printer.height()));
    }

    const QString text = PdfText(path);
    for (const char* expected : {"Anna Beispiel", "1980-05-21", "2024-01-02 03:04:05", "Thumb", "Index", "Middle",
                                 "Ring", "Little", "Left hand", "Right hand", "LL+", "WR", "Pulse=71.00",
                                 "Health=85.0%", "Questionnaire, extraversion: 75%", "Leadership: 48%",
                                 "Pattern types", "Multiple intelligences", "Interpersonal"}) {
        EXPECT_TRUE(text.contains(QLatin1String(expected))) << expected << "\n" << text.toStdString();
    }
    // The health file's "Total:" line is only a marker and is never printed.
    EXPECT_FALSE(text.contains(QLatin1String("Total:")));

    if (!GrabDir().isEmpty()) {
        QDir().mkpath(GrabDir());
        QFile::remove(JoinPath(GrabDir(), QStringLiteral("card.pdf")));
        QFile::copy(path, JoinPath(GrabDir(), QStringLiteral("card.pdf")));
        // The whole page as it prints at 150 dpi on A4.
        QImage page = WhitePage(1240, 1754);
        QPainter painter(&page);
        CCardRecord card;
        LoadCardRecord(card, folder, *f.doc);
        DrawCard(painter, card, *f.doc, page.size());
        painter.end();
        SaveForLooking(page, "card.png");
    }

    // Cancelled in the save dialog: nothing written.
    CTessaView::SetPdfSaveRunner([&](QWidget*, const QString&, const auto&) { return QString(); });
    // A cancelled save dialog makes PrintCard return false without another message.
    EXPECT_FALSE(view.PrintCard(printer));
    EXPECT_EQ(boxes.texts.size(), 1);
}

TEST_F(CardViewTest, PreviewShowsTheCardAndPrintsPdfThroughTheSaveDialog)
{
    CTessaView view(f.doc.get());
    Select(view, f.MakeFullRecord(kId));
    QTemporaryDir out;
    QPrinter& printer = view.GetPrinter();
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(JoinPath(out.path(), QStringLiteral("direct.pdf")));
    const QString path = JoinPath(out.path(), QStringLiteral("card.pdf"));
    int asked = 0;
    CTessaView::SetPdfSaveRunner([&](QWidget*, const QString&, const auto& write) {
        ++asked;
        return write(path) ? path : QString();
    });
    QPrintPreviewWidget preview(&printer);
    // The preview asks the view to paint its pages.
    QObject::connect(&preview, &QPrintPreviewWidget::paintRequested, &view, &CTessaView::OnPreviewPaintRequested);
    preview.updatePreview();
    EXPECT_EQ(preview.pageCount(), 1);
    // Drawing the preview does not open the save dialog.
    EXPECT_EQ(asked, 0);
    preview.print();
    // Printing from the preview goes through the save dialog once.
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(GetPathStatus(path), PathFile);
    // The printer's own output file is never created.
    EXPECT_EQ(GetPathStatus(printer.outputFileName()), PathMissing);
}

TEST_F(CardViewTest, PaneGrabsAtZoomOneAndTwo)
{
    const QString folder = f.MakeFullRecord(kId);
    CTessaView view(f.doc.get());
    view.resize(700, 900);
    Select(view, folder);
    // The pane at zoom 1; SaveForLooking keeps it only when a grab folder is set.
    const QImage one = view.grab().toImage();
    SaveForLooking(one, "card_pane_zoom1.png");
    // Prints, maps and the report are there.
    const CardLayout l = view.ComputeLayout();
    EXPECT_GT(CountPixels(one, l.printBoxes[0].ToQRect(), [](QRgb c) { return !IsWhite(c); }), 100);
    EXPECT_GT(CountPixels(one, l.mapBoxes[9].ToQRect(), [](QRgb c) { return !IsWhite(c); }), 100);
    EXPECT_GT(CountPixels(one, l.reportText.ToQRect(), [](QRgb c) { return !IsWhite(c); }), 100);

    f.doc->zoom = 2;
    f.doc->UpdateAllViews(nullptr, 0);
    // At zoom 2 the pane is scrolled by a quarter of the width and a sixth of the height, so the
    // grab shows another part of the card.
    view.horizontalScrollBar()->setValue(view.GetPageSize().width() / 4);
    view.verticalScrollBar()->setValue(view.GetPageSize().height() / 6);
    const QImage two = view.grab().toImage();
    SaveForLooking(two, "card_pane_zoom2.png");
    // Zoom and scroll change what the pane shows.
    EXPECT_NE(one, two);
}
