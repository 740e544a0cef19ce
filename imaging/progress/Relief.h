// The moving relief of the newest scanner frames: a history of half-size frames whose
// mean is taken from the newest one, drawn as a coloured surface that turns slowly
// about the vertical axis.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "image/AlignedImage.h"
#include "progress/SoftDevice.h"

namespace tessa {

class C3DCamera {
public:
    virtual ~C3DCamera() = default;

    // False for no device; else keeps it and returns whether ApplyProjection worked.
    bool SetDevice(CSoftDevice* device);
    bool UpdateBasis();
    bool ApplyView();
    // Turns the eye about the look-at point in the x-y plane; with apply, the view too.
    bool Orbit(float angle, bool apply);
    // The view, then a 45 degree perspective of aspect 1 from 1 to 100.
    virtual bool ApplyProjection();

    Vec3 eye{0.0f, -3.0f, 1.2f};
    Vec3 lookAt{0.0f, 0.0f, 0.0f};
    Vec3 up{0.0f, 1.0f, 0.0f};
    Vec3 right{1.0f, 0.0f, 0.0f};

private:
    CSoftDevice* m_device = nullptr;
};

using ColorRamp = std::array<uint32_t, 256>;  // ARGB, alpha 0
const ColorRamp& GetReliefColorRamp();

class CSurfaceRenderer {
public:
    static constexpr int kColorStep = 30;
    static constexpr float kHeightFactorA = 2.0f;
    static constexpr float kHeightFactorB = 5.0f;

    CSurfaceRenderer();
    ~CSurfaceRenderer();

    // A device of the view's size; no culling, no lighting.
    bool CreateDevice(int width, int height);
    CSoftDevice* GetDevice() const { return m_device.get(); }
    void SetSurface(const float* heights, int width, int height);
    bool Render();
    void ReleaseAll();

    // The colour the view is cleared with (ARGB); 0 takes the system's button face,
    // which the window sets.
    void SetClearColor(uint32_t color) { m_clearColor = color; }
    static void SetSystemFaceColor(uint32_t color);

    struct Strip {
        int vertexCount;
        std::shared_ptr<CSoftVertexBuffer> buffer;
    };
    const std::vector<Strip>& Strips() const { return m_strips; }
    float X0() const { return m_x0; }
    float Y0() const { return m_y0; }
    float XStep() const { return m_xStep; }
    float YStep() const { return m_yStep; }

    static float HeightOf(float v);
    static uint32_t ColorOf(float v);

private:
    void BuildSurface(const float* heights);
    void AddStrip(const std::vector<ColorVertex>& vertices);
    void ReleaseStrips();

    float m_x0 = 0, m_y0 = 0, m_xStep = 0, m_yStep = 0;
    std::vector<Strip> m_strips;
    std::unique_ptr<CSoftDevice> m_device;
    uint32_t m_clearColor = 0;
    int m_gridWidth = 0;
    int m_gridHeight = 0;
};

// The frames behind the relief: the newest frame at half size (2 x 2 means), the last
// 20 of them and their running sum; the newest minus the mean is the relief.
class CReliefHistory {
public:
    static constexpr int kHistoryLength = 20;

    // Takes a frame of even sides whose half size holds a multiple of 4 pixels; any
    // other is refused (false). A new size empties the history.
    bool AddFrame(const uint8_t* pixels, int width, int height);

    int FrameCount() const { return static_cast<int>(m_frames.size()); }
    const CFloatImage& Relief() const { return m_latest; }
    const CFloatImage& Sum() const { return m_sum; }
    const CFloatImage& Frame(int i) const { return *m_frames[static_cast<size_t>(i)]; }
    int Width() const { return m_width; }
    int Height() const { return m_height; }

private:
    int m_width = 0;
    int m_height = 0;
    CFloatImage m_latest;
    CFloatImage m_sum;
    std::deque<std::unique_ptr<CFloatImage>> m_frames;  // newest first
};

}  // namespace tessa
