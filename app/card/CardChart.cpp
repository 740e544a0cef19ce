/*
 * Reads the nine A and V values from a record's keys and turns them into the geometry of the
 * intelligence table, which the painter only fills and labels. ComputeIntelligenceChart sorts the
 * intelligences by A with OrderIntelligences. It lays out a title row, a header row and nine value
 * rows, each a tenth of the chart's height apart. It sets each row's bar lengths and palette
 * colours from its values. Nothing here draws; the returned ChartGeometry is the only link to the
 * drawing code.
 */
#include "card/CardChart.h"

#include <QString>

#include <algorithm>
#include <cmath>

#include "analysis/AnalysisCommon.h"
#include "core/CNumber.h"

namespace tessa {
namespace {

double ReadValue(const DbValues& values, const QString& key, const QString& fallback)
{
    // When the first key is missing or empty, the fallback key is used. When neither key exists
    // the value is 0; a fallback that exists but is empty goes to ReadDouble as it is.
    auto it = values.find(key);
    if (it == values.end() || it->second.isEmpty())
        it = values.find(fallback);
    return it == values.end() ? 0.0 : ReadDouble(it->second);
}

QRgb PaletteColor(double index)
{
    // The index is limited before it becomes an int, so any value finds a colour.
    const int i = SaturateToInt(std::clamp(index, 0.0, 255.0));
    return LightenColor(GetRainbowPalette()[std::clamp(i, 0, 255)]);
}

}  // namespace

IntelligenceValues ReadIntelligenceValues(const DbValues& values)
{
    IntelligenceValues out;
    for (int j = 1; j <= kIntelligences; ++j) {
        const QString n = QString::number(j);
        // Key names are built from the 1-based j while the arrays are 0-based, so key A3 lands in
        // a[2].
        out.a[j - 1] = ReadValue(values, QStringLiteral("MultiplyIntellegenceA") + n,
                                 QStringLiteral("MultiplyItellegenceA") + n);
        out.v[j - 1] = ReadValue(values, QStringLiteral("MultiplyIntellegenceV") + n,
                                 QStringLiteral("MultiplyItellegenceV") + n);
    }
    return out;
}

std::array<int, kIntelligences> OrderIntelligences(const std::array<double, kIntelligences>& a)
{
    std::array<int, kIntelligences> order{};
    std::array<bool, kIntelligences> placed{};
    // A selection sort: each place takes the largest unplaced value, and the strict > keeps the
    // first of equal values, so A = {5, 7, 7, smaller...} gives the order 1, 2, 0, ...
    for (int place = 0; place < kIntelligences; ++place) {
        int best = -1;
        for (int k = 0; k < kIntelligences; ++k) {
            if (placed[k])
                continue;
            if (best < 0 || a[k] > a[best])
                best = k;
        }
        // best is always set here, because each pass still has at least one unplaced index and the
        // first of them is taken while best is -1.
        placed[best] = true;
        order[place] = best;
    }
    return order;
}

QRgb LightenColor(QRgb color)
{
    // Moves each channel a third of the way towards white: 0 becomes 85, 255 stays 255.
    return qRgb((2 * qRed(color) + 255) / 3, (2 * qGreen(color) + 255) / 3, (2 * qBlue(color) + 255) / 3);
}

ChartGeometry ComputeIntelligenceChart(const CardRect& chart, const IntelligenceValues& read)
{
    // A value that is not a number ("nan" in a server's keys) counts as 0, as it does
    // wherever a read value becomes an int.
    IntelligenceValues values = read;
    for (auto* list : {&values.a, &values.v})
        for (double& x : *list)
            if (std::isnan(x))
                x = 0;
    ChartGeometry g;
    const int L = chart.left, T = chart.top, R = chart.right, B = chart.bottom;
    const std::array<int, kIntelligences> order = OrderIntelligences(values.a);
    // Row i starts at T + i m, so the last of the eleven rows ends at T + 10 m + rh, inside B.
    const int m = (B - T) / 10;
    // order[0] holds the largest A, so the whole table is skipped when no A is above 0, and g
    // keeps drawn false.
    if (values.a[order[0]] <= 0)
        return g;
    g.drawn = true;
    // Example: a chart 900 wide and 1000 high gives m 100, c3 300, gap 20, rh 90 and w 200, so
    // relative to L the A cells run 0..200, V 220..300, names 320..600 and formulas 620..900.
    const int c3 = (R - L) / 3;
    const int gap = m / 5;
    const int rh = m * 9 / 10;
    const int w = (2 * c3) / 3;
    g.rowHeight = rh;
    g.title = {L, T, R, T + rh};

    const auto cells = [&](int y, CardRect& a, CardRect& v, CardRect& name, CardRect& formula) {
        a = {L, y, L + w, y + rh};
        v = {L + w + gap, y, L + c3, y + rh};
        name = {L + c3 + gap, y, L + 2 * c3, y + rh};
        formula = {L + 2 * c3 + gap, y, L + 3 * c3, y + rh};
    };
    cells(T + m, g.header[0], g.header[1], g.header[2], g.header[3]);

    for (int r = 1; r <= kIntelligences; ++r) {
        ChartRow& row = g.rows[r - 1];
        const int y = T + (r + 1) * m;
        const int k = order[r - 1];
        row.k = k;
        CardRect aCell, vCell;
        cells(y, aCell, vCell, row.name, row.formula);
        // A is capped at 100, so the A bar never starts left of L; V is not capped here.
        const double a = std::min(100.0, values.a[k]);
        const double v = values.v[k];
        // The A bar runs from x0 to the A cell's right edge: with w 200 and A 50, x0 = L + 200 -
        // 100 = L + 100.
        const int x0 = SaturateToInt(std::round((L + w) - a * w / 100));
        // The V bar spans the V cell's own width c3 - w - gap in percent: with the example numbers
        // and V 50, vEnd = L + 220 + 80 x 50 / 100 = L + 260.
        const int vEnd = SaturateToInt(L + w + gap + v * (c3 - w - gap) / 100);
        row.aBackground = {L, y, x0, y + rh};
        row.aBar = {x0, y, L + w, y + rh};
        row.vBar = {L + w + gap, y, vEnd, y + rh};
        row.vBackground = {vEnd, y, L + c3, y + rh};
        // Intelligence k gets palette index 28 (k + 1), from 28 to 252. The V colour follows the
        // value, with V 100 giving 255; larger values are clamped in PaletteColor.
        row.aColor = PaletteColor(28.0 * (k + 1));
        row.vColor = PaletteColor(v * 255 / 100);
    }
    return g;
}

}  // namespace tessa
