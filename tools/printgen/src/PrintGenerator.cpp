/*
 * Builds a single synthetic print from a seeded generator. MakeModel places cores and deltas (or
 * an arch) in mm around the window centre. DirectionModel gives the ridge angle at any point, and
 * GrowRidges turns that direction field into a ridge field by repeated oriented filtering.
 * GeneratePrint samples the field with SampleGrid, shades it with SmoothNoise fields, an elliptic
 * finger outline and pores, then blurs it and adds noise. The detail helpers are shared with the
 * impression code, and every step draws from one Random in a fixed order, so a spec always gives
 * the same pixels.
 */
#include "printgen/PrintGenerator.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "PrintModel.h"
#include "binary/OrientedFilter.h"

namespace tessa::printgen {

namespace detail {

double Random::Gaussian()
{
    // Box-Muller. Flooring u1 at 1e-12 keeps the log finite, which bounds the result at about 7.4
    // in magnitude.
    const double u1 = std::max(Uniform(), 1e-12), u2 = Uniform();
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * kPi * u2);
}

// Bilinear interpolation of a (cellsX + 1) x (cellsY + 1) grid of uniform draws, stretched so the
// first and last pixels land on the grid's edges. For width 192 and 4 cells, x = 191 gives x0 = 3
// and fx = 1, the last column. It needs at least one cell per axis.
std::vector<float> SmoothNoise(Random& rng, int width, int height, int cellsX, int cellsY)
{
    std::vector<double> grid(static_cast<size_t>(cellsX + 1) * (cellsY + 1));
    for (double& v : grid)
        v = rng.Uniform();
    std::vector<float> out(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        const double gy = static_cast<double>(y) / std::max(1, height - 1) * cellsY;
        const int y0 = std::min(static_cast<int>(gy), cellsY - 1);
        const double fy = gy - y0;
        for (int x = 0; x < width; ++x) {
            const double gx = static_cast<double>(x) / std::max(1, width - 1) * cellsX;
            const int x0 = std::min(static_cast<int>(gx), cellsX - 1);
            const double fx = gx - x0;
            auto at = [&](int cx, int cy) { return grid[static_cast<size_t>(cy) * (cellsX + 1) + cx]; };
            const double top = at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx;
            const double bottom = at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx;
            out[static_cast<size_t>(y) * width + x] = static_cast<float>(top * (1 - fy) + bottom * fy);
        }
    }
    return out;
}

double DirectionModel::At(double x, double y) const
{
    // The angle is atan of the arch's slope: 0 at dx = 0 and flat far to the sides. fall flattens
    // it above and below archCentreY. With A = 5, s = 3, dx = 3 and fall = 1, the slope is about
    // 1.01, close to 45 degrees.
    if (cls == PrintClass::Arch) {
        // Ridges follow y = y0 - A(y) exp(-(x - cx)^2 / 2s^2): arched in the middle,
        // flat at the sides and towards the crease.
        const double dx = x - archCentreX;
        const double fall = std::exp(-std::pow((y - archCentreY) / archHeight, 2.0));
        const double slope = archAmplitude * fall * dx / (archWidth * archWidth) *
                             std::exp(-dx * dx / (2 * archWidth * archWidth));
        return std::atan(slope) + rotation;
    }
    // Zero-pole model: each core adds half its angle, each delta takes half away.
    double theta = rotation;
    for (const Point& c : cores)
        theta += 0.5 * std::atan2(y - c.y, x - c.x);
    for (const Point& d : deltas)
        theta -= 0.5 * std::atan2(y - d.y, x - d.x);
    return theta;
}

DirectionModel MakeModel(PrintClass cls, Random& rng)
{
    DirectionModel m;
    m.cls = cls;
    // The rotation is drawn first for every class, and each class then draws its own points. The
    // order matters for reproducing a seed.
    m.rotation = rng.Uniform(-0.08, 0.08);
    switch (cls) {
    case PrintClass::Arch:
        m.archAmplitude = rng.Uniform(4.0, 5.5);
        m.archWidth = rng.Uniform(2.5, 3.5);
        m.archCentreX = rng.Uniform(-0.8, 0.8);
        m.archCentreY = rng.Uniform(-1.5, 1.0);
        m.archHeight = rng.Uniform(4.0, 6.0);
        break;
    case PrintClass::LeftLoop:
    case PrintClass::RightLoop: {
        // Core above, delta below and to the right: the loop opens to the left.
        Point core{rng.Uniform(-1.3, 0.3), rng.Uniform(-1.8, 0.2)};
        // The delta lies 2.2 to 3.2 mm right of the core and 2.5 to 3.8 mm below it (y down),
        // capped at x = 3 and y = 4.5 mm. A right loop negates both x coordinates.
        Point delta{std::min(core.x + rng.Uniform(2.2, 3.2), 3.0), std::min(core.y + rng.Uniform(2.5, 3.8), 4.5)};
        if (cls == PrintClass::RightLoop) {
            core.x = -core.x;
            delta.x = -delta.x;
        }
        m.cores = {core};
        m.deltas = {delta};
        break;
    }
    case PrintClass::Whorl:
    case PrintClass::DoubleLoop: {
        const Point centre{rng.Uniform(-0.6, 0.6), rng.Uniform(-1.5, 0.0)};
        const bool whorl = cls == PrintClass::Whorl;
        // A whorl's two cores lie close together and more above one another; a double loop's lie
        // further apart sideways. The random sign of hx sets the tilt. Deltas go one on each side,
        // within +-3.2 mm and 2.5 to 3.5 mm below the centre.
        double hx = whorl ? rng.Uniform(0.1, 0.5) : rng.Uniform(0.7, 1.0);
        const double hy = whorl ? rng.Uniform(0.6, 0.9) : rng.Uniform(0.5, 0.8);
        if (rng.Uniform() < 0.5)
            hx = -hx;
        m.cores = {{centre.x - hx, centre.y - hy}, {centre.x + hx, centre.y + hy}};
        m.deltas = {{std::max(centre.x - rng.Uniform(2.4, 3.0), -3.2), centre.y + rng.Uniform(2.5, 3.5)},
                    {std::min(centre.x + rng.Uniform(2.4, 3.0), 3.2), centre.y + rng.Uniform(2.5, 3.5)}};
        break;
    }
    }
    return m;
}

// Starts from uniform noise and repeats six times: filter along the local direction at the single
// period kWorkPeriod, divide by the RMS, squash with tanh. Gain 2 sharpens the ridges; the softer
// 1.2 of the last pass leaves values inside (-1, 1).
std::vector<float> GrowRidges(Random& rng, int width, int height, const std::function<double(int, int)>& direction)
{
    constexpr int kGrowIterations = 6;
    ridge::GaborBankParams bp;
    bp.angleBins = 48;
    bp.minPeriod = bp.maxPeriod = static_cast<float>(kWorkPeriod);
    bp.sigmaAcross = 0.45f;
    bp.sigmaAlong = 0.7f;
    bp.radiusInSigmas = 2.0f;
    const ridge::GaborBank bank(bp);
    // All period bins are 0 because the bank holds one period only.
    std::vector<uint16_t> angleBin(static_cast<size_t>(width) * height), periodBin(angleBin.size(), 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            angleBin[static_cast<size_t>(y) * width + x] =
                static_cast<uint16_t>(bank.AngleBin(static_cast<float>(direction(x, y))));
    std::vector<float> field(angleBin.size()), next(angleBin.size());
    for (float& v : field)
        v = static_cast<float>(rng.Uniform(-1.0, 1.0));
    for (int it = 0; it < kGrowIterations; ++it) {
        ridge::ApplyOrientedFilter(bank, field.data(), width, height, angleBin.data(), periodBin.data(), nullptr,
                                   next.data());
        double power = 0;
        for (float v : next)
            power += double(v) * v;
        // The 1e-9 keeps the division finite when the filter returns all zeros.
        const double rms = std::sqrt(power / next.size()) + 1e-9;
        const bool last = it + 1 == kGrowIterations;
        for (size_t i = 0; i < next.size(); ++i)
            field[i] = static_cast<float>(std::tanh((last ? 1.2 : 2.0) * next[i] / rms));
    }
    return field;
}

double SampleGrid(const std::vector<float>& grid, int width, int height, double gx, double gy)
{
    // Out-of-grid points take the edge values. Capping x0 at width - 2 keeps x0 + 1 inside, so gx
    // = width - 1 reads the last column with fx = 1. The grid must be at least 2 x 2.
    gx = std::clamp(gx, 0.0, width - 1.0);
    gy = std::clamp(gy, 0.0, height - 1.0);
    const int x0 = std::min(static_cast<int>(gx), width - 2), y0 = std::min(static_cast<int>(gy), height - 2);
    const double fx = gx - x0, fy = gy - y0;
    const float* r0 = grid.data() + static_cast<size_t>(y0) * width + x0;
    return (r0[0] * (1 - fx) + r0[1] * fx) * (1 - fy) + (r0[width] * (1 - fx) + r0[width + 1] * fx) * fy;
}

}  // namespace detail

using namespace detail;

int ExpectedPatternClass(PrintClass cls)
{
    switch (cls) {
    case PrintClass::Arch: return 2;
    case PrintClass::LeftLoop: return 3;
    case PrintClass::RightLoop: return 4;
    case PrintClass::Whorl:
    case PrintClass::DoubleLoop: return 5;
    }
    // A value outside the enum gives 0.
    return 0;
}

const char* PrintClassName(PrintClass cls)
{
    switch (cls) {
    case PrintClass::Arch: return "arch";
    case PrintClass::LeftLoop: return "left-loop";
    case PrintClass::RightLoop: return "right-loop";
    case PrintClass::Whorl: return "whorl";
    case PrintClass::DoubleLoop: return "double-loop";
    }
    return "";
}

bool ParsePrintClass(const std::string& text, PrintClass* cls)
{
    static const struct { const char* name; PrintClass cls; } kNames[] = {
        {"arch", PrintClass::Arch},   {"left", PrintClass::LeftLoop},    {"left-loop", PrintClass::LeftLoop},
        {"right", PrintClass::RightLoop}, {"right-loop", PrintClass::RightLoop}, {"whorl", PrintClass::Whorl},
        {"double", PrintClass::DoubleLoop}, {"double-loop", PrintClass::DoubleLoop}};
    // Names must match exactly; the comparison is case-sensitive.
    for (const auto& n : kNames)
        if (text == n.name) {
            *cls = n.cls;
            return true;
        }
    return false;
}

Frame FrameForScanKind(const std::string& kind)
{
    Frame f;
    double w = 9.2, h = 14.0;
    if (kind == "COR") {
        w = 14.6;
        h = 18.0;
    } else if (kind == "FID" || kind == "ZK") {
        w = 15.0;
        h = 18.0;
    }
    f.widthMm = w;
    f.heightMm = h;
    // The pixel size keeps the density of the 192 x 288 / 9.2 x 14 mm scan. COR gives 305 x 370
    // and FID or ZK give 313 x 370.
    f.width = static_cast<int>(std::lround(192.0 * w / 9.2));
    f.height = static_cast<int>(std::lround(288.0 * h / 14.0));
    return f;
}

GeneratedPrint GeneratePrint(const PrintSpec& spec)
{
    GeneratedPrint out;
    out.spec = spec;
    const Frame& f = spec.frame;
    if (f.width <= 0 || f.height <= 0 || f.width > 4096 || f.height > 4096 || !(f.widthMm > 0) || !(f.heightMm > 0))
        return out;
    const int W = f.width, H = f.height;
    out.width = W;
    out.height = H;
    Random rng(spec.seed);

    const double ppmX = W / f.widthMm, ppmY = H / f.heightMm;
    const double cx = (W - 1) / 2.0, cy = (H - 1) / 2.0;
    const double periodMm = std::clamp(spec.periodMm, 0.2, 1.0) * rng.Uniform(0.96, 1.04);
    out.periodPx = periodMm * ppmX;

    const DirectionModel model = MakeModel(spec.cls, rng);
    // Singular points are the model's mm offsets from the window centre, converted straight to
    // pixels with no distortion.
    for (const Point& c : model.cores)
        out.cores.push_back({cx + c.x * ppmX, cy + c.y * ppmY});
    for (const Point& d : model.deltas)
        out.deltas.push_back({cx + d.x * ppmX, cy + d.y * ppmY});
    // Ridge direction of a frame pixel, in the pixel grid's own angle.
    auto directionAt = [&](double px, double py) {
        const double t = model.At((px - cx) / ppmX, (py - cy) / ppmY);
        double a = std::atan2(std::sin(t) * ppmY, std::cos(t) * ppmX);
        a = std::fmod(a, kPi);
        return a < 0 ? a + kPi : a;
    };

    // Grow ridges on the working grid along the model's direction at the ridge period.
    const double scale = kWorkPeriod / out.periodPx;
    // Working-grid cells per picture pixel; each side of the grid is at least 8 cells.
    const int ww = std::max(8, static_cast<int>(std::ceil(W * scale)));
    const int wh = std::max(8, static_cast<int>(std::ceil(H * scale)));
    const std::vector<float> field = GrowRidges(rng, ww, wh, [&](int x, int y) {
        return directionAt((x + 0.5) / scale - 0.5, (y + 0.5) / scale - 0.5);
    });

    // Finger shape, pressure and background.
    out.direction.resize(static_cast<size_t>(W) * H);
    out.fingerMask.assign(out.direction.size(), 1);
    std::vector<float> mask(out.direction.size(), 1.0f);
    // The finger outline is an ellipse centred ex, ey mm from the window centre, with semi-axes ea
    // and eb mm.
    const double ex = rng.Uniform(-0.5, 0.5), ey = rng.Uniform(1.0, 2.5);
    const double ea = rng.Uniform(6.5, 7.5), eb = rng.Uniform(9.0, 10.5);
    const std::vector<float> pressure = SmoothNoise(rng, W, H, 4, 5);
    const std::vector<float> shade = SmoothNoise(rng, W, H, 3, 3);
    const double background = rng.Uniform(205, 235);
    const double valleyDrop = rng.Uniform(20, 50);
    const double ridgeDepth = rng.Uniform(100, 150);

    std::vector<float> grey(out.direction.size());
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            const size_t i = static_cast<size_t>(y) * W + x;
            out.direction[i] = static_cast<float>(directionAt(x, y));
            if (spec.finger) {
                const double mx = ((x - cx) / ppmX - ex) / ea, my = ((y - cy) / ppmY - ey) / eb;
                // Soft edge about 0.3 mm wide.
                const double edge = (1.0 - std::sqrt(mx * mx + my * my)) * std::min(ea, eb) / 0.3;
                mask[i] = static_cast<float>(std::clamp(edge, 0.0, 1.0));
                out.fingerMask[i] = mask[i] >= 0.5f ? 1 : 0;
            }
            const double r = SampleGrid(field, ww, wh, (x + 0.5) * scale - 0.5, (y + 0.5) * scale - 0.5);
            // tanh maps the ridge field to 0..1; the valley drop is added on top for all contact.
            const double ridgeLevel = 0.5 + 0.5 * std::tanh(2.5 * r);  // 1 on a ridge
            const double contact = mask[i] * (0.55 + 0.45 * pressure[i]);
            grey[i] = static_cast<float>(background - 15.0 * shade[i] -
                                         contact * (valleyDrop + ridgeDepth * ridgeLevel));
        }
    }
    // Sweat pores: small light dots on the ridges.
    const int pores = static_cast<int>(W * H / 900);
    for (int k = 0; k < pores; ++k) {
        const int px = static_cast<int>(rng.Uniform(1, W - 2)), py = static_cast<int>(rng.Uniform(1, H - 2));
        const double lift = rng.Uniform(25, 60) * mask[static_cast<size_t>(py) * W + px];
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                grey[static_cast<size_t>(py + dy) * W + px + dx] += static_cast<float>(lift * ((dx == 0 && dy == 0) ? 1.0 : 0.4));
    }
    // Unlike impressions, the blur here is a fixed 0.7 whatever the pixel density.
    ridge::GaussianBlur(grey, W, H, 0.7f);
    out.pixels.resize(grey.size());
    for (size_t i = 0; i < grey.size(); ++i)
        out.pixels[i] = static_cast<uint8_t>(std::clamp(std::lround(grey[i] + spec.noise * rng.Gaussian()), 0L, 255L));
    return out;
}

double MeanEntrySpacing(const std::vector<bool>& ridgeAlongWalk, int minEntries)
{
    int first = 0, last = 0, entries = 0;
    // previous starts true, so a walk that begins on a ridge does not count it. For F T T F F T F
    // T the entries are at 1, 5 and 7, giving (7 - 1) / 2 = 3.
    bool previous = true;
    for (int i = 0; i < static_cast<int>(ridgeAlongWalk.size()); ++i) {
        const bool ridge = ridgeAlongWalk[i];
        if (ridge && !previous) {
            if (entries == 0)
                first = i;
            last = i;
            ++entries;
        }
        previous = ridge;
    }
    // At least two entries are needed whatever minEntries says, so that there is one gap to
    // average.
    if (entries < std::max(2, minEntries))
        return 0;
    return static_cast<double>(last - first) / (entries - 1);
}

}  // namespace tessa::printgen
