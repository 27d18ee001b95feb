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
bool Clip(double& x0, double& y0, double& x1, double& y1, const Area& a, double* from = nullptr, double* to = nullptr)
{
    double t0 = 0, t1 = 1;
    const double dx = x1 - x0, dy = y1 - y0;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {x0 - a.x0, a.x1 - x0, y0 - a.y0, a.y1 - y0};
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
    if (from)
        *from = t0, *to = t1;
    return true;
}

// Lines into a plane of pixels of type T: colours (the lit lines over the
// picture) or colour numbers (the path, a byte a pixel, which keeps the
// plane in the processor's caches while millions of moves cross it).
template <class T> class Painter
{
public:
    // Only the area's pixels are touched.
    Painter(T* pixels, int width, const Area& area) : m_px(pixels), m_w(width), m_area(area) {}

    void Dot(int x, int y, T c)
    {
        if (x >= m_area.x0 && y >= m_area.y0 && x < m_area.x1 && y < m_area.y1)
            m_px[static_cast<std::size_t>(y) * m_w + x] = c;
    }
    // dash: 0 solid; otherwise on for 2^dash pixels, off for three times as many.
    void Line(double x0, double y0, double x1, double y1, T c, int dash, int wide)
    {
        // The pixels of a line are those of the whole line, wherever it is
        // cut, and its dashes start at its own start: the picture then does
        // not depend on the area drawn nor on what was drawn before.
        const Area& a = m_area;
        // Wholly to one side of the area: most moves, when a strip is drawn.
        if ((x0 < a.x0 && x1 < a.x0) || (x0 >= a.x1 && x1 >= a.x1) || (y0 < a.y0 && y1 < a.y0) ||
            (y0 >= a.y1 && y1 >= a.y1))
            return;
        const double fx = x0, fy = y0, fdx = x1 - x0, fdy = y1 - y0;
        double t0 = 0, t1 = 1;
        if (!Clip(x0, y0, x1, y1, m_area, &t0, &t1))
            return;
        T* px = m_px;
        if (wide) {
            const double dx = x1 - x0, dy = y1 - y0;
            const int n = static_cast<int>(std::ceil(std::max(std::fabs(dx), std::fabs(dy))));
            const double sx = n ? dx / n : 0, sy = n ? dy / n : 0;
            double x = x0, y = y0;
            for (int i = 0; i <= n; ++i, x += sx, y += sy) {
                const int ix = static_cast<int>(std::floor(x)), iy = static_cast<int>(std::floor(y));
                for (int oy = -wide; oy <= wide; ++oy)
                    for (int ox = -wide; ox <= wide; ++ox)
                        Dot(ix + ox, iy + oy, c);
            }
            return;
        }
        // Pixel i covers [i, i + 1), as the camera's screen coordinates do;
        // fixed point with 16 bits of fraction walks the line without
        // rounding calls, from a step before the cut to a step after it.
        const std::int64_t n = static_cast<std::int64_t>(std::ceil(std::max(std::fabs(fdx), std::fabs(fdy))));
        constexpr double kOne = 65536;
        const std::int64_t sx = n ? static_cast<std::int64_t>(fdx * kOne / n) : 0,
                           sy = n ? static_cast<std::int64_t>(fdy * kOne / n) : 0;
        std::int64_t i = std::max<std::int64_t>(0, static_cast<std::int64_t>(std::floor(t0 * n)) - 1);
        const std::int64_t last = std::min<std::int64_t>(n, static_cast<std::int64_t>(std::ceil(t1 * n)) + 1);
        std::int64_t x = static_cast<std::int64_t>(fx * kOne) + i * sx, y = static_cast<std::int64_t>(fy * kOne) + i * sy;
        // Locals only in the loops: a byte plane's stores may alias anything,
        // members would be read again at every pixel.
        const unsigned w = static_cast<unsigned>(m_w);
        const unsigned ax = static_cast<unsigned>(m_area.x0), ay = static_cast<unsigned>(m_area.y0);
        const unsigned aw = static_cast<unsigned>(m_area.x1 - m_area.x0), ah = static_cast<unsigned>(m_area.y1 - m_area.y0);
        if (!dash) {
            for (; i <= last; ++i, x += sx, y += sy) {
                const unsigned ix = static_cast<unsigned>(x >> 16), iy = static_cast<unsigned>(y >> 16);
                if (ix - ax < aw && iy - ay < ah)
                    px[static_cast<std::size_t>(iy) * w + ix] = c;
            }
            return;
        }
        // Dashed: the gaps are stepped over whole, so that the long rapids
        // of a program cost only their dashes.
        const std::int64_t on = std::int64_t(1) << dash, period = on << 2;
        std::int64_t phase = i % period;
        while (i <= last) {
            if (phase >= on) {
                const std::int64_t skip = period - phase;
                i += skip, x += sx * skip, y += sy * skip;
                phase = 0;
                continue;
            }
            const unsigned ix = static_cast<unsigned>(x >> 16), iy = static_cast<unsigned>(y >> 16);
            if (ix - ax < aw && iy - ay < ah)
                px[static_cast<std::size_t>(iy) * w + ix] = c;
            ++i, x += sx, y += sy, ++phase;
        }
    }

private:
    T* m_px;
    int m_w;
    Area m_area;
};

bool Off(const Area& a, double x0, double y0, double x1, double y1, double margin)
{
    return x1 < a.x0 - margin || y1 < a.y0 - margin || x0 > a.x1 + margin || y0 > a.y1 + margin;
}

}  // namespace

namespace {

// Colour numbers of the byte planes.
enum : std::uint8_t { kNone, kCut, kRapid };

// The blocks [first, end) of the store drawn over a plane of colour numbers.
void DrawBlocks(const PlotStore& store, std::size_t first, std::size_t end, const Camera& cam, const Area& area,
                std::uint8_t* plane)
{
    Painter<std::uint8_t> paint(plane, cam.width, area);
    double r0[3], r1[3];
    cam.Axes(r0, r1);
    const double hw = cam.width * 0.5, hh = cam.height * 0.5;
    std::vector<char> groupOn;
    for (std::size_t b = first; b < end; ++b) {
        const auto& block = store.Blocks()[b];
        double bx0, by0, bx1, by1;
        cam.ScreenBounds(block->box, bx0, by0, bx1, by1);
        if (Off(area, bx0, by0, bx1, by1, 1))
            continue;
        const bool cuts = block->totals.cutting > 0;
        if (bx1 - bx0 < 1 && by1 - by0 < 1) {
            paint.Dot(static_cast<int>(std::floor(bx0)), static_cast<int>(std::floor(by0)), cuts ? kCut : kRapid);
            continue;
        }
        // The last pixel drawn: a move ending in it adds nothing at this zoom.
        int lastX = std::numeric_limits<int>::min(), lastY = lastX;
        MoveKind lastKind = MoveKind::Feed;
        // Part of the block off the area: its runs of moves wholly off are
        // decoded only, and what was drawn last forgotten, as a move that
        // ends where a move passed over ended is off the area too.
        const bool inside = bx0 >= area.x0 && by0 >= area.y0 && bx1 < area.x1 && by1 < area.y1;
        groupOn.clear();
        if (!inside)
            for (const Box& g : block->Groups()) {
                double gx0, gy0, gx1, gy1;
                cam.ScreenBounds(g, gx0, gy0, gx1, gy1);
                groupOn.push_back(!Off(area, gx0, gy0, gx1, gy1, 1));
            }
        std::size_t index = 0;
        block->ForEach([&](const Seg& s) {
            if (!inside && !groupOn[index++ / Block::kGroupMoves]) {
                lastX = lastY = std::numeric_limits<int>::min();
                return true;
            }
            const bool rapid = s.kind == MoveKind::Rapid;
            if (s.kind == MoveKind::Rapid || s.kind == MoveKind::Feed) {
                const double x1 = hw + (r0[0] * s.to[0] + r0[1] * s.to[1] + r0[2] * s.to[2] - cam.centreU) * cam.scale;
                const double y1 = hh - (r1[0] * s.to[0] + r1[1] * s.to[1] + r1[2] * s.to[2] - cam.centreV) * cam.scale;
                const int ix = static_cast<int>(std::floor(x1)), iy = static_cast<int>(std::floor(y1));
                if (ix == lastX && iy == lastY && (rapid == (lastKind == MoveKind::Rapid)))
                    return true;
                const double x0 = hw + (r0[0] * s.from[0] + r0[1] * s.from[1] + r0[2] * s.from[2] - cam.centreU) * cam.scale;
                const double y0 = hh - (r1[0] * s.from[0] + r1[1] * s.from[1] + r1[2] * s.from[2] - cam.centreV) * cam.scale;
                paint.Line(x0, y0, x1, y1, rapid ? kRapid : kCut, rapid ? 2 : 0, 0);
                lastX = ix, lastY = iy, lastKind = s.kind;
                return true;
            }
            // An arc wholly off the area is passed over without its chords:
            // all its points lie within its radius and rise of its centre,
            // and so on the screen, whatever the projection.
            int u, v, w;
            PlaneAxes(s.plane, u, v, w);
            const double du = double(s.from[u]) - s.centre[u], dv = double(s.from[v]) - s.centre[v];
            const double reach =
                (std::sqrt(du * du + dv * dv) + std::fabs(double(s.to[w]) - s.from[w])) * cam.scale + 1;
            float c[3] = {s.centre[0], s.centre[1], s.centre[2]};
            c[w] = s.from[w];
            double sx, sy;
            cam.ToScreen(c, sx, sy);
            if (!Off(area, sx - reach, sy - reach, sx + reach, sy + reach, 0))
                Chords(s, cam,
                       [&](double x0, double y0, double x1, double y1) { paint.Line(x0, y0, x1, y1, kCut, 0, 0); });
            double x1, y1;
            cam.ToScreen(s.to, x1, y1);
            lastX = static_cast<int>(std::floor(x1)), lastY = static_cast<int>(std::floor(y1)), lastKind = s.kind;
            return true;
        });
    }
}

}  // namespace

namespace {

// Blocks [firstBlock, end) of the store drawn into the area; over: laid on
// what the picture holds, else on the background.
void DrawBlocksInto(const PlotStore& store, std::size_t firstBlock, const Camera& cam, const Colours& colours,
                    Picture& pic, const Area& area, bool over);

}  // namespace

void DrawFrom(const PlotStore& store, std::int64_t first, const Camera& cam, const Colours& colours, Picture& pic)
{
    if (pic.Width() != cam.width || pic.Height() != cam.height) {
        DrawStore(store, cam, colours, pic);
        return;
    }
    DrawBlocksInto(store, store.BlockAtOrAfter(first), cam, colours, pic, Area{0, 0, cam.width, cam.height}, true);
}

void DrawStore(const PlotStore& store, const Camera& cam, const Colours& colours, Picture& pic, const Area* only)
{
    Area area{0, 0, cam.width, cam.height};
    if (pic.Width() != cam.width || pic.Height() != cam.height)
        pic.Resize(cam.width, cam.height);
    else if (only)
        area = {std::max(only->x0, 0), std::max(only->y0, 0), std::min(only->x1, cam.width),
                std::min(only->y1, cam.height)};
    if (area.Empty())
        return;
    DrawBlocksInto(store, 0, cam, colours, pic, area, false);
}

namespace {

void DrawBlocksInto(const PlotStore& store, std::size_t firstBlock, const Camera& cam, const Colours& colours,
                    Picture& pic, const Area& area, bool over)
{
    // A large store is cut into as many runs of blocks as there are
    // processors, each drawn on a plane of its own, and the planes laid over
    // each other in program order: what is drawn later still covers what
    // was drawn before, as when one thread draws it all.
    const std::size_t first = std::min(firstBlock, store.Blocks().size());
    const std::size_t blocks = store.Blocks().size() - first;
    const unsigned cores = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    const std::size_t parts = std::max<std::size_t>(1, std::min<std::size_t>(cores, blocks / 4));
    const std::size_t pixels = static_cast<std::size_t>(cam.width) * cam.height;
    // Kept between draws: fresh pages for every plane would cost more than
    // the drawing. (A reference: in the workers the name would be their own,
    // empty, copy.)
    static thread_local std::vector<std::vector<std::uint8_t>> kept;
    std::vector<std::vector<std::uint8_t>>& planes = kept;
    planes.resize(parts);
    auto run = [](std::size_t parts, auto&& fn) {
        std::vector<std::thread> workers;
        workers.reserve(parts - 1);
        for (std::size_t k = 1; k < parts; ++k)
            workers.emplace_back(fn, k);
        fn(0);
        for (std::thread& t : workers)
            t.join();
    };
    run(parts, [&](std::size_t k) {
        std::vector<std::uint8_t>& plane = planes[k];
        plane.resize(pixels);
        for (int y = area.y0; y < area.y1; ++y)
            std::fill_n(plane.data() + static_cast<std::size_t>(y) * cam.width + area.x0, area.x1 - area.x0, kNone);
        DrawBlocks(store, first + blocks * k / parts, first + blocks * (k + 1) / parts, cam, area, plane.data());
    });
    const std::uint32_t palette[3] = {colours.background, colours.cut, colours.rapid};
    const int rows = area.y1 - area.y0;
    run(parts, [&](std::size_t k) {
        std::uint32_t* out = pic.Data();
        for (int y = area.y0 + static_cast<int>(rows * k / parts); y < area.y0 + static_cast<int>(rows * (k + 1) / parts);
             ++y)
            for (std::size_t i = static_cast<std::size_t>(y) * cam.width + area.x0,
                             e = static_cast<std::size_t>(y) * cam.width + area.x1;
                 i < e; ++i) {
                std::uint8_t c = kNone;
                for (std::size_t p = 0; p < parts; ++p)
                    if (planes[p][i] != kNone)
                        c = planes[p][i];
                if (c != kNone || !over)
                    out[i] = palette[c];
            }
    });
}

}  // namespace

bool Reproject(const Picture& from, const Camera& seen, const Camera& cam, std::uint32_t background, Picture& out)
{
    if (seen.projection != cam.projection ||
        (cam.projection == Projection::Turned && (seen.yaw != cam.yaw || seen.pitch != cam.pitch)))
        return false;
    if (out.Width() != cam.width || out.Height() != cam.height)
        out.Resize(cam.width, cam.height);
    // Screen to plane on one camera and plane to screen on the other: a
    // scale and a shift along each axis, the source's pixels [c0, c1) of
    // each picture column and row worked out once.
    const double k = seen.scale / cam.scale;
    const double ox = from.Width() * 0.5 + (cam.centreU - seen.centreU) * seen.scale - cam.width * 0.5 * k;
    const double oy = from.Height() * 0.5 - (cam.centreV - seen.centreV) * seen.scale - cam.height * 0.5 * k;
    constexpr int kMost = 4;
    auto spans = [k](int n, int limit, double o, std::vector<int>& c0, std::vector<int>& c1) {
        c0.resize(n), c1.resize(n);
        for (int i = 0; i < n; ++i) {
            const double a = o + i * k, b = o + (i + 1) * k;
            // A hair inside: a pan by whole pixels maps pixel onto pixel.
            int lo = static_cast<int>(std::floor(a + 1e-6)), hi = static_cast<int>(std::ceil(b - 1e-6));
            hi = std::max(hi, lo + 1);
            lo = std::max(lo, 0), hi = std::min({hi, limit, lo + kMost});
            c0[i] = lo, c1[i] = std::max(hi, lo);
        }
    };
    std::vector<int> x0, x1, y0, y1;
    spans(cam.width, from.Width(), ox, x0, x1);
    spans(cam.height, from.Height(), oy, y0, y1);
    const std::uint32_t* src = from.Data();
    const std::size_t sw = static_cast<std::size_t>(from.Width());
    for (int y = 0; y < cam.height; ++y) {
        std::uint32_t* row = out.Data() + static_cast<std::size_t>(y) * cam.width;
        for (int x = 0; x < cam.width; ++x) {
            std::uint32_t c = background;
            for (int sy = y0[y]; sy < y1[y] && c == background; ++sy)
                for (int sx = x0[x]; sx < x1[x]; ++sx)
                    if (src[sy * sw + sx] != background) {
                        c = src[sy * sw + sx];
                        break;
                    }
            row[x] = c;
        }
    }
    return true;
}

std::int64_t DrawLit(const PlotStore& store, std::int64_t first, std::int64_t end, const Camera& cam,
                     const Colours& colours, Picture& pic, double bounds[4])
{
    Painter<std::uint32_t> paint(pic.Data(), pic.Width(), Area{0, 0, pic.Width(), pic.Height()});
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
