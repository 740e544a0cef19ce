// The one drawing of the card, for the screen, the printer, the preview, PDF files and
// tests: header, ten finger cells, report text, pictures and the intelligence table on
// a page of W x H device units. Text is placed by the top of its cell and clipped to
// its rectangle; images are stretched without smoothing; empty or inverted
// rectangles fill nothing.
#pragma once

#include <QPageLayout>
#include <QSize>
#include <QString>
#include <QStringList>

#include <vector>

#include "card/CardChart.h"
#include "card/CardLayout.h"
#include "card/CardRecord.h"

class QPainter;

namespace tessa {

class CTessaDoc;

// Cell height of the font in which label proportions are measured: one fixed font,
// whose proportions alone set the label sizes, on every device.
inline constexpr int kReferenceFontHeight = 16;

// Draws the card of `card` on a page of `page` device units with the document's
// display settings. Nothing while the program closes, nothing without a record or with
// fewer than two keys. `fingerBoxes` (screen only) receives the ten print boxes.
void DrawCard(QPainter& painter, CCardRecord& card, const CTessaDoc& doc, QSize page,
              std::vector<CardRect>* fingerBoxes = nullptr);

// The layout of the document's current record on a page: half width when it has
// report lines.
CardLayout ComputeCardLayoutFor(CCardRecord& card, const CTessaDoc& doc, QSize page);

// The steps of DrawCard.
void DrawHeader(QPainter& painter, const CCardRecord& card, const CardRect& rect);
// The print of finger i: its normalised display image (made here when missing) with
// contrast processing and inversion applied to a copy; an empty finger shows the
// box's outline.
void DrawFinger(QPainter& painter, CCardRecord& card, int finger, const CardRect& box, bool processImg,
                bool inversion);
void DrawFingerName(QPainter& painter, const CardRect& rect, int finger);
void DrawMapImage(QPainter& painter, const CCardRecord& card, int finger, const CardRect& box);
void DrawPatternLabel(QPainter& painter, const CCardRecord& card, const CardRect& rect, int finger);
void DrawHandLabels(QPainter& painter, const CardRect& box0, const CardRect& box5);
void DrawReportText(QPainter& painter, const QStringList& lines, const CardRect& text, CardRect picture,
                    const CDibImage& face, const CDibImage& chart);
void DrawIntelligenceChart(QPainter& painter, const CardRect& rect, const IntelligenceValues& values);

// Writes the card as a one-page PDF file of the given page layout and resolution,
// whole or not at all. `reason` receives the system's reason of a failure.
bool WriteCardPdf(const QString& path, const QPageLayout& layout, int resolution, CCardRecord& card,
                  const CTessaDoc& doc, QString* reason = nullptr);

}  // namespace tessa
