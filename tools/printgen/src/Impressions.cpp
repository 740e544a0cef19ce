// Impressions of one finger: its master pattern made once, laid into a sensor window
// again and again with the changes a real finger shows from touch to touch.
#include <algorithm>
#include <cmath>

#include "PrintModel.h"
#include "binary/OrientedFilter.h"
#include "printgen/PrintGenerator.h"

namespace tessa::printgen {

using namespace detail;

namespace {

// The master canvas around the pattern's centre, mm (y down): wide enough for the
// finger's outline at the heaviest pressure, turned and shifted.
constexpr double kCanvasLeft = -12.0;
// The canvas spans x from -12 to 12 mm and y from -14 to 18 mm around the pattern's centre, so it
// reaches further below the centre than above it.
constexpr double kCanvasTop = -14.0;
constexpr double kCanvasWidth = 24.0;
constexpr double kCanvasHeight = 32.0;
// 24 x 32 x 0.45 = 345.6, so every master carries 345 pores.
constexpr double kPoresPerMm2 = 0.45;

// These limits clamp the Gaussian draws in DrawParams: rotation sigma 10 degrees, shifts 1.5 and
// 1.8 mm.
constexpr double kMaxRotationDeg = 20.0;
constexpr double kMaxShiftXMm = 3.5;
constexpr double kMaxShiftYMm = 4.0;
// Windows coarser than this are drawn finer and averaged down, so that ridges near
// the pixel pitch do not alias.
constexpr double kMinDrawPixelsPerMm = 15.0;
// The draw factor is ceil(15 / pixels per mm) with a cap of 4. A 10 px/mm window is drawn at 2 x 2
// fine pixels per pixel; the default 192 x 288 window (about 20.6 px/mm) is drawn at 1.
constexpr int kMaxSupersampling = 4;

// A seed of its own for every impression of a finger.
uint32_t ImpressionSeed(uint32_t seed, int impression)
{
    // The hash mixes the seed and the impression number into one 32-bit seed, so each pair gives
    // its own deterministic random stream.
    uint32_t h = seed * 0x9E3779B1u ^ (static_cast<uint32_t>(impression) + 0x632BE5ABu) * 0x85EBCA77u;
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    h *= 0x846CA68Bu;
    h ^= h >> 16;
    return h;
}

double ClampedGaussian(Random& rng, double sigma, double limit)
{
    // Draws beyond the limit are pinned to it. With sigma 10 and limit 20, any rotation past two
    // sigmas comes out as exactly +-20 degrees.
    return std::clamp(sigma * rng.Gaussian(), -limit, limit);
}

// Impression calls this first on its own generator and goes on drawing from the same generator
// afterwards. Changing the order or the number of draws here therefore changes every impression of
// every existing seed.
ImpressionParams DrawParams(Random& rng, const PrintSpec& spec)
{
    // Mostly small changes, now and then a large one: as a person puts a finger down.
    ImpressionParams p;
    p.rotationDeg = ClampedGaussian(rng, 10.0, kMaxRotationDeg);
    p.shiftXMm = ClampedGaussian(rng, 1.5, kMaxShiftXMm);
    p.shiftYMm = ClampedGaussian(rng, 1.8, kMaxShiftYMm);
    p.distortionMm = rng.Uniform(0.15, 0.5);
    p.pressure = rng.Uniform(0.05, 1.0);
    p.moisture = ClampedGaussian(rng, 0.6, 1.0);
    // The noise lies between 0.7 and 1.6 times the spec's noise level.
    p.noise = spec.noise * rng.Uniform(0.7, 1.6);
    return p;
}

// The skin's smooth elastic displacement (finger frame to master pattern, mm): a shear
// and stretch growing away from the centre of contact, and a slow waviness.
class Distortion {
public:
    // m_ is scaled to Frobenius norm 0.7 * scale / 36. Because the stretch term is M * (dx, dy) *
    // r, it grows with the square of the distance. With a scale of 0.3 mm it is at most 0.21 mm at
    // 6 mm and up to 0.84 mm at 12 mm.
    Distortion(Random& rng, double scaleMm, Point centre) : centre_(centre)
    {
        // The stretch reaches 0.7 of the scale 6 mm from the centre.
        double norm = 0;
        for (double& v : m_) {
            v = rng.Uniform(-1.0, 1.0);
            norm += v * v;
        }
        const double k = 0.7 * scaleMm / (std::sqrt(norm) + 1e-9) / 36.0;
        for (double& v : m_)
            v *= k;
        // There are two waves with wavelengths of 6 to 14 mm, each shifting points by 0.15 * scale
        // along its own push direction. Together they add at most 0.3 * scale.
        for (Wave& w : waves_) {
            const double along = rng.Uniform(0.0, 2 * kPi), push = rng.Uniform(0.0, 2 * kPi);
            const double length = rng.Uniform(6.0, 14.0);
            w.kx = 2 * kPi * std::cos(along) / length;
            w.ky = 2 * kPi * std::sin(along) / length;
            w.phase = rng.Uniform(0.0, 2 * kPi);
            w.ax = 0.15 * scaleMm * std::cos(push);
            w.ay = 0.15 * scaleMm * std::sin(push);
        }
    }
    Point At(const Point& f) const
    {
        const double dx = f.x - centre_.x, dy = f.y - centre_.y;
        const double r = std::sqrt(dx * dx + dy * dy);
        Point d{(m_[0] * dx + m_[1] * dy) * r, (m_[2] * dx + m_[3] * dy) * r};
        for (const Wave& w : waves_) {
            const double s = std::sin(w.kx * f.x + w.ky * f.y + w.phase);
            d.x += w.ax * s;
            d.y += w.ay * s;
        }
        return d;
    }
    // The finger point that the displacement takes to master point m.
    Point Inverse(const Point& m) const
    {
        Point f = m;
        for (int i = 0; i < 20; ++i) {
            const Point d = At(f);
            f = {m.x - d.x, m.y - d.y};
        }
        return f;
    }

private:
    struct Wave {
        double kx = 0, ky = 0, phase = 0, ax = 0, ay = 0;
    };
    Point centre_;
    double m_[4] = {};
    Wave waves_[2];
};

}  // namespace

// Shared, read-only state of one finger. ridges and pores are ww x wh grids of working cells over
// the canvas, with scale cells per mm. The outline is an ellipse in mm with semi-axes outlineA and
// outlineB around outlineCentre, before pressure scales it.
struct FingerMaster::Pattern {
    PrintSpec spec;
    double periodMm = 0.45;
    DirectionModel model;
    double scale = 1;  // working cells per mm
    int ww = 0, wh = 0;
    std::vector<float> ridges;
    std::vector<float> pores;  // 1 at a pore's centre
    Point outlineCentre;       // mm
    double outlineA = 7, outlineB = 10;
};

// The generator draws the period and then the model in the same order as GeneratePrint, so a
// master shares the print's period and direction model for the same spec. The grown ridges differ.
FingerMaster::FingerMaster(const PrintSpec& spec)
{
    auto p = std::make_shared<Pattern>();
    p->spec = spec;
    Random rng(spec.seed);
    // The period is clamped to 0.2 to 1 mm and varied by up to +-4 %. The working grid then has
    // kWorkPeriod cells per ridge period.
    p->periodMm = std::clamp(spec.periodMm, 0.2, 1.0) * rng.Uniform(0.96, 1.04);
    p->model = MakeModel(spec.cls, rng);
    p->scale = kWorkPeriod / p->periodMm;
    p->ww = static_cast<int>(std::ceil(kCanvasWidth * p->scale));
    p->wh = static_cast<int>(std::ceil(kCanvasHeight * p->scale));
    // Directions are sampled at cell centres, converted to canvas mm.
    p->ridges = GrowRidges(rng, p->ww, p->wh, [&](int x, int y) {
        return p->model.At(kCanvasLeft + (x + 0.5) / p->scale, kCanvasTop + (y + 0.5) / p->scale);
    });
    p->outlineCentre = {rng.Uniform(-0.5, 0.5), rng.Uniform(1.0, 2.5)};
    p->outlineA = rng.Uniform(6.5, 7.5);
    p->outlineB = rng.Uniform(9.0, 10.5);
    p->pores.assign(p->ridges.size(), 0.0f);
    const int pores = static_cast<int>(kCanvasWidth * kCanvasHeight * kPoresPerMm2);
    for (int k = 0; k < pores; ++k) {
        // Centres are drawn between 1 and ww - 2 (wh - 2) so the 3 x 3 stamp stays on the grid.
        // Overlapping pores add up.
        const int px = static_cast<int>(rng.Uniform(1, p->ww - 2)), py = static_cast<int>(rng.Uniform(1, p->wh - 2));
        const double size = rng.Uniform(0.4, 1.0);
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                p->pores[static_cast<size_t>(py + dy) * p->ww + px + dx] +=
                    static_cast<float>(size * ((dx == 0 && dy == 0) ? 1.0 : 0.4));
    }
    // The pattern is held through a shared_ptr to const, so copies of a FingerMaster share one
    // pattern and never change it.
    pattern_ = std::move(p);
}

FingerMaster::~FingerMaster() = default;
FingerMaster::FingerMaster(const FingerMaster&) = default;
FingerMaster& FingerMaster::operator=(const FingerMaster&) = default;

// This starts from the same seed and draws in the same order as Impression, so it returns exactly
// the parameters that impression uses.
ImpressionParams ImpressionParamsFor(const PrintSpec& spec, int impression)
{
    Random rng(ImpressionSeed(spec.seed, impression));
    return DrawParams(rng, spec);
}

GeneratedPrint FingerMaster::Impression(int impression) const { return Impression(impression, pattern_->spec.frame); }

// Each fine sample is mapped from the window into the master (shift, inverse turn, distortion),
// where ridges and pores are read and shaded by contact. The result is averaged down, blurred and
// made noisy. Directions and the mask are then taken at pixel centres, and singular points are
// mapped back to the window.
GeneratedPrint FingerMaster::Impression(int impression, const Frame& window) const
{
    const Pattern& pat = *pattern_;
    GeneratedPrint out;
    out.spec = pat.spec;
    out.spec.frame = window;
    // A bad window returns a print with zero size and empty vectors; only spec is filled in.
    if (window.width <= 0 || window.height <= 0 || window.width > 4096 || window.height > 4096 ||
        !(window.widthMm > 0) || !(window.heightMm > 0))
        return out;
    const int W = window.width, H = window.height;
    out.width = W;
    out.height = H;
    const double ppmX = W / window.widthMm, ppmY = H / window.heightMm;
    const double cx = (W - 1) / 2.0, cy = (H - 1) / 2.0;
    out.periodPx = pat.periodMm * ppmX;

    // The draw order after the parameters is: distortion, grey levels, the four noise fields, then
    // per-pixel noise. Changing it alters every impression.
    Random rng(ImpressionSeed(pat.spec.seed, impression));
    const ImpressionParams ip = DrawParams(rng, pat.spec);
    const Distortion distortion(rng, ip.distortionMm, pat.outlineCentre);
    const double turn = ip.rotationDeg * kPi / 180.0, ct = std::cos(turn), st = std::sin(turn);
    // The outline is scaled by 0.82 at the lightest pressure and 1.10 at the heaviest; pressure
    // 0.5 gives 0.96.
    const double contactScale = 0.82 + 0.28 * ip.pressure;
    // The bias ranges from -0.6 to +0.6 inside the tanh, which shifts the ridge-to-valley balance.
    const double bias = (ip.pressure - 0.5) * 1.2;  // heavier pressure, wider ridges
    const double dryness = std::max(0.0, -ip.moisture), wetness = std::max(0.0, ip.moisture);
    const double background = rng.Uniform(205, 235);
    const double valleyDrop = rng.Uniform(20, 50);
    // Dry skin makes ridges up to 35 % shallower. Wet skin lowers the pore lift, down to nothing
    // at moisture 1.
    const double ridgeDepth = rng.Uniform(100, 150) * (1.0 - 0.35 * dryness);
    const double poreLift = rng.Uniform(25, 60) * (1.0 - wetness);

    const int ss = std::clamp(static_cast<int>(std::ceil(kMinDrawPixelsPerMm / std::min(ppmX, ppmY))), 1,
                              kMaxSupersampling);
    const int Ws = W * ss, Hs = H * ss;
    const std::vector<float> pressure = SmoothNoise(rng, Ws, Hs, 4, 5);
    const std::vector<float> shade = SmoothNoise(rng, Ws, Hs, 3, 3);
    // Break cells are about 0.35 mm and blob cells about 1.2 mm; a 9.2 mm wide window gets 26 and
    // 7 cells across. Every field has at least 2 cells per axis.
    const std::vector<float> breaks = SmoothNoise(rng, Ws, Hs, std::max(2, static_cast<int>(window.widthMm / 0.35)),
                                                  std::max(2, static_cast<int>(window.heightMm / 0.35)));
    const std::vector<float> blobs = SmoothNoise(rng, Ws, Hs, std::max(2, static_cast<int>(window.widthMm / 1.2)),
                                                 std::max(2, static_cast<int>(window.heightMm / 1.2)));

    // Window pixel (px, py) to the master pattern, mm.
    auto toMaster = [&](double px, double py) {
        // The window centre is the pattern centre shifted by shiftX and shiftY. Multiplying by the
        // transposed rotation undoes the clockwise turn that toWindow applies.
        const double u = (px - cx) / ppmX - ip.shiftXMm, v = (py - cy) / ppmY - ip.shiftYMm;
        const Point f{ct * u + st * v, -st * u + ct * v};
        const Point d = distortion.At(f);
        return Point{f.x + d.x, f.y + d.y};
    };
    auto outline = [&](const Point& m) {
        // Without a finger the contact mask is 1 everywhere, so the pattern fills the window.
        if (!pat.spec.finger)
            return 1.0;
        const double a = pat.outlineA * contactScale, b = pat.outlineB * contactScale;
        // This is the distance from the outline centre in units of the semi-axes. With a = 7 mm, a
        // point at 0.98 gets (1 - 0.98) * 7 / 0.3 = 0.47.
        const double mx = (m.x - pat.outlineCentre.x) / a, my = (m.y - pat.outlineCentre.y) / b;
        // Soft edge about 0.3 mm wide.
        return std::clamp((1.0 - std::sqrt(mx * mx + my * my)) * std::min(a, b) / 0.3, 0.0, 1.0);
    };
    // Converts mm to grid coordinates where cell centres fall on whole numbers, matching the + 0.5
    // used when the ridges were grown.
    auto gridX = [&](const Point& m) { return (m.x - kCanvasLeft) * pat.scale - 0.5; };
    auto gridY = [&](const Point& m) { return (m.y - kCanvasTop) * pat.scale - 0.5; };

    std::vector<float> fine(static_cast<size_t>(Ws) * Hs);
    for (int j = 0; j < Hs; ++j)
        for (int i = 0; i < Ws; ++i) {
            const size_t k = static_cast<size_t>(j) * Ws + i;
            // Fine sample i lies at window x = (i + 0.5) / ss - 0.5. With ss = 2, samples 0 and 1
            // fall at -0.25 and 0.25, on either side of pixel 0's centre.
            const Point m = toMaster((i + 0.5) / ss - 0.5, (j + 0.5) / ss - 0.5);
            const double mask = outline(m);
            const double r = SampleGrid(pat.ridges, pat.ww, pat.wh, gridX(m), gridY(m));
            double ridge = 0.5 + 0.5 * std::tanh(2.5 * r + bias);  // 1 on a ridge
            // Dry skin breaks the ridges; wet skin fills the valleys in patches.
            ridge *= 1.0 - dryness * std::clamp((breaks[k] - 0.5) * 5.0, 0.0, 1.0);
            ridge += wetness * (1.0 - ridge) * 0.85 * std::clamp((blobs[k] - 0.45) * 4.0, 0.0, 1.0);
            const double contact = mask * (0.55 + 0.45 * pressure[k]);
            const double pore = SampleGrid(pat.pores, pat.ww, pat.wh, gridX(m), gridY(m));
            // Valleys in contact darken by valleyDrop and ridges by valleyDrop + ridgeDepth. Pores
            // lighten. Where the mask is 0, only the background and its shading remain.
            fine[k] = static_cast<float>(background - 15.0 * shade[k] - contact * (valleyDrop + ridgeDepth * ridge) +
                                         poreLift * pore * mask);
        }
    std::vector<float> grey(static_cast<size_t>(W) * H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            double sum = 0;
            for (int j = 0; j < ss; ++j)
                for (int i = 0; i < ss; ++i)
                    sum += fine[static_cast<size_t>(y * ss + j) * Ws + x * ss + i];
            grey[static_cast<size_t>(y) * W + x] = static_cast<float>(sum / (ss * ss));
        }
    const double pixelsPerMm = std::min(ppmX, ppmY);
    // The blur sigma is 0.035 px per mm, clamped to 0.35..1.2, plus up to 0.4 on wet skin. At
    // about 20.6 px/mm it is 0.72.
    ridge::GaussianBlur(grey, W, H, static_cast<float>(std::clamp(0.035 * pixelsPerMm, 0.35, 1.2) + 0.4 * wetness));
    out.pixels.resize(grey.size());
    for (size_t i = 0; i < grey.size(); ++i)
        out.pixels[i] = static_cast<uint8_t>(std::clamp(std::lround(grey[i] + ip.noise * rng.Gaussian()), 0L, 255L));

    // Direction and contact per pixel, at the pixel centres.
    out.direction.resize(grey.size());
    out.fingerMask.resize(grey.size());
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const size_t i = static_cast<size_t>(y) * W + x;
            const Point m = toMaster(x, y);
            // The direction is the model's angle at the pixel's master point plus the turn; the
            // elastic displacement does not enter it.
            const double t = pat.model.At(m.x, m.y) + turn;
            // Scaling sin by ppmY and cos by ppmX turns an angle in mm into one on the pixel grid
            // when the two axes differ. The result is folded into [0, pi).
            double a = std::fmod(std::atan2(std::sin(t) * ppmY, std::cos(t) * ppmX), kPi);
            out.direction[i] = static_cast<float>(a < 0 ? a + kPi : a);
            out.fingerMask[i] = outline(m) >= 0.5 ? 1 : 0;
        }
    // Singular points: master to finger frame, turned and shifted into the window.
    auto toWindow = [&](const Point& m) {
        // Inverse distortion, then turn and shift into pixels. Points that land outside the window
        // are kept as they are.
        const Point f = distortion.Inverse(m);
        const double u = ct * f.x - st * f.y + ip.shiftXMm, v = st * f.x + ct * f.y + ip.shiftYMm;
        return Point{cx + u * ppmX, cy + v * ppmY};
    };
    for (const Point& c : pat.model.cores)
        out.cores.push_back(toWindow(c));
    for (const Point& d : pat.model.deltas)
        out.deltas.push_back(toWindow(d));
    return out;
}

GeneratedPrint GenerateImpression(const PrintSpec& spec, int impression)
{
    // The master is grown again on every call, so to get several impressions a caller keeps one
    // FingerMaster.
    return FingerMaster(spec).Impression(impression);
}

}  // namespace tessa::printgen
