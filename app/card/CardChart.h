// The table of the nine multiple-intelligence values at the bottom of the card: the
// values from the record's keys, their order and every cell and bar of the table.
#pragma once

#include <QRgb>

#include <array>

#include "card/CardLayout.h"
#include "core/RecordStore.h"

namespace tessa {

inline constexpr int kIntelligences = 9;

struct IntelligenceValues {
    std::array<double, kIntelligences> a{};  // "MultiplyIntellegenceA1" ... "A9"
    std::array<double, kIntelligences> v{};  // "MultiplyIntellegenceV1" ... "V9"
};

// The values of the keys, each falling back to the misspelt "MultiplyItellegence..."
// key when the first is empty; read as numbers ("73.5%" is 73.5).
IntelligenceValues ReadIntelligenceValues(const DbValues& values);

// Largest A first; equal values keep the lower index first.
std::array<int, kIntelligences> OrderIntelligences(const std::array<double, kIntelligences>& a);

// (2c + 255) / 3 for each of red, green and blue.
QRgb LightenColor(QRgb color);

struct ChartRow {
    int k = 0;                 // the intelligence shown
    CardRect aBackground;      // left part of the A cell
    CardRect aBar;             // grows leftwards from the A cell's right edge
    CardRect vBar;             // grows rightwards from the V cell's left edge
    CardRect vBackground;
    CardRect name;
    CardRect formula;
    QRgb aColor = 0;           // lightened palette colour 28 (k + 1)
    QRgb vColor = 0;           // lightened palette colour of v x 255 / 100
};

struct ChartGeometry {
    bool drawn = false;        // false when the largest A is not above 0
    int rowHeight = 0;         // rh
    CardRect title;
    // Header cells A, V, name, formula.
    std::array<CardRect, 4> header{};
    std::array<ChartRow, kIntelligences> rows{};
};

inline constexpr QRgb kChartTitleColor = qRgb(192, 224, 224);
inline constexpr QRgb kChartHeaderColor = qRgb(192, 192, 192);
inline constexpr QRgb kChartCellColor = qRgb(224, 224, 224);

// The table in the chart rectangle: eleven rows at a tenth of its height. A value that is
// not a number counts as 0.
ChartGeometry ComputeIntelligenceChart(const CardRect& chart, const IntelligenceValues& values);

}  // namespace tessa
