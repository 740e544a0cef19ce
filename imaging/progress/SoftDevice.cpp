/*
 * Provides the vector and matrix helpers and the software pipeline behind CSoftDevice.
 * DrawTriangleStrip reads the buffer bound by SetStreamSource and maps each vertex through view
 * times projection into clip space. Triangles wholly inside the depth range go straight to
 * Rasterize; the rest go through DrawClippedTriangle, which cuts them at the near and far planes
 * into a fan. Rasterize fills scanlines into the back buffer with a less-or-equal depth test, and
 * Present copies the result under a lock for PresentedImage. Draws must fall between BeginScene
 * and EndScene, which do not nest.
 */
#include "progress/SoftDevice.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tessa {

Vec3 operator-(const Vec3& a, const Vec3& b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}

Vec3 Cross(const Vec3& a, const Vec3& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

float Dot(const Vec3& a, const Vec3& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

Vec3 Normalize(const Vec3& v)
{
    const float length = std::sqrt(Dot(v, v));
    // A zero vector comes back unchanged instead of causing a division by zero.
    if (length == 0.0f)
        return v;
    return {v.x / length, v.y / length, v.z / length};
}

Matrix4 MatrixLookAtLH(const Vec3& eye, const Vec3& at, const Vec3& up)
{
    // z points from the eye to the target, x = up x z and y = z x x. The basis goes in the columns
    // and the last row moves the eye to the origin, so v * M gives camera coordinates.
    const Vec3 z = Normalize(at - eye);
    const Vec3 x = Normalize(Cross(up, z));
    const Vec3 y = Cross(z, x);
    return {x.x, y.x, z.x, 0,  //
            x.y, y.y, z.y, 0,  //
            x.z, y.z, z.z, 0,  //
            -Dot(x, eye), -Dot(y, eye), -Dot(z, eye), 1};
}

Matrix4 MatrixPerspectiveFovLH(float fovY, float aspect, float zNear, float zFar)
{
    // After division by w = z, camera z of zNear maps to depth 0 and zFar maps to 1. With fov pi/4
    // from 1 to 100, yScale is about 2.414, q = 100/99, and z = 100 gives q * 99 / 100 = 1.
    const float yScale = 1.0f / std::tan(fovY / 2.0f);
    const float xScale = yScale / aspect;
    const float q = zFar / (zFar - zNear);
    return {xScale, 0, 0, 0,  //
            0, yScale, 0, 0,  //
            0, 0, q, 1,       //
            0, 0, -zNear * q, 0};
}

namespace {

// Row-major a * b; for row vectors, Multiply(view, projection) applies the view first.
Matrix4 Multiply(const Matrix4& a, const Matrix4& b)
{
    Matrix4 r{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            float s = 0;
            for (int k = 0; k < 4; ++k)
                s += a[i * 4 + k] * b[k * 4 + j];
            r[i * 4 + j] = s;
        }
    return r;
}

// A clip-space vertex with its colour (r, g, b as floats), interpolated linearly in
// clip space, which keeps colours perspective-correct.
struct ClipVertex {
    float p[4];
    float c[3];
};

ClipVertex Lerp(const ClipVertex& a, const ClipVertex& b, float t)
{
    ClipVertex r;
    for (int k = 0; k < 4; ++k)
        r.p[k] = a.p[k] + (b.p[k] - a.p[k]) * t;
    for (int k = 0; k < 3; ++k)
        r.c[k] = a.c[k] + (b.c[k] - a.c[k]) * t;
    return r;
}

// Keeps the part of the polygon where distance(v) >= 0.
int ClipPolygon(const ClipVertex* in, int count, ClipVertex* out, float (*distance)(const ClipVertex&))
{
    // One pass against one plane: each inside vertex is kept, and each edge that crosses the plane
    // adds the point where the distance is 0 (da = 2, db = -2 gives t = 0.5). A triangle grows to
    // at most 4 and then 5 vertices; a count of 0 returns 0.
    int n = 0;
    for (int i = 0; i < count; ++i) {
        const ClipVertex& a = in[i];
        const ClipVertex& b = in[(i + 1) % count];
        const float da = distance(a), db = distance(b);
        if (da >= 0)
            out[n++] = a;
        if ((da >= 0) != (db >= 0))
            out[n++] = Lerp(a, b, da / (da - db));
    }
    return n;
}

// These match the inside test in DrawTriangleStrip: z >= 0 for the near plane and z <= w for the
// far plane.
float NearDistance(const ClipVertex& v) { return v.p[2]; }
float FarDistance(const ClipVertex& v) { return v.p[3] - v.p[2]; }

uint32_t Channel(uint32_t color, int shift) { return (color >> shift) & 0xFF; }

// ceil for values well inside the int range (screen coordinates after clamping).
inline int CeilToInt(float v)
{
    // Clamping keeps the cast inside the int range. The cast truncates toward zero, so only a
    // positive fraction needs + 1: 2.3 gives 3 and -2.3 gives -2.
    v = std::clamp(v, -1.0e8f, 1.0e8f);
    const int i = static_cast<int>(v);
    return v > static_cast<float>(i) ? i + 1 : i;
}

}  // namespace

bool CSoftVertexBuffer::Lock(void** data)
{
    // A second Lock before Unlock fails, as does a null out pointer.
    if (m_locked || !data)
        return false;
    m_locked = true;
    *data = m_bytes.data();
    return true;
}

CSoftDevice::CSoftDevice(int width, int height)
    : m_width(std::max(1, width)), m_height(std::max(1, height)),
      m_color(static_cast<size_t>(m_width) * m_height, 0), m_depth(static_cast<size_t>(m_width) * m_height, 1.0f)
{
    // k = 0, 5, 10 and 15 is the diagonal, so view and projection start as identity; the depth
    // buffer starts at 1, the far end.
    for (int k = 0; k < 16; k += 5)
        m_view[k] = m_projection[k] = 1.0f;
}

std::shared_ptr<CSoftVertexBuffer> CSoftDevice::CreateVertexBuffer(size_t bytes)
{
    // Zero bytes and a failed allocation both give null, which AddStrip treats as no strip.
    if (bytes == 0)
        return nullptr;
    try {
        return std::make_shared<CSoftVertexBuffer>(bytes);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

bool CSoftDevice::Clear(uint32_t color, float depth)
{
    // Alpha is forced to 0xFF so the back buffer reads as opaque RGB32 in Present.
    std::fill(m_color.begin(), m_color.end(), color | 0xFF000000u);
    std::fill(m_depth.begin(), m_depth.end(), depth);
    return true;
}

bool CSoftDevice::BeginScene()
{
    if (m_inScene)
        return false;
    m_inScene = true;
    return true;
}

bool CSoftDevice::EndScene()
{
    if (!m_inScene)
        return false;
    m_inScene = false;
    return true;
}

bool CSoftDevice::SetStreamSource(std::shared_ptr<CSoftVertexBuffer> buffer, int stride)
{
    // Only the 16-byte ColorVertex layout is accepted; a null buffer is stored, but
    // DrawTriangleStrip then refuses to draw.
    if (stride != static_cast<int>(sizeof(ColorVertex)))
        return false;
    m_stream = std::move(buffer);
    m_stride = stride;
    return true;
}

bool CSoftDevice::DrawTriangleStrip(int primitiveCount)
{
    if (!m_inScene || !m_stream || primitiveCount < 0)
        return false;
    // n triangles of a strip use n + 2 vertices, which the buffer must hold: 400 vertices (6400
    // bytes) allow 398 triangles.
    const size_t vertexCount = static_cast<size_t>(primitiveCount) + 2;
    if (vertexCount * sizeof(ColorVertex) > m_stream->Size())
        return false;
    const Matrix4 m = Multiply(m_view, m_projection);
    std::vector<std::array<float, 4>> clip(vertexCount);
    std::vector<uint32_t> colors(vertexCount);
    std::vector<ScreenVertex> screen(vertexCount);
    std::vector<char> inside(vertexCount);
    for (size_t i = 0; i < vertexCount; ++i) {
        ColorVertex v;
        // memcpy avoids assuming that the byte buffer is aligned for ColorVertex.
        std::memcpy(&v, m_stream->Data() + i * sizeof v, sizeof v);
        for (int j = 0; j < 4; ++j)
            clip[i][j] = v.x * m[0 * 4 + j] + v.y * m[1 * 4 + j] + v.z * m[2 * 4 + j] + m[3 * 4 + j];
        colors[i] = v.color;
        // Inside the depth range (which also makes w positive): drawn as it is.
        inside[i] = clip[i][2] >= 0 && clip[i][2] <= clip[i][3];
        if (inside[i])
            screen[i] = ToScreen(clip[i].data(), v.color);
    }
    // Triangle t uses vertices t, t + 1 and t + 2; with no culling, the alternating winding of a
    // strip needs no handling.
    for (int t = 0; t < primitiveCount; ++t) {
        if (inside[t] && inside[t + 1] && inside[t + 2]) {
            Rasterize(screen[t], screen[t + 1], screen[t + 2]);
        } else {
            const std::array<float, 4> tri[3] = {clip[t], clip[t + 1], clip[t + 2]};
            const uint32_t triColors[3] = {colors[t], colors[t + 1], colors[t + 2]};
            DrawClippedTriangle(tri, triColors);
        }
    }
    return true;
}

void CSoftDevice::DrawClippedTriangle(const std::array<float, 4> clip[3], const uint32_t colors[3])
{
    ClipVertex polygon[3];
    for (int i = 0; i < 3; ++i) {
        for (int k = 0; k < 4; ++k)
            polygon[i].p[k] = clip[i][k];
        // Colours become floats so they can be interpolated at the cut points.
        polygon[i].c[0] = static_cast<float>(Channel(colors[i], 16));
        polygon[i].c[1] = static_cast<float>(Channel(colors[i], 8));
        polygon[i].c[2] = static_cast<float>(Channel(colors[i], 0));
    }
    ClipVertex nearClipped[4], farClipped[5];
    // Near plane first, then far: 3 vertices become at most 4, then at most 5, which sizes the
    // arrays.
    const int n1 = ClipPolygon(polygon, 3, nearClipped, NearDistance);
    const int n2 = ClipPolygon(nearClipped, n1, farClipped, FarDistance);
    // Rounds and clamps each interpolated channel back to 0 to 255.
    auto byte = [](float v) { return static_cast<uint32_t>(std::clamp(std::lround(v), 0L, 255L)); };
    ScreenVertex fan[5];
    for (int i = 0; i < n2; ++i) {
        const uint32_t color = (byte(farClipped[i].c[0]) << 16) | (byte(farClipped[i].c[1]) << 8) | byte(farClipped[i].c[2]);
        fan[i] = ToScreen(farClipped[i].p, color);
    }
    // The convex polygon is drawn as a fan of n2 - 2 triangles; fewer than 3 vertices means it was
    // clipped away.
    for (int i = 1; i + 1 < n2; ++i)
        Rasterize(fan[0], fan[i], fan[i + 1]);
}

CSoftDevice::ScreenVertex CSoftDevice::ToScreen(const float clip[4], uint32_t color) const
{
    ScreenVertex v;
    const float w = clip[3];
    // A w of 0 or less gets 1/w = 0, which Rasterize rejects.
    v.invW = w > 0.0f ? 1.0f / w : 0.0f;
    // Normalised x from -1 to 1 maps to 0 to width, and y is flipped so that +1 lands on row 0; on
    // a 200-pixel width, x/w = 0 lands at 100.
    v.x = (clip[0] * v.invW + 1.0f) * 0.5f * static_cast<float>(m_width);
    v.y = (1.0f - clip[1] * v.invW) * 0.5f * static_cast<float>(m_height);
    v.z = clip[2] * v.invW;
    // Colour divided by w interpolates linearly across the screen; Rasterize multiplies it back by
    // w per pixel.
    v.r = static_cast<float>(Channel(color, 16)) * v.invW;
    v.g = static_cast<float>(Channel(color, 8)) * v.invW;
    v.b = static_cast<float>(Channel(color, 0)) * v.invW;
    return v;
}

void CSoftDevice::Rasterize(const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c)
{
    if (!(a.invW > 0.0f && b.invW > 0.0f && c.invW > 0.0f))
        return;
    // Scanlines between the edges: vertices by height, the long edge on one side and
    // the two short ones on the other. A pixel belongs to the triangle when its centre
    // lies in [left, right) and [top, bottom).
    const ScreenVertex* v[3] = {&a, &b, &c};
    // Three compare-and-swaps sort the pointers by y into top, mid and bottom.
    if (v[1]->y < v[0]->y)
        std::swap(v[0], v[1]);
    if (v[2]->y < v[1]->y)
        std::swap(v[1], v[2]);
    if (v[1]->y < v[0]->y)
        std::swap(v[0], v[1]);
    const ScreenVertex &top = *v[0], &mid = *v[1], &bottom = *v[2];
    // Example: top.y = 2.5 gives first row 2 (centre 2.5 is in), and bottom.y = 5.5 gives last row
    // 4 (centre 5.5 is out). A flat triangle gives firstRow > lastRow, which also keeps bottom.y -
    // top.y non-zero below.
    const int firstRow = std::max(0, CeilToInt(top.y - 0.5f));
    const int lastRow = std::min(m_height - 1, CeilToInt(bottom.y - 0.5f) - 1);
    if (firstRow > lastRow)
        return;
    // Twice the signed area, taken from the unsorted vertices; the sign cancels through invArea,
    // so either winding works.
    const float area = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
    if (area == 0.0f || !std::isfinite(area))
        return;

    // Depth, 1/w and colour/w are affine in the screen: one plane each, from the
    // barycentric weights l_i = ax_i x + ay_i y + c0_i.
    const float invArea = 1.0f / area;
    const ScreenVertex* p[3] = {&a, &b, &c};
    float ax[3], ay[3], c0[3];
    for (int i = 0; i < 3; ++i) {
        const ScreenVertex& j = *p[(i + 1) % 3];
        const ScreenVertex& k = *p[(i + 2) % 3];
        // l_i is the area opposite vertex i divided by the whole area, so the weights sum to 1 and
        // l_i is 1 at vertex i.
        ax[i] = (j.y - k.y) * invArea;
        ay[i] = (k.x - j.x) * invArea;
        c0[i] = (j.x * k.y - k.x * j.y) * invArea;
    }
    struct Plane {
        float a, b, c;
    };
    // Gives the plane a x + b y + c of one vertex field as the weighted sum of its three vertex
    // values.
    auto plane = [&](float ScreenVertex::*field) {
        const float v0 = a.*field, v1 = b.*field, v2 = c.*field;
        return Plane{ax[0] * v0 + ax[1] * v1 + ax[2] * v2, ay[0] * v0 + ay[1] * v1 + ay[2] * v2,
                     c0[0] * v0 + c0[1] * v1 + c0[2] * v2};
    };
    const Plane pz = plane(&ScreenVertex::z);
    // The colour planes only once a pixel passes the depth test: hidden triangles are
    // common in a spiky relief.
    bool shaded = false;
    Plane pw{}, pr{}, pg{}, pb{};

    const float longSlope = (bottom.x - top.x) / (bottom.y - top.y);
    // A flat edge gets slope 0 but is never used: py < mid.y fails when mid.y equals top.y, and no
    // row centre reaches bottom.y.
    const float upperSlope = mid.y > top.y ? (mid.x - top.x) / (mid.y - top.y) : 0.0f;
    const float lowerSlope = bottom.y > mid.y ? (bottom.x - mid.x) / (bottom.y - mid.y) : 0.0f;
    for (int y = firstRow; y <= lastRow; ++y) {
        const float py = static_cast<float>(y) + 0.5f;
        const float longX = top.x + (py - top.y) * longSlope;
        const float shortX = py < mid.y ? top.x + (py - top.y) * upperSlope : mid.x + (py - mid.y) * lowerSlope;
        const float left = std::min(longX, shortX), right = std::max(longX, shortX);
        const int x0 = std::max(0, CeilToInt(left - 0.5f));
        const int x1 = std::min(m_width - 1, CeilToInt(right - 0.5f) - 1);
        if (x0 > x1)
            continue;
        uint32_t* colorRow = m_color.data() + static_cast<size_t>(y) * m_width;
        float* depthRow = m_depth.data() + static_cast<size_t>(y) * m_width;
        // The y part of each plane is computed once per row.
        const float rowZ = pz.b * py + pz.c;
        bool rowShaded = false;
        float rowW = 0, rowR = 0, rowG = 0, rowB = 0;
        for (int x = x0; x <= x1; ++x) {
            const float px = static_cast<float>(x) + 0.5f;
            const float depth = pz.a * px + rowZ;
            // Depths outside 0 to 1 are skipped, and a tie with the stored depth passes, so a
            // later triangle wins.
            if (depth < 0.0f || depth > 1.0f || depth > depthRow[x])
                continue;
            if (!shaded) {
                pw = plane(&ScreenVertex::invW);
                pr = plane(&ScreenVertex::r);
                pg = plane(&ScreenVertex::g);
                pb = plane(&ScreenVertex::b);
                shaded = true;
            }
            if (!rowShaded) {
                rowW = pw.b * py + pw.c;
                rowR = pr.b * py + pr.c;
                rowG = pg.b * py + pg.c;
                rowB = pb.b * py + pb.c;
                rowShaded = true;
            }
            // q is w at this pixel, undoing the division by w made in ToScreen; adding 0.5 rounds
            // to the nearest value.
            const float q = 1.0f / (pw.a * px + rowW);
            auto channel = [&](const Plane& pl, float row) {
                return static_cast<uint32_t>(std::clamp((pl.a * px + row) * q + 0.5f, 0.0f, 255.0f));
            };
            depthRow[x] = depth;
            colorRow[x] = 0xFF000000u | (channel(pr, rowR) << 16) | (channel(pg, rowG) << 8) | channel(pb, rowB);
        }
    }
}

bool CSoftDevice::Present()
{
    // Wraps the back buffer without copying; its 0xFFRRGGBB words match RGB32.
    QImage frame(reinterpret_cast<const uchar*>(m_color.data()), m_width, m_height, m_width * 4,
                 QImage::Format_RGB32);
    std::lock_guard<std::mutex> guard(m_presentLock);
    // A deep copy made under the lock, so a reader never sees the back buffer while the next frame
    // is drawn into it.
    m_presented = frame.copy();
    return !m_presented.isNull();
}

QImage CSoftDevice::PresentedImage() const
{
    std::lock_guard<std::mutex> guard(m_presentLock);
    return m_presented;
}

}  // namespace tessa
