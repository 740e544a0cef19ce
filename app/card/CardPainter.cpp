/*
 * Draws a card record onto any QPainter device in one pass, so screen, printer, preview and PDF
 * share the same code. DrawCard builds the report lines first; whether there are any chooses full
 * or half width in ComputeCardLayout. It then paints the report text with its pictures, the
 * intelligence table and the header. For each finger it paints the print, name, map and pattern
 * label, and the hand labels come last. Label fonts are sized from proportions measured in one
 * reference font. Finger prints come from a display image cached in the record, with the filters
 * applied to a throwaway copy.
 */
#include "card/CardPainter.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPdfWriter>

#include <algorithm>
#include <span>

#include "card/CardReport.h"
#include "core/AppFlags.h"
#include "core/AtomicFile.h"
#include "core/Language.h"
#include "core/TessaDoc.h"
#include "core/UlixFont.h"
#include "image/GreyFilters.h"
#include "image/ScanNormalize.h"

namespace tessa {
namespace {

struct Extent {
    int cx = 0;
    int cy = 0;
};

Extent Measure(const QPainter& painter, const QFont& font, const QString& text)
{
    // Metrics are taken for the painter's device so that widths match its resolution, which
    // differs between screen, printer and PDF.
    const QFontMetrics fm(font, painter.device());
    return {fm.horizontalAdvance(text), fm.height()};
}

// Makes `font` a display font of cell height h; false (draw no text) below 1.
bool SetCardFont(CUlixFont& font, int height)
{
    if (height < 1)
        return false;
    font.SetHeight(height);
    return true;
}

Extent MeasureInReferenceFont(const QPainter& painter, const QString& text)
{
    CUlixFont reference;
    // A fixed height makes cy / cx a pure proportion of the text, which callers scale to a
    // rectangle's width.
    reference.SetHeight(kReferenceFontHeight);
    return Measure(painter, reference, text);
}

// Text with the top of its cell at (x, y), clipped to `clip`.
void DrawTextAt(QPainter& painter, const QFont& font, int x, int y, const CardRect& clip, const QString& text)
{
    if (clip.IsEmpty() || text.isEmpty())
        return;
    // save and restore keep this clip from narrowing every later drawing, because IntersectClip
    // intersects with the clip already set.
    painter.save();
    painter.setFont(font);
    painter.setClipRect(clip.ToQRect(), Qt::IntersectClip);
    // drawText places the baseline, so the ascent is added to put the top of the text at y.
    painter.drawText(QPoint(x, y + QFontMetrics(font, painter.device()).ascent()), text);
    painter.restore();
}

void FillCardRect(QPainter& painter, const CardRect& rect, QRgb color)
{
    if (!rect.IsEmpty())
        painter.fillRect(rect.ToQRect(), QColor(color));
}

void DrawStretched(QPainter& painter, const CDibImage& image, const CardRect& rect)
{
    if (image.IsNull() || rect.IsEmpty())
        return;
    painter.save();
    // Smoothing is switched off for this image only; restore brings back the previous hint.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(rect.ToQRect(), image.ToQImage());
    painter.restore();
}

// The filters work on grey bytes; a display image of another depth is made grey first.
void MakeGrey(CDibImage& image)
{
    if (image.GetBPP() == 8)
        return;
    CDibImage grey;
    // When the grey image cannot be made, the image keeps its depth, and DrawFinger then skips the
    // filters because of its 8-bit check.
    if (!EnsureImage(grey, image.GetWidth(), image.GetHeight(), 8))
        return;
    for (int y = 0; y < image.GetHeight(); ++y)
        for (int x = 0; x < image.GetWidth(); ++x)
            SetGrayPixel(grey, x, y, GetGrayPixel(image, x, y));
    image = std::move(grey);
}

void DrawCentredLabel(QPainter& painter, const CardRect& rect, int height, const QString& text)
{
    CUlixFont font;
    if (!SetCardFont(font, height))
        return;
    const Extent e = Measure(painter, font, text);
    // The text is centred by (width - text width) / 2. A text wider than the rectangle starts left
    // of it and is clipped at both ends.
    DrawTextAt(painter, font, rect.left + (rect.right - e.cx - rect.left) / 2, rect.top, rect, text);
}

void DrawChartHeaderRow(QPainter& painter, const ChartGeometry& g)
{
    CUlixFont font;
    // The font takes two thirds of the row's height, and each text starts rh / 6 below the row's
    // top, which leaves a sixth above and a sixth below.
    if (!SetCardFont(font, g.rowHeight * 2 / 3))
        return;
    const int rh = g.rowHeight;
    const CardRect& a = g.header[0];
    const QString aText = GetLangText(1250);
    Extent e = Measure(painter, font, aText);
    // The A heading is right-aligned, a third of the text's height in from the cell's right edge,
    // which is where the A bars start.
    DrawTextAt(painter, font, a.right - e.cy / 3 - e.cx, a.top + rh / 6, a, aText);

    QString vText = GetLangText(1251);
    // Each '#' in text 1251 becomes the character 0x2206 before measuring, so the measured width
    // is that of the drawn text.
    vText.replace(QLatin1Char('#'), QChar(0x2206));
    const CardRect& v = g.header[1];
    e = Measure(painter, font, vText);
    DrawTextAt(painter, font, v.left + e.cy / 3, v.top + rh / 6, v, vText);

    for (int c = 2; c < 4; ++c) {
        // Header cells 2 and 3 take texts 1252 and 1253.
        const QString text = GetLangText(1252 + c - 2);
        const CardRect& cell = g.header[c];
        e = Measure(painter, font, text);
        DrawTextAt(painter, font, cell.left + e.cy / 3, cell.top + rh / 6, cell, text);
    }
}

void DrawChartRowTexts(QPainter& painter, const ChartGeometry& g)
{
    CUlixFont font;
    if (!SetCardFont(font, g.rowHeight * 2 / 3))
        return;
    const int rh = g.rowHeight;
    const QString title = GetLangText(1230);
    Extent e = Measure(painter, font, title);
    DrawTextAt(painter, font, g.title.left + (g.title.right - e.cx - g.title.left) / 2, g.title.top + rh / 6,
               g.title, title);
    for (const ChartRow& row : g.rows) {
        // Rows come in sorted order, so the texts follow row.k, not the row's position. The name
        // is entry 0 of text 1202 + k with entry 1 in brackets, and the formula is text 1240 + k.
        const QString name = GetLangText(1202 + row.k, 0) + QStringLiteral(" (") + GetLangText(1202 + row.k, 1) +
                             QStringLiteral(")");
        e = Measure(painter, font, name);
        DrawTextAt(painter, font, row.name.left + e.cy / 3, row.name.top + rh / 6, row.name, name);
        const QString formula = GetLangText(1240 + row.k);
        e = Measure(painter, font, formula);
        DrawTextAt(painter, font, row.formula.left + e.cy / 3, row.formula.top + rh / 6, row.formula, formula);
    }
}

}  // namespace

CardLayout ComputeCardLayoutFor(CCardRecord& card, const CTessaDoc& doc, QSize page)
{
    // Builds the lines exactly as DrawCard does, so the layout returned matches the drawn one for
    // the same record and page.
    const QStringList lines = BuildReportLines(GatherReportSources(doc, card.analyseLines));
    return ComputeCardLayout(page.width(), page.height(), !lines.isEmpty());
}

void DrawCard(QPainter& painter, CCardRecord& card, const CTessaDoc& doc, QSize page,
              std::vector<CardRect>* fingerBoxes)
{
    if (IsAppClosing())
        return;
    // Cleared before any early return, so a caller never keeps the boxes of an earlier card when
    // nothing is drawn.
    if (fingerBoxes)
        fingerBoxes->clear();
    // LoadCardRecord sets the folder only when a load succeeds, so a record that failed to load
    // draws nothing.
    if (card.folder.isEmpty() || card.values.size() < 2)
        return;

    const ReportSources sources = GatherReportSources(doc, card.analyseLines);
    const QStringList lines = BuildReportLines(sources);
    const CardLayout l = ComputeCardLayout(page.width(), page.height(), !lines.isEmpty());

    // The pen and background mode set here are undone by the matching restore at the end.
    painter.save();
    painter.setPen(Qt::black);
    painter.setBackgroundMode(Qt::TransparentMode);
    DrawReportText(painter, lines, l.reportText, l.picture, card.face, card.chart);
    DrawIntelligenceChart(painter, l.chart, ReadIntelligenceValues(sources.values));
    DrawHeader(painter, card, l.header);
    for (int d = 0; d < kCardFingers; ++d) {
        if (fingerBoxes)
            fingerBoxes->push_back(l.printBoxes[d]);
        DrawFinger(painter, card, d, l.printBoxes[d], doc.processImg != 0, doc.inversion != 0);
        DrawFingerName(painter, l.printLabels[d], d);
        DrawMapImage(painter, card, d, l.mapBoxes[d]);
        DrawPatternLabel(painter, card, l.mapLabels[d], d);
    }
    DrawHandLabels(painter, l.printBoxes[0], l.printBoxes[5]);
    painter.restore();
}

void DrawHeader(QPainter& painter, const CCardRecord& card, const CardRect& rect)
{
    const int c = rect.Height() / 3;
    CUlixFont font;
    if (!SetCardFont(font, c * 3 / 4))
        return;
    const QString space = QStringLiteral(" ");
    DrawTextAt(painter, font, rect.left, rect.top, rect, GetLangText(2201) + space + card.Get(QStringLiteral("NAME")));
    DrawTextAt(painter, font, rect.left, rect.top + c, rect,
               GetLangText(2202) + space + FormatRecordIdAsDate(card.Get(QStringLiteral("BD"))).left(10));
    DrawTextAt(painter, font, rect.left, rect.top + 2 * c, rect,
               GetLangText(2203) + space + FormatRecordIdAsDate(card.Get(QStringLiteral("DATE"))));
}

void DrawFinger(QPainter& painter, CCardRecord& card, int i, const CardRect& box, bool processImg, bool inversion)
{
    if (i < 0 || i >= kCardFingers)
        return;
    if (card.fingerImages[i].IsNull()) {
        // The fifth point repeats the first, so the outline closes.
        const QPoint corners[] = {{box.left, box.top}, {box.right, box.top}, {box.right, box.bottom},
                                  {box.left, box.bottom}, {box.left, box.top}};
        painter.drawPolyline(corners, 5);
        return;
    }
    CDibImage& display = card.displayImages[i];
    if (display.IsNull())
        NormalizeScanWindow(card.fingerImages[i], display, card.Get(QStringLiteral("SCAN")));
    // The filters change only this copy: switching them needs no reload.
    CDibImage copy;
    // A failed copy draws nothing, not even the outline.
    if (!CopyImage(display, copy))
        return;
    MakeGrey(copy);
    // The filters run only on an 8-bit image whose bits are available. Processing flattens first
    // and then normalises contrast, and inversion comes last, so it acts on the processed pixels.
    if (uint8_t* bits = GetImageBits(copy); bits && copy.GetBPP() == 8) {
        const std::span<uint8_t> pixels(bits, copy.PixelBytes());
        const ImageSize size{copy.GetWidth(), copy.GetHeight()};
        if (processImg) {
            FlattenBackground(pixels, size);
            NormalizeContrast(pixels, size);
        }
        if (inversion)
            InvertImage(pixels, size);
    }
    DrawStretched(painter, copy, box);
}

void DrawMapImage(QPainter& painter, const CCardRecord& card, int i, const CardRect& box)
{
    if (i < 0 || i >= kCardFingers)
        return;
    DrawStretched(painter, card.mapImages[i], box);
}

void DrawFingerName(QPainter& painter, const CardRect& rect, int i)
{
    if (i < 0 || i >= kCardFingers)
        return;
    // Sized so that text 2111 would fill three quarters of the label's width; without
    // that text there is nothing to size by.
    const Extent reference = MeasureInReferenceFont(painter, GetLangText(2111));
    if (reference.cx <= 0)
        return;
    // 2110 + i % 5 gives both hands the same five names. Example: a reference of 80 x 20 and a
    // label 160 wide give a font height of (160 x 20 / 80) x 3 / 4 = 30.
    DrawCentredLabel(painter, rect, (rect.Width() * reference.cy / reference.cx) * 3 / 4, GetLangText(2110 + i % 5));
}

void DrawPatternLabel(QPainter& painter, const CCardRecord& card, const CardRect& rect, int i)
{
    if (i < 0 || i >= kCardFingers)
        return;
    const Extent reference = MeasureInReferenceFont(painter, QStringLiteral("WRRRRRRRRRRR"));
    if (reference.cx <= 0)
        return;
    // The pattern label is sized so that the reference string would fill the whole width, and it
    // shows the record's key FP0 to FP9.
    DrawCentredLabel(painter, rect, rect.Width() * reference.cy / reference.cx,
                     card.Get(QStringLiteral("FP%1").arg(i)));
}

void DrawHandLabels(QPainter& painter, const CardRect& box0, const CardRect& box5)
{
    // Text 2102 laid along a print box's height fills it.
    const Extent reference = MeasureInReferenceFont(painter, GetLangText(2102));
    if (reference.cx <= 0)
        return;
    CUlixFont font;
    // Both strips use box0's height; box5 is one print pitch lower and has the same height.
    if (!SetCardFont(font, box0.Height() * reference.cy / reference.cx))
        return;
    const QFontMetrics fm(font, painter.device());
    const std::pair<int, const CardRect*> hands[] = {{2101, &box0}, {2102, &box5}};
    for (const auto& [textId, box] : hands) {
        const QString text = GetLangText(textId);
        const int cy = fm.height();
        // The strip is one font height wide and ends 5 units left of the box.
        const CardRect strip{box->left - cy - 5, box->top, box->left - 5, box->bottom};
        if (strip.IsEmpty() || text.isEmpty())
            continue;
        // Written upwards from the box's bottom, the top of the text against the
        // strip's left edge.
        painter.save();
        painter.setClipRect(strip.ToQRect(), Qt::IntersectClip);
        // After translating to the strip's bottom-left and rotating by -90 degrees, x runs up the
        // strip and y to the right. A baseline at the ascent therefore puts the text's top on the
        // strip's left edge.
        painter.translate(strip.left, box->bottom);
        painter.rotate(-90);
        painter.setFont(font);
        painter.drawText(QPoint(0, fm.ascent()), text);
        painter.restore();
    }
}

void DrawReportText(QPainter& painter, const QStringList& lines, const CardRect& T, CardRect C, const CDibImage& face,
                    const CDibImage& chart)
{
    if (lines.isEmpty())
        return;
    // The font height is a 25th of the text width, but never under 8 units.
    const int d = std::max(8, T.Width() / 25);
    CUlixFont font;
    font.SetHeight(d);
    const QFontMetrics fm(font, painter.device());
    // y is the offset of the next line. e is the top for the face: the last drawn line's bottom
    // plus one empty line.
    int y = 0;
    int e = T.top;
    for (const QString& line : lines) {
        const int cx = fm.horizontalAdvance(line);
        if (cx <= T.Width()) {
            DrawTextAt(painter, font, T.left, T.top + y, T, line);
            e = T.top + y + 2 * d;
        } else {
            QString first, rest;
            // A line is wrapped only once. The character count assumes evenly wide characters: 100
            // characters measuring 1500 in a width of 1000 give 66. The rest is drawn on the next
            // line whatever its width and is clipped by T.
            WrapReportLine(line, first, rest, static_cast<int>(line.size() * T.Width() / cx));
            DrawTextAt(painter, font, T.left, T.top + y, T, first);
            DrawTextAt(painter, font, T.left, T.top + y + d, T, rest);
            e = T.top + y + 3 * d;
            y += d;
        }
        y += d;
    }

    if (!chart.IsNull()) {
        // Fitted into the picture rectangle at its top-left corner, keeping proportions.
        const long long pw = chart.GetWidth(), ph = chart.GetHeight();
        // The aspect test uses cross products in long long. A picture rectangle of 600 x 400 and a
        // chart of 300 x 100 give 60000 against 120000, so the height shrinks to 600 x 100 / 300 =
        // 200.
        if (C.Width() * ph > C.Height() * pw)
            C.right = C.left + static_cast<int>(C.Height() * pw / ph);
        else
            C.bottom = C.top + static_cast<int>(C.Width() * ph / pw);
        DrawStretched(painter, chart, C);
    }
    if (!face.IsNull()) {
        // Below the text, centred, never below the chart picture. When the text already
        // reaches that far there is no room: no face rather than one drawn upside
        // down over the text.
        const long long fw = face.GetWidth(), fh = face.GetHeight();
        // The face would be as wide as T, but its bottom is capped at the chart picture's bottom,
        // as fitted above.
        const int bottom = static_cast<int>(std::min<long long>(e + T.Width() * fh / fw, C.bottom));
        if (bottom > e) {
            // The width follows from the capped height; when it is narrower than T the face is
            // centred.
            const int width = static_cast<int>((bottom - e) * fw / fh);
            int left = T.left, right = T.right;
            if (width < T.Width()) {
                right = T.right - (T.right - width - T.left) / 2;
                left = right - width;
            }
            DrawStretched(painter, face, {left, e, right, bottom});
        }
    }
}

void DrawIntelligenceChart(QPainter& painter, const CardRect& rect, const IntelligenceValues& values)
{
    const ChartGeometry g = ComputeIntelligenceChart(rect, values);
    if (!g.drawn)
        return;
    // The order matters: cell backgrounds first, bars over them, and texts last so no fill covers
    // them.
    FillCardRect(painter, g.title, kChartTitleColor);
    for (const CardRect& cell : g.header)
        FillCardRect(painter, cell, kChartHeaderColor);
    DrawChartHeaderRow(painter, g);
    for (const ChartRow& row : g.rows) {
        FillCardRect(painter, row.aBackground, kChartCellColor);
        FillCardRect(painter, row.vBackground, kChartCellColor);
        FillCardRect(painter, row.name, kChartCellColor);
        FillCardRect(painter, row.formula, kChartCellColor);
        FillCardRect(painter, row.aBar, row.aColor);
        FillCardRect(painter, row.vBar, row.vColor);
    }
    DrawChartRowTexts(painter, g);
}

bool WriteCardPdf(const QString& path, const QPageLayout& layout, int resolution, CCardRecord& card,
                  const CTessaDoc& doc, QString* reason)
{
    // WriteFileWhole gets the drawing as a callback on its device. A false return from
    // painter.begin or painter.end makes the write fail.
    return WriteFileWhole(
        path,
        [&](QIODevice& device) {
            QPdfWriter writer(&device);
            writer.setCreator(QStringLiteral("Tessa"));
            writer.setTitle(card.Get(QStringLiteral("NAME")));
            writer.setPageLayout(layout);
            // Without a positive resolution the writer keeps its own. The page size for DrawCard
            // is read from the writer afterwards, so it is in the writer's device units.
            if (resolution > 0)
                writer.setResolution(resolution);
            QPainter painter;
            if (!painter.begin(&writer))
                return false;
            DrawCard(painter, card, doc, QSize(writer.width(), writer.height()));
            return painter.end();
        },
        reason);
}

}  // namespace tessa
