// The chords of a move, kept inline: drawing and the mouse search both run
// them for every move they look at.
#pragma once

#include <algorithm>
#include <cmath>

namespace view {

template <class Fn> void Chords(const Seg& s, const Camera& cam, Fn&& fn)
{
    double x0, y0, x1, y1;
    cam.ToScreen(s.from, x0, y0);
    if (s.kind == toolpath::MoveKind::Rapid || s.kind == toolpath::MoveKind::Feed) {
        cam.ToScreen(s.to, x1, y1);
        fn(x0, y0, x1, y1);
        return;
    }
    int u, v, w;
    PlaneAxes(s.plane, u, v, w);
    double r;
    const double sweep = ArcSweep(s, r);
    const double rpx = r * cam.scale;
    // A chord of angle a stays within r(1 - cos(a/2)) of its circle.
    int n = 1;
    if (rpx > 0.25) {
        const double step = 2 * std::acos(std::max(-1.0, 1 - 0.25 / rpx));
        n = static_cast<int>(std::min(4096.0, std::ceil(sweep / std::max(step, 1e-6))));
        n = std::max(n, 1);
    }
    const double a0 = std::atan2(double(s.from[v]) - s.centre[v], double(s.from[u]) - s.centre[u]);
    const double dir = s.kind == toolpath::MoveKind::Ccw ? 1.0 : -1.0;
    const double rise = double(s.to[w]) - s.from[w];
    // Each chord's end is the last one turned by the chord's angle: one sine
    // and cosine for the arc instead of one for every chord.
    const double step = dir * sweep / n, cs = std::cos(step), sn = std::sin(step);
    double du = r * std::cos(a0), dv = r * std::sin(a0);
    float p[3];
    for (int i = 1; i <= n; ++i) {
        if (i == n) {
            cam.ToScreen(s.to, x1, y1);
        } else {
            const double nu = du * cs - dv * sn;
            dv = du * sn + dv * cs;
            du = nu;
            p[u] = static_cast<float>(s.centre[u] + du);
            p[v] = static_cast<float>(s.centre[v] + dv);
            p[w] = static_cast<float>(s.from[w] + rise * double(i) / n);
            cam.ToScreen(p, x1, y1);
        }
        fn(x0, y0, x1, y1);
        x0 = x1, y0 = y1;
    }
}

}  // namespace view
