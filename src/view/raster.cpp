#include "view/raster.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

namespace view {

using toolpath::MoveKind;

// ------------------------------------------------------------------ Camera

void Camera::Axes(double r0[3], double r1[3]) const
{
    switch (projection) {
    case Projection::Top:
        r0[0] = 1, r0[1] = 0, r0[2] = 0, r1[0] = 0, r1[1] = 1, r1[2] = 0;
        return;
    case Projection::Front:
        r0[0] = 1, r0[1] = 0, r0[2] = 0, r1[0] = 0, r1[1] = 0, r1[2] = 1;
        return;
    case Projection::Side:
        r0[0] = 0, r0[1] = 1, r0[2] = 0, r1[0] = 0, r1[1] = 0, r1[2] = 1;
        return;
    case Projection::Turned: {
        // Turned about Z by yaw, then tilted about the screen's horizontal by
        // pitch: pitch 0 is the top view, pi/2 looks at the part from the front.
        const double cy = std::cos(yaw), sy = std::sin(yaw), cp = std::cos(pitch), sp = std::sin(pitch);
        r0[0] = cy, r0[1] = -sy, r0[2] = 0;
        r1[0] = sy * cp, r1[1] = cy * cp, r1[2] = sp;
        return;
    }
    }
}

void Camera::ToPlane(const float p[3], double& u, double& v) const
{
    double r0[3], r1[3];
    Axes(r0, r1);
    u = r0[0] * p[0] + r0[1] * p[1] + r0[2] * p[2];
    v = r1[0] * p[0] + r1[1] * p[1] + r1[2] * p[2];
}

void Camera::ToScreen(const float p[3], double& x, double& y) const
{
    double u, v;
    ToPlane(p, u, v);
    x = width * 0.5 + (u - centreU) * scale;
    y = height * 0.5 - (v - centreV) * scale;
}

void Camera::ScreenBounds(const Box& box, double& x0, double& y0, double& x1, double& y1) const
{
    x0 = y0 = 1e300;
    x1 = y1 = -1e300;
    for (int c = 0; c < 8; ++c) {
        const float p[3] = {(c & 1) ? box.hi[0] : box.lo[0], (c & 2) ? box.hi[1] : box.lo[1],
                            (c & 4) ? box.hi[2] : box.lo[2]};
        double x, y;
        ToScreen(p, x, y);
        x0 = std::min(x0, x), x1 = std::max(x1, x);
        y0 = std::min(y0, y), y1 = std::max(y1, y);
    }
}

void Camera::Fit(const Box& box)
{
    if (box.Empty()) {
        centreU = centreV = 0;
        scale = 1;
        return;
    }
    double u0 = 1e300, v0 = 1e300, u1 = -1e300, v1 = -1e300;
    for (int c = 0; c < 8; ++c) {
        const float p[3] = {(c & 1) ? box.hi[0] : box.lo[0], (c & 2) ? box.hi[1] : box.lo[1],
                            (c & 4) ? box.hi[2] : box.lo[2]};
        double u, v;
        ToPlane(p, u, v);
        u0 = std::min(u0, u), u1 = std::max(u1, u);
        v0 = std::min(v0, v), v1 = std::max(v1, v);
    }
    centreU = (u0 + u1) / 2;
    centreV = (v0 + v1) / 2;
    const double du = std::max(u1 - u0, 1e-3), dv = std::max(v1 - v0, 1e-3);
    scale = 0.9 * std::min(width / du, height / dv);
}

void Camera::ZoomAt(double x, double y, double factor)
{
    const double u = centreU + (x - width * 0.5) / scale, v = centreV - (y - height * 0.5) / scale;
    scale = std::clamp(scale * factor, 1e-6, 1e7);
    centreU = u - (x - width * 0.5) / scale;
    centreV = v + (y - height * 0.5) / scale;
}

void Camera::Pan(double dx, double dy)
{
    centreU -= dx / scale;
    centreV += dy / scale;
}

// ----------------------------------------------------------------- Picture

void Picture::Resize(int width, int height)
{
    m_width = std::max(width, 1);
    m_height = std::max(height, 1);
    m_pixels.assign(static_cast<std::size_t>(m_width) * m_height, 0);
}

void Picture::Fill(std::uint32_t colour)
{
    std::fill(m_pixels.begin(), m_pixels.end(), colour);
}

// ----------------------------------------------------------------- drawing

namespace {

// Cuts the line to the picture (Liang-Barsky); false when nothing is left.
bool Clip(double& x0, double& y0, double& x1, double& y1, double w, double h)
{
    double t0 = 0, t1 = 1;
    const double dx = x1 - x0, dy = y1 - y0;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {x0, w - x0, y0, h - y0};
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0) {
            if (q[i] < 0)
                return false;
            continue;
        }
        const double t = q[i] / p[i];
        if (p[i] < 0) {
            if (t > t1)
                return false;
            t0 = std::max(t0, t);
        } else {
            if (t < t0)
                return false;
            t1 = std::min(t1, t);
        }
    }
    const double ax = x0 + t0 * dx, ay = y0 + t0 * dy;
    x1 = x0 + t1 * dx, y1 = y0 + t1 * dy;
    x0 = ax, y0 = ay;
    return true;
}

class Painter
{
public:
    explicit Painter(Picture& pic) : m_pic(pic), m_w(pic.Width()), m_h(pic.Height()) {}

    void Dot(int x, int y, std::uint32_t c)
    {
        if (x >= 0 && y >= 0 && x < m_w && y < m_h)
            m_pic.Data()[static_cast<std::size_t>(y) * m_w + x] = c;
    }
    // dash: 0 solid; otherwise on for dash pixels, off for as many.
    void Line(double x0, double y0, double x1, double y1, std::uint32_t c, int dash, int wide)
    {
        if (!Clip(x0, y0, x1, y1, m_w, m_h))
            return;
        const double dx = x1 - x0, dy = y1 - y0;
        const int n = static_cast<int>(std::ceil(std::max(std::fabs(dx), std::fabs(dy))));
        const double sx = n ? dx / n : 0, sy = n ? dy / n : 0;
        // Pixel i covers [i, i + 1), as the camera's screen coordinates do.
        double x = x0, y = y0;
        std::uint32_t* px = m_pic.Data();
        for (int i = 0; i <= n; ++i, x += sx, y += sy) {
            if (dash && ((m_phase++ / dash) & 1))
                continue;
            const int ix = static_cast<int>(std::floor(x)), iy = static_cast<int>(std::floor(y));
            if (wide) {
                for (int oy = -wide; oy <= wide; ++oy)
                    for (int ox = -wide; ox <= wide; ++ox)
                        Dot(ix + ox, iy + oy, c);
            } else if (ix >= 0 && iy >= 0 && ix < m_w && iy < m_h) {
                px[static_cast<std::size_t>(iy) * m_w + ix] = c;
            }
        }
    }

private:
    Picture& m_pic;
    int m_w, m_h;
    unsigned m_phase = 0;
};

bool Off(const Camera& cam, double x0, double y0, double x1, double y1, double margin)
{
    return x1 < -margin || y1 < -margin || x0 > cam.width + margin || y0 > cam.height + margin;
}

}  // namespace

namespace {

// The blocks [first, end) of the store drawn over pic.
void DrawBlocks(const PlotStore& store, std::size_t first, std::size_t end, const Camera& cam,
                const Colours& colours, Picture& pic)
{
    Painter paint(pic);
    double r0[3], r1[3];
    cam.Axes(r0, r1);
    const double hw = cam.width * 0.5, hh = cam.height * 0.5;
    for (std::size_t b = first; b < end; ++b) {
        const auto& block = store.Blocks()[b];
        double bx0, by0, bx1, by1;
        cam.ScreenBounds(block->box, bx0, by0, bx1, by1);
        if (Off(cam, bx0, by0, bx1, by1, 1))
            continue;
        const bool cuts = block->totals.cutting > 0;
        if (bx1 - bx0 < 1 && by1 - by0 < 1) {
            paint.Dot(static_cast<int>(std::floor(bx0)), static_cast<int>(std::floor(by0)), cuts ? colours.cut : colours.rapid);
            continue;
        }
        // The last pixel drawn: a move ending in it adds nothing at this zoom.
        int lastX = std::numeric_limits<int>::min(), lastY = lastX;
        MoveKind lastKind = MoveKind::Feed;
        block->ForEach([&](const Seg& s) {
            const bool rapid = s.kind == MoveKind::Rapid;
            if (s.kind == MoveKind::Rapid || s.kind == MoveKind::Feed) {
                const double x1 = hw + (r0[0] * s.to[0] + r0[1] * s.to[1] + r0[2] * s.to[2] - cam.centreU) * cam.scale;
                const double y1 = hh - (r1[0] * s.to[0] + r1[1] * s.to[1] + r1[2] * s.to[2] - cam.centreV) * cam.scale;
                const int ix = static_cast<int>(std::floor(x1)), iy = static_cast<int>(std::floor(y1));
                if (ix == lastX && iy == lastY && (rapid == (lastKind == MoveKind::Rapid)))
                    return true;
                const double x0 = hw + (r0[0] * s.from[0] + r0[1] * s.from[1] + r0[2] * s.from[2] - cam.centreU) * cam.scale;
                const double y0 = hh - (r1[0] * s.from[0] + r1[1] * s.from[1] + r1[2] * s.from[2] - cam.centreV) * cam.scale;
                paint.Line(x0, y0, x1, y1, rapid ? colours.rapid : colours.cut, rapid ? 4 : 0, 0);
                lastX = ix, lastY = iy, lastKind = s.kind;
                return true;
            }
            Chords(s, cam, [&](double x0, double y0, double x1, double y1) {
                paint.Line(x0, y0, x1, y1, colours.cut, 0, 0);
            });
            double x1, y1;
            cam.ToScreen(s.to, x1, y1);
            lastX = static_cast<int>(std::floor(x1)), lastY = static_cast<int>(std::floor(y1)), lastKind = s.kind;
            return true;
        });
    }
}

}  // namespace

void DrawStore(const PlotStore& store, const Camera& cam, const Colours& colours, Picture& pic)
{
    if (pic.Width() != cam.width || pic.Height() != cam.height)
        pic.Resize(cam.width, cam.height);
    pic.Fill(colours.background);
    // A large store is cut into as many runs of blocks as there are
    // processors, each drawn on a layer of its own and the layers laid over
    // each other in program order: what is drawn later still covers what
    // was drawn before, as when one thread draws it all.
    const std::size_t blocks = store.Blocks().size();
    const unsigned cores = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    const std::size_t parts = std::min<std::size_t>(cores, blocks / 4);
    if (parts <= 1) {
        DrawBlocks(store, 0, blocks, cam, colours, pic);
        return;
    }
    // Kept between draws: fresh pages for every layer would cost more than the drawing.
    // (A reference: in the workers the name would be their own, empty, copy.)
    static thread_local std::vector<Picture> kept;
    std::vector<Picture>& layers = kept;
    layers.resize(parts - 1);
    constexpr std::uint32_t kUnset = 0xFF000000;  // no colour has this byte set
    std::vector<std::thread> workers;
    workers.reserve(parts - 1);
    for (std::size_t k = 1; k < parts; ++k)
        workers.emplace_back([&, k] {
            Picture& layer = layers[k - 1];
            if (layer.Width() != cam.width || layer.Height() != cam.height)
                layer.Resize(cam.width, cam.height);
            layer.Fill(kUnset);
            DrawBlocks(store, blocks * k / parts, blocks * (k + 1) / parts, cam, colours, layer);
        });
    DrawBlocks(store, 0, blocks / parts, cam, colours, pic);
    for (std::thread& t : workers)
        t.join();
    // Laid over in bands of rows, one per thread again.
    const int rows = pic.Height(), width = pic.Width();
    workers.clear();
    for (std::size_t k = 0; k < parts; ++k)
        workers.emplace_back([&, k] {
            const std::size_t from = static_cast<std::size_t>(rows * k / parts) * width,
                              to = static_cast<std::size_t>(rows * (k + 1) / parts) * width;
            std::uint32_t* out = pic.Data();
            for (const Picture& layer : layers) {
                const std::uint32_t* in = layer.Data();
                for (std::size_t i = from; i < to; ++i)
                    if (in[i] != kUnset)
                        out[i] = in[i];
            }
        });
    for (std::thread& t : workers)
        t.join();
}

std::int64_t DrawLit(const PlotStore& store, std::int64_t first, std::int64_t end, const Camera& cam,
                     const Colours& colours, Picture& pic, double bounds[4])
{
    Painter paint(pic);
    std::int64_t n = 0;
    bounds[0] = bounds[1] = 1e300;
    bounds[2] = bounds[3] = -1e300;
    store.ForLines(first, end, [&](const Seg& s) {
        ++n;
        Chords(s, cam, [&](double x0, double y0, double x1, double y1) {
            paint.Line(x0, y0, x1, y1, colours.lit, 0, 1);
            bounds[0] = std::min({bounds[0], x0, x1});
            bounds[1] = std::min({bounds[1], y0, y1});
            bounds[2] = std::max({bounds[2], x0, x1});
            bounds[3] = std::max({bounds[3], y0, y1});
        });
        return true;
    });
    return n;
}

std::int64_t LineAt(const PlotStore& store, const Camera& cam, double x, double y, double tolerance)
{
    std::int64_t best = -1;
    double bestD = tolerance * tolerance;
    for (const auto& block : store.Blocks()) {
        double bx0, by0, bx1, by1;
        cam.ScreenBounds(block->box, bx0, by0, bx1, by1);
        if (x < bx0 - tolerance || x > bx1 + tolerance || y < by0 - tolerance || y > by1 + tolerance)
            continue;
        block->ForEach([&](const Seg& s) {
            Chords(s, cam, [&](double x0, double y0, double x1, double y1) {
                const double dx = x1 - x0, dy = y1 - y0, len2 = dx * dx + dy * dy;
                const double t = len2 > 0 ? std::clamp(((x - x0) * dx + (y - y0) * dy) / len2, 0.0, 1.0) : 0.0;
                const double ex = x0 + t * dx - x, ey = y0 + t * dy - y, d = ex * ex + ey * ey;
                if (d < bestD) {
                    bestD = d;
                    best = s.line;
                }
            });
            return true;
        });
    }
    return best;
}

}  // namespace view
