// Drawing the stored path into pixels on the processor, and the arithmetic
// of the view: projections, pan, zoom, fit and what lies under the mouse.
// No toolkit: the window shows the pixels, the bench and the tests read them.
#pragma once

#include "view/plotstore.h"

#include <cstdint>
#include <vector>

namespace view {

enum class Projection : std::uint8_t { Top, Front, Side, Turned };

// Orthographic camera: world millimetres onto a picture of width x height
// pixels. Plane coordinates (u, v) are the world seen along the view
// direction; the picture's y grows downwards.
class Camera
{
public:
    Projection projection = Projection::Top;
    double yaw = -0.6, pitch = 0.9;  // the turned view's angles (radians)
    double centreU = 0, centreV = 0;  // plane point in the middle of the picture
    double scale = 1;                 // pixels per millimetre
    int width = 1, height = 1;

    void Axes(double r0[3], double r1[3]) const;
    void ToPlane(const float p[3], double& u, double& v) const;
    void ToScreen(const float p[3], double& x, double& y) const;
    // Fits box into the picture with a margin.
    void Fit(const Box& box);
    // Zooms by factor keeping the plane point under (x, y) where it is.
    void ZoomAt(double x, double y, double factor);
    void Pan(double dx, double dy);
    // Screen bounds of a box (its eight corners).
    void ScreenBounds(const Box& box, double& x0, double& y0, double& x1, double& y1) const;
};

struct Colours {
    std::uint32_t background = 0xFFFFFF;
    std::uint32_t cut = 0x1F4FBF;
    std::uint32_t rapid = 0xE08020;
    std::uint32_t lit = 0xE0102A;
};

// A picture of packed 0x00RRGGBB pixels (what cairo's RGB24 expects).
class Picture
{
public:
    void Resize(int width, int height);
    void Fill(std::uint32_t colour);
    int Width() const { return m_width; }
    int Height() const { return m_height; }
    std::uint32_t* Data() { return m_pixels.data(); }
    const std::uint32_t* Data() const { return m_pixels.data(); }
    std::uint32_t At(int x, int y) const { return m_pixels[static_cast<std::size_t>(y) * m_width + x]; }

private:
    std::vector<std::uint32_t> m_pixels;
    int m_width = 0, m_height = 0;
};

// Pixels [x0, x1) x [y0, y1) of a picture.
struct Area {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool Empty() const { return x1 <= x0 || y1 <= y0; }
};

// Draws the whole store as the camera sees it. Blocks off the picture are
// passed over, blocks smaller than a pixel become one pixel, moves whose
// ends fall into the pixel already drawn are passed over, arcs are cut into
// as many chords as keep them within a quarter pixel of the circle.
// With an area, only its pixels are drawn again (the picture must already
// be the camera's size): what an edit changed, at the cost of what crosses it.
void DrawStore(const PlotStore& store, const Camera& cam, const Colours& colours, Picture& pic,
               const Area* area = nullptr);
// Draws the moves from line `first` on over a picture of the moves before
// it (the camera's size): what a program being read adds. The result is the
// whole store drawn, as the moves drawn over are the last ones.
void DrawFrom(const PlotStore& store, std::int64_t first, const Camera& cam, const Colours& colours, Picture& pic);
// Draws the moves of lines [first, end) over the picture, wide, in the lit
// colour; returns how many moves were lit and, when any, their screen bounds.
std::int64_t DrawLit(const PlotStore& store, std::int64_t first, std::int64_t end, const Camera& cam,
                     const Colours& colours, Picture& pic, double bounds[4]);
// The picture a camera saw moved and scaled to what another camera of the
// same projection sees: what pan and zoom show at once, before the path is
// drawn again. Each pixel takes the first inked pixel of those it covers
// (up to four a side, so that zooming out keeps thin lines); what the old
// picture did not hold is background. False, and nothing done, when the
// cameras look along different directions.
bool Reproject(const Picture& from, const Camera& seen, const Camera& cam, std::uint32_t background, Picture& out);
// The line of the move nearest to (x, y) within tolerance pixels (-1: none).
std::int64_t LineAt(const PlotStore& store, const Camera& cam, double x, double y, double tolerance);

// Calls fn(x0, y0, x1, y1) for each chord of a move on the screen (one for a
// straight move).
template <class Fn> void Chords(const Seg& s, const Camera& cam, Fn&& fn);

}  // namespace view

#include "view/raster_inl.h"
