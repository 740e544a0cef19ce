/*
 * Tests the parts of the relief view. The colour ramp and height scale map heights to vertex
 * colours and z. The camera orbits a look-at point and derives its basis. The history keeps halved
 * frames and their running sum, and its relief is the newest frame less their mean. The renderer
 * turns a height grid into mirrored triangle strips. The software device rasterises strips with a
 * depth test and near-plane clipping. Vertex buffers are filled by Lock, memcpy and Unlock, a
 * scene is drawn between Clear, BeginScene and EndScene, and the image is read back after Present.
 */
#include <gtest/gtest.h>

#include <QImage>

#include <cmath>
#include <cstring>
#include <vector>

#include "progress/Relief.h"

using namespace tessa;

namespace {

// Packs the channels as 0xRRGGBB with no alpha, the form of the ramp entries; QImage pixels carry
// an alpha byte, which is why reads below are masked with 0xFFFFFF.
uint32_t Rgb(int r, int g, int b)
{
    return (static_cast<uint32_t>(r) << 16) | (static_cast<uint32_t>(g) << 8) | static_cast<uint32_t>(b);
}

// Reads vertexCount vertices straight from the strip buffer's memory, so the buffer must hold at
// least that many.
std::vector<ColorVertex> StripVertices(const CSurfaceRenderer::Strip& strip)
{
    std::vector<ColorVertex> v(static_cast<size_t>(strip.vertexCount));
    std::memcpy(v.data(), strip.buffer->Data(), v.size() * sizeof(ColorVertex));
    return v;
}

}  // namespace

TEST(Relief, ColorRampAndHeights)
{
    const auto& ramp = GetReliefColorRamp();
    EXPECT_EQ(ramp[0], Rgb(0, 0, 255));
    EXPECT_EQ(ramp[31], Rgb(248, 0, 255));
    EXPECT_EQ(ramp[96], Rgb(255, 0, 0));
    EXPECT_EQ(ramp[240], Rgb(96, 111, 255));
    EXPECT_EQ(CSurfaceRenderer::ColorOf(8.6f), ramp[240]);
    EXPECT_EQ(CSurfaceRenderer::ColorOf(-9.0f), ramp[255]);  // clamped
    EXPECT_EQ(CSurfaceRenderer::ColorOf(0.9f), ramp[0]);
    EXPECT_EQ(CSurfaceRenderer::ColorOf(NAN), ramp[0]);
    EXPECT_FLOAT_EQ(CSurfaceRenderer::HeightOf(12.8f), 1.0f);
}

TEST(Relief, CameraOrbitsAboutTheLookAtPoint)
{
    C3DCamera camera;
    EXPECT_FALSE(camera.SetDevice(nullptr));
    // The expected values fit a turn of 0.04 rad about the z axis at radius 3: 3·sin 0.04 ≈
    // 0.11997 and -3·cos 0.04 ≈ -2.9976, with the height unchanged.
    camera.Orbit(0.04f, false);
    EXPECT_NEAR(camera.eye.x, 0.11997f, 1e-5);
    EXPECT_NEAR(camera.eye.y, -2.9976f, 1e-4);
    EXPECT_FLOAT_EQ(camera.eye.z, 1.2f);
    // Looking straight down the z axis the basis is fixed.
    camera.eye = {0, 0, 5};
    // After eye is assigned directly, the basis vectors go stale until UpdateBasis recomputes
    // them.
    camera.UpdateBasis();
    EXPECT_EQ(camera.right.x, -1.0f);
    EXPECT_EQ(camera.up.y, -1.0f);
}

TEST(Relief, HistoryKeepsTwentyHalfFramesAndTheirSum)
{
    CReliefHistory history;
    // A 16 x 8 frame halves to 8 x 4, the 32 cells checked below; 25 frames overflow the 20 kept,
    // so the five oldest must have left the sum.
    std::vector<uint8_t> frame(16 * 8);
    for (int n = 0; n < 25; ++n) {
        for (size_t i = 0; i < frame.size(); ++i)
            frame[i] = static_cast<uint8_t>((n * 7 + i * 3) % 256);
        ASSERT_TRUE(history.AddFrame(frame.data(), 16, 8));
    }
    ASSERT_EQ(history.FrameCount(), 20);
    const int cells = 8 * 4;
    for (int i = 0; i < cells; ++i) {
        float recomputed = 0;
        for (int k = 0; k < 20; ++k)
            recomputed += history.Frame(k).pixels.data[i];
        // The sum is kept running across additions and removals, so it may drift from a fresh
        // total by float rounding; 1e-2 allows for that.
        EXPECT_NEAR(history.Sum().pixels.data[i], recomputed, 1e-2) << i;
        // The relief is the newest frame less the mean of the kept ones.
        EXPECT_NEAR(history.Relief().pixels.data[i], history.Frame(0).pixels.data[i] - recomputed / 20, 1e-3);
    }
    // Half frames are 2 x 2 means.
    const CFloatImage& newest = history.Frame(0);
    // frame still holds the 25th and newest frame, Frame(0); its first half cell averages pixels 0
    // and 1 and, one row of 16 down, pixels 16 and 17.
    const float expected = 0.25f * (frame[0] + frame[1] + frame[16] + frame[17]);
    EXPECT_FLOAT_EQ(newest.pixels.data[0], expected);

    // Sides the relief cannot take are refused; a new size starts a new history.
    EXPECT_FALSE(history.AddFrame(frame.data(), 15, 8));
    EXPECT_FALSE(history.AddFrame(frame.data(), 6, 6));  // 3 x 3 half cells
    EXPECT_EQ(history.FrameCount(), 20);
    // 8 x 16 has as many pixels as 16 x 8 but another shape, so the history restarts; with one
    // frame the mean is that frame and every relief cell is zero.
    EXPECT_TRUE(history.AddFrame(frame.data(), 8, 16));
    EXPECT_EQ(history.FrameCount(), 1);
    for (int i = 0; i < cells; ++i)
        EXPECT_FLOAT_EQ(history.Relief().pixels.data[i], 0.0f);
}

TEST(Relief, SurfaceIsMirroredStripsFromRowTwo)
{
    CSurfaceRenderer renderer;
    ASSERT_TRUE(renderer.CreateDevice(64, 64));
    const int w = 128, h = 180;
    std::vector<float> heights(static_cast<size_t>(w) * h);
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c)
            heights[static_cast<size_t>(r) * w + c] = static_cast<float>(c);
    renderer.SetSurface(heights.data(), w, h);
    // The test expects 177 strips for 180 rows, starting at row 2, and 256 vertices a strip, two
    // for each of the 128 columns.
    ASSERT_EQ(renderer.Strips().size(), 177u);
    const auto first = StripVertices(renderer.Strips()[0]);
    ASSERT_EQ(first.size(), 256u);
    // Column i takes the heights of column w - 1 - i; the taller side spans 2 units.
    EXPECT_FLOAT_EQ(first[0].z, CSurfaceRenderer::HeightOf(127.0f));
    // Vertex 254 is the first vertex of the last column, 254 / 2 = 127, which by the mirror
    // carries column 0's height.
    EXPECT_FLOAT_EQ(first[254].z, CSurfaceRenderer::HeightOf(0.0f));
    EXPECT_FLOAT_EQ(renderer.Y0(), -1.0f);
    // The 180 rows span the 2 units, a step of 2/180, so row 2 sits at -1 + 2·(2/180); the two
    // vertices of a column lie one row apart.
    EXPECT_FLOAT_EQ(first[0].y, -1.0f + 2 * 2.0f / 180);
    EXPECT_NEAR(first[1].y - first[0].y, 2.0f / 180, 1e-6);
    // The 128 columns cover 128·2/180 units centred on zero, so they start at -128/180.
    EXPECT_NEAR(renderer.X0(), -128.0f / 180, 1e-6);
}

TEST(Relief, FlatReliefIsDrawnInTheFirstRampColourOverTheClearColour)
{
    CSurfaceRenderer renderer;
    ASSERT_TRUE(renderer.CreateDevice(120, 100));
    C3DCamera camera;
    ASSERT_TRUE(camera.SetDevice(renderer.GetDevice()));
    renderer.SetClearColor(Rgb(10, 20, 30));
    std::vector<float> flat(64 * 64, 0.0f);
    renderer.SetSurface(flat.data(), 64, 64);
    ASSERT_TRUE(renderer.Render());
    const QImage image = renderer.GetDevice()->PresentedImage();
    ASSERT_EQ(image.size(), QSize(120, 100));
    // The flat surface covers the centre of the 120 x 100 image in ramp entry 0, while the corners
    // keep the clear colour.
    EXPECT_EQ(image.pixel(60, 50) & 0xFFFFFF, GetReliefColorRamp()[0]);
    EXPECT_EQ(image.pixel(0, 0) & 0xFFFFFF, Rgb(10, 20, 30));
    EXPECT_EQ(image.pixel(119, 99) & 0xFFFFFF, Rgb(10, 20, 30));
}

TEST(Relief, TheNearerOfTwoOverlappingStripsWinsInEitherOrder)
{
    // Both drawing orders are run, so that a red centre shows a depth test and not simply the last
    // quad drawn.
    for (bool nearFirst : {true, false}) {
        CSoftDevice device(50, 50);
        C3DCamera camera;
        // The eye sits on -z looking toward +z, so the quad at z = -1 is nearer than the one at z
        // = 1.
        camera.eye = {0, 0, -5};
        camera.lookAt = {0, 0, 0};
        ASSERT_TRUE(camera.SetDevice(&device));
        auto quad = [&](float z, uint32_t color) {
            // Four vertices in strip order make two triangles covering the square from -1 to 1 at
            // depth z.
            auto buffer = device.CreateVertexBuffer(4 * sizeof(ColorVertex));
            const ColorVertex v[4] = {{-1, -1, z, color}, {-1, 1, z, color}, {1, -1, z, color}, {1, 1, z, color}};
            void* data = nullptr;
            EXPECT_TRUE(buffer->Lock(&data));
            std::memcpy(data, v, sizeof v);
            buffer->Unlock();
            return buffer;
        };
        auto nearQuad = quad(-1.0f, Rgb(255, 0, 0));
        auto farQuad = quad(1.0f, Rgb(0, 255, 0));
        // Each pass builds its own device and buffers, so nothing from the first order reaches the
        // second.
        device.Clear(0, 1.0f);
        device.BeginScene();
        for (auto& buffer : nearFirst ? std::vector{nearQuad, farQuad} : std::vector{farQuad, nearQuad}) {
            ASSERT_TRUE(device.SetStreamSource(buffer, sizeof(ColorVertex)));
            // Two triangles from the four vertices, read at the stride of one ColorVertex.
            ASSERT_TRUE(device.DrawTriangleStrip(2));
        }
        device.EndScene();
        device.Present();
        EXPECT_EQ(device.PresentedImage().pixel(25, 25) & 0xFFFFFF, Rgb(255, 0, 0)) << nearFirst;
    }
}

TEST(Relief, PartsBeyondTheNearPlaneAreClippedNotWrapped)
{
    // A quad from in front of the eye to behind it: only the visible part is drawn.
    CSoftDevice device(40, 40);
    C3DCamera camera;
    camera.eye = {0, 0, -2};
    camera.lookAt = {0, 0, 0};
    ASSERT_TRUE(camera.SetDevice(&device));
    auto buffer = device.CreateVertexBuffer(4 * sizeof(ColorVertex));
    // Two vertices lie at z = 0, ahead of the eye at z = -2 looking toward +z; the other two lie
    // at z = -10, behind it. 0xFF is full blue in the 0xRRGGBB packing.
    const ColorVertex v[4] = {{-0.5f, -0.5f, 0, 0xFF}, {-0.5f, -0.5f, -10, 0xFF}, {0.5f, -0.5f, 0, 0xFF},
                              {0.5f, -0.5f, -10, 0xFF}};
    void* data = nullptr;
    ASSERT_TRUE(buffer->Lock(&data));
    std::memcpy(data, v, sizeof v);
    buffer->Unlock();
    device.Clear(0, 1.0f);
    device.BeginScene();
    ASSERT_TRUE(device.SetStreamSource(buffer, sizeof(ColorVertex)));
    ASSERT_TRUE(device.DrawTriangleStrip(2));
    device.EndScene();
    device.Present();
    const QImage image = device.PresentedImage();
    int drawn = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x)
            drawn += (image.pixel(x, y) & 0xFFFFFF) == 0xFF;
    // Some blue pixels show that the part in front is drawn; fewer than all 1600 show that the
    // part behind the eye does not flood the view.
    EXPECT_GT(drawn, 0);
    EXPECT_LT(drawn, 40 * 40);
}
