// A small software 3D device: position-and-colour vertices in vertex buffers,
// triangle strips with a depth buffer, row-vector transforms (left-handed view and
// projection), clipping at the near and far planes, Gouraud colours. It renders into
// a back buffer; Present hands a finished copy to whoever shows it (any thread).
#pragma once

#include <QImage>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace tessa {

struct Vec3 {
    float x = 0, y = 0, z = 0;
};
Vec3 operator-(const Vec3& a, const Vec3& b);
Vec3 Cross(const Vec3& a, const Vec3& b);
float Dot(const Vec3& a, const Vec3& b);
Vec3 Normalize(const Vec3& v);

// Row-major 4 x 4 for row vectors: v' = v * M.
using Matrix4 = std::array<float, 16>;
Matrix4 MatrixLookAtLH(const Vec3& eye, const Vec3& at, const Vec3& up);
Matrix4 MatrixPerspectiveFovLH(float fovY, float aspect, float zNear, float zFar);

// 16 bytes: position and a 32-bit ARGB colour.
struct ColorVertex {
    float x, y, z;
    uint32_t color;
};
static_assert(sizeof(ColorVertex) == 16, "vertex layout");

class CSoftVertexBuffer {
public:
    explicit CSoftVertexBuffer(size_t bytes) : m_bytes(bytes) {}
    // The buffer's memory for filling; false when already locked.
    bool Lock(void** data);
    void Unlock() { m_locked = false; }
    size_t Size() const { return m_bytes.size(); }
    const uint8_t* Data() const { return m_bytes.data(); }

private:
    std::vector<uint8_t> m_bytes;
    bool m_locked = false;
};

class CSoftDevice {
public:
    // A device of width x height pixels; both at least 1.
    CSoftDevice(int width, int height);

    int Width() const { return m_width; }
    int Height() const { return m_height; }

    void SetViewTransform(const Matrix4& view) { m_view = view; }
    void SetProjectionTransform(const Matrix4& projection) { m_projection = projection; }
    const Matrix4& ViewTransform() const { return m_view; }

    // Null when the size is not positive or the memory is missing.
    std::shared_ptr<CSoftVertexBuffer> CreateVertexBuffer(size_t bytes);

    // Colour (ARGB; alpha ignored) and depth of every pixel.
    bool Clear(uint32_t color, float depth);
    bool BeginScene();
    bool EndScene();
    bool SetStreamSource(std::shared_ptr<CSoftVertexBuffer> buffer, int stride);
    // primitiveCount triangles of a strip from the stream's first vertex; depth test
    // less-or-equal, no culling, no lighting.
    bool DrawTriangleStrip(int primitiveCount);
    // Copies the back buffer to the presented image.
    bool Present();

    // The last presented image (RGB32); null before the first Present. Any thread.
    QImage PresentedImage() const;

private:
    // A vertex on the screen: pixel position, depth, 1/w and colour/w.
    struct ScreenVertex {
        float x, y, z, invW, r, g, b;
    };
    ScreenVertex ToScreen(const float clip[4], uint32_t color) const;
    void DrawClippedTriangle(const std::array<float, 4> clip[3], const uint32_t colors[3]);
    void Rasterize(const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c);

    int m_width;
    int m_height;
    Matrix4 m_view{};
    Matrix4 m_projection{};
    std::vector<uint32_t> m_color;
    std::vector<float> m_depth;
    std::shared_ptr<CSoftVertexBuffer> m_stream;
    int m_stride = 0;
    bool m_inScene = false;

    mutable std::mutex m_presentLock;
    QImage m_presented;
};

}  // namespace tessa
