/*
 * Builds the relief from scanner frames and draws it with the software device.
 * CReliefHistory::AddFrame halves each frame, keeps up to 20 of them with their running sum, and
 * leaves the newest minus their mean in Relief(). CSurfaceRenderer::SetSurface turns such a height
 * grid into triangle strips, which Render clears, draws and presents. C3DCamera sets the device's
 * view and projection and turns the eye with Orbit. CreateDevice must come before SetSurface,
 * since strips are made only on an existing device.
 */
#include "progress/Relief.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>

#include "core/CNumber.h"
#include "image/FastMemory.h"

namespace tessa {
namespace {

constexpr float kFieldOfView = 0.7853982f;
constexpr float kNearPlane = 1.0f;
constexpr float kFarPlane = 100.0f;

// Clear colour for a renderer whose own colour is 0; atomic, as SetSystemFaceColor stores it and
// Render reads it without a lock.
std::atomic<uint32_t> g_systemFace{0xFFF0F0F0u};

// Six linear segments running from blue through magenta, yellow and red to green and cyan, ending
// at rgb(126, 66, 255). For example, k = 40 gives j = 8 and rgb(255, 64, 191), and k = 100 gives
// rgb(239, 16, 8).
ColorRamp MakeRamp()
{
    ColorRamp ramp{};
    auto rgb = [](int r, int g, int b) {
        return (static_cast<uint32_t>(r) << 16) | (static_cast<uint32_t>(g) << 8) | static_cast<uint32_t>(b);
    };
    for (int k = 0; k < 256; ++k) {
        if (k < 32) {
            ramp[k] = rgb(8 * k, 0, 255);
        } else if (k < 64) {
            const int j = k - 32;
            ramp[k] = rgb(255, 8 * j, 255 - 8 * j);
        } else if (k < 96) {
            const int j = k - 64;
            ramp[k] = rgb(255, 255 - 8 * j, 0);
        } else if (k < 160) {
            const int j = k - 96;
            ramp[k] = rgb(255 - 4 * j, 4 * j, 2 * j);
        } else if (k < 192) {
            const int j = k - 160;
            ramp[k] = rgb(0, 255, 127 + 4 * j);
        } else {
            const int j = k - 192;
            ramp[k] = rgb(2 * j, 255 - 3 * j, 255);
        }
    }
    return ramp;
}

}  // namespace

const ColorRamp& GetReliefColorRamp()
{
    // Built once, on first use; a function-local static is initialised only once even when two
    // threads ask for it first.
    static const ColorRamp ramp = MakeRamp();
    return ramp;
}

bool C3DCamera::SetDevice(CSoftDevice* device)
{
    if (!device)
        return false;
    m_device = device;
    return ApplyProjection();
}

bool C3DCamera::UpdateBasis()
{
    // right is v x z and up is right x v, so up is perpendicular to both. With the default eye (0,
    // -3, 1.2), v = (0, 3, -1.2), right = (1, 0, 0) and up = (0, 1.2, 3), which normalises to
    // about (0, 0.37, 0.93).
    const Vec3 v = lookAt - eye;
    if (v.x != 0.0f || v.y != 0.0f) {
        right = Normalize(Cross(v, Vec3{0.0f, 0.0f, 1.0f}));
        up = Normalize(Cross(right, v));
    } else {
        // Looking straight along z makes v x z zero, so fixed axes are used instead.
        right = {-1.0f, 0.0f, 0.0f};
        up = {0.0f, -1.0f, 0.0f};
    }
    return true;
}

bool C3DCamera::ApplyView()
{
    if (!m_device)
        return false;
    // The basis is updated first, so the matrix uses an up vector that fits the eye as moved by
    // Orbit.
    UpdateBasis();
    m_device->SetViewTransform(MatrixLookAtLH(eye, lookAt, up));
    return true;
}

bool C3DCamera::Orbit(float angle, bool apply)
{
    // Rotates the eye's offset from lookAt in x-y; z and the distance stay the same. An angle of
    // pi/2 moves the default eye from (0, -3) to (3, 0). Without apply, the device keeps the old
    // view until ApplyView runs.
    const float dx = eye.x - lookAt.x;
    const float dy = eye.y - lookAt.y;
    const float c = std::cos(angle), s = std::sin(angle);
    eye.x = lookAt.x + c * dx - s * dy;
    eye.y = lookAt.y + s * dx + c * dy;
    if (apply)
        return ApplyView();
    return true;
}

bool C3DCamera::ApplyProjection()
{
    // A failed view also leaves the projection unset. The aspect is fixed at 1 whatever the
    // device's size.
    if (!m_device || !ApplyView())
        return false;
    m_device->SetProjectionTransform(MatrixPerspectiveFovLH(kFieldOfView, 1.0f, kNearPlane, kFarPlane));
    return true;
}

CSurfaceRenderer::CSurfaceRenderer() = default;

CSurfaceRenderer::~CSurfaceRenderer()
{
    ReleaseAll();
}

void CSurfaceRenderer::SetSystemFaceColor(uint32_t color)
{
    g_systemFace = color;
}

bool CSurfaceRenderer::CreateDevice(int width, int height)
{
    if (width <= 0 || height <= 0)
        return false;
    // A new device replaces the old one; on out of memory none is left, so Render and AddStrip do
    // nothing.
    try {
        m_device = std::make_unique<CSoftDevice>(width, height);
    } catch (const std::bad_alloc&) {
        m_device.reset();
        return false;
    }
    return true;
}

void CSurfaceRenderer::ReleaseStrips()
{
    m_strips.clear();
}

void CSurfaceRenderer::ReleaseAll()
{
    ReleaseStrips();
    m_device.reset();
}

void CSurfaceRenderer::SetSurface(const float* heights, int width, int height)
{
    m_gridWidth = width;
    m_gridHeight = height;
    // Old strips go even when the new grid is null or empty, which leaves nothing to draw.
    ReleaseStrips();
    if (heights && width > 0 && height > 0)
        BuildSurface(heights);
}

float CSurfaceRenderer::HeightOf(float v)
{
    // v times 10/128, so a relief value of 12.8 becomes a height of 1.
    return kHeightFactorB * kHeightFactorA * v * 0.0078125f;
}

uint32_t CSurfaceRenderer::ColorOf(float v)
{
    // The sign is dropped, so raised and sunken points of equal size share a colour: -3 gives
    // index 90, and any whole magnitude of 9 or more is clamped to 255.
    const long long index = std::llabs(static_cast<long long>(SaturateToInt(v)) * kColorStep);
    return GetReliefColorRamp()[static_cast<size_t>(std::min(index, 255LL))];
}

void CSurfaceRenderer::BuildSurface(const float* heights)
{
    const int w = m_gridWidth, h = m_gridHeight;
    const float fw = static_cast<float>(w), fh = static_cast<float>(h);
    // The longer side spans 2 units, the shorter one is centred.
    if (h < w) {
        m_x0 = -1.0f;
        m_xStep = 2.0f / fw;
        const float e = 2.0f / (fw / fh);
        m_yStep = e / fh;
        m_y0 = -e / 2.0f;
    } else if (w < h) {
        m_y0 = -1.0f;
        m_yStep = 2.0f / fh;
        const float e = 2.0f / (fh / fw);
        m_xStep = e / fw;
        m_x0 = -e / 2.0f;
    } else {
        m_x0 = m_y0 = -1.0f;
        m_xStep = 2.0f / fw;
        m_yStep = 2.0f / fh;
    }
    // One strip for each pair of neighbouring rows, zig-zagging between them: w columns give 2w
    // vertices and 2w - 2 triangles.
    std::vector<ColorVertex> strip(static_cast<size_t>(2) * w);
    // Covers rows 2 to h - 1, since the last strip joins rows h - 2 and h - 1; a grid of fewer
    // than 4 rows gives no strip.
    for (int r = 2; r <= h - 2; ++r) {
        const float y = m_y0 + static_cast<float>(r) * m_yStep;
        for (int i = 0; i < w; ++i) {
            // Mirrored left to right.
            const float a = heights[static_cast<size_t>(r) * w + (w - 1 - i)];
            const float b = heights[static_cast<size_t>(r + 1) * w + (w - 1 - i)];
            const float x = m_x0 + static_cast<float>(i) * m_xStep;
            strip[2 * i] = {x, y, HeightOf(a), ColorOf(a)};
            strip[2 * i + 1] = {x, y + m_yStep, HeightOf(b), ColorOf(b)};
        }
        AddStrip(strip);
    }
}

void CSurfaceRenderer::AddStrip(const std::vector<ColorVertex>& vertices)
{
    // Without a device or a buffer, the strip is silently dropped.
    if (!m_device)
        return;
    const size_t bytes = vertices.size() * sizeof(ColorVertex);
    auto buffer = m_device->CreateVertexBuffer(bytes);
    if (!buffer)
        return;
    void* data = nullptr;
    if (!buffer->Lock(&data))
        return;
    FastCopySse(data, vertices.data(), static_cast<uint32_t>(bytes));
    buffer->Unlock();
    // The vertex count is kept so Render can ask for count - 2 triangles.
    m_strips.push_back({static_cast<int>(vertices.size()), std::move(buffer)});
}

bool CSurfaceRenderer::Render()
{
    if (!m_device)
        return false;
    // A zero clear colour takes the system face at the first Render and keeps it after that, so a
    // later SetSystemFaceColor counts only after another SetClearColor(0).
    if (m_clearColor == 0)
        m_clearColor = g_systemFace;
    m_device->Clear(m_clearColor, 1.0f);
    m_device->BeginScene();
    for (const Strip& strip : m_strips) {
        if (!m_device->SetStreamSource(strip.buffer, sizeof(ColorVertex)) ||
            !m_device->DrawTriangleStrip(strip.vertexCount - 2)) {
            // Closes the scene so the next BeginScene can succeed; Present is skipped, so the
            // previous picture stays shown.
            m_device->EndScene();
            return false;
        }
    }
    m_device->EndScene();
    m_device->Present();
    return true;
}

bool CReliefHistory::AddFrame(const uint8_t* pixels, int width, int height)
{
    // Example: 640 x 480 gives 320 x 240 = 76800, a multiple of 4, and is taken; 6 x 6 gives 3 x 3
    // = 9 and is refused.
    if (!pixels || width <= 0 || height <= 0 || width % 2 != 0 || height % 2 != 0)
        return false;
    const int hw = width / 2, hh = height / 2;
    if ((static_cast<long long>(hw) * hh) % 4 != 0)
        return false;
    if (width != m_width || height != m_height) {
        // Frames of another size cannot be subtracted from this sum.
        m_frames.clear();
        m_sum.Free();
        m_width = width;
        m_height = height;
    }
    if (!m_latest.Create(hw, hh, true) || (m_sum.width != hw && !m_sum.Create(hw, hh, true)))
        return false;
    // Each source pixel adds a quarter of itself to output pixel (x/2, y/2), so each output pixel
    // gets the mean of its 2 x 2 block.
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = pixels + static_cast<size_t>(y) * width;
        float* out = m_latest.rows.data[y / 2];
        for (int x = 0; x < width; ++x)
            out[x / 2] += 0.25f * static_cast<float>(row[x]);
    }
    // The plain half-size frame is copied before the mean is subtracted, so the history and the
    // sum hold frames, not reliefs.
    auto copy = std::make_unique<CFloatImage>();
    copy->Assign(m_latest);
    if (copy->width != hw)
        return false;
    const size_t n = static_cast<size_t>(hw) * hh;
    float* sum = m_sum.pixels.data;
    for (size_t i = 0; i < n; ++i)
        sum[i] += copy->pixels.data[i];
    m_frames.push_front(std::move(copy));
    // Past 20 frames, the oldest is taken out of the sum, so the sum always matches the frames
    // held.
    while (static_cast<int>(m_frames.size()) > kHistoryLength) {
        const float* oldest = m_frames.back()->pixels.data;
        for (size_t i = 0; i < n; ++i)
            sum[i] -= oldest[i];
        m_frames.pop_back();
    }
    // count is at least 1 here, and the mean includes the newest frame. A first frame therefore
    // gives all zeros; frames of 10 and then 14 at a pixel give 14 - 12 = 2.
    const float count = static_cast<float>(m_frames.size());
    float* latest = m_latest.pixels.data;
    for (size_t i = 0; i < n; ++i)
        latest[i] -= sum[i] / count;
    return true;
}

}  // namespace tessa
