// The toolpath picture without a window: what lands on which pixel, zoom
// and fit, and what lies under the mouse.
#include "view/raster.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

using toolpath::Move;
using toolpath::MoveKind;
using toolpath::Plane;

namespace {

Move MakeMove(std::int64_t line, MoveKind kind, toolpath::Point from, toolpath::Point to, toolpath::Point centre = {},
              Plane plane = Plane::XY)
{
    Move m;
    m.line = line;
    m.kind = kind;
    m.plane = plane;
    m.from = from, m.to = to, m.centre = centre;
    m.feed = kind == MoveKind::Rapid ? 0 : 500;
    return m;
}

// A camera of 200 x 200 pixels, 10 pixels per millimetre, (0, 0) in the middle.
view::Camera TenPerMillimetre()
{
    view::Camera cam;
    cam.width = cam.height = 200;
    cam.scale = 10;
    return cam;
}

int Count(const view::Picture& pic, std::uint32_t colour)
{
    int n = 0;
    for (int y = 0; y < pic.Height(); ++y)
        for (int x = 0; x < pic.Width(); ++x)
            n += pic.At(x, y) == colour;
    return n;
}

}  // namespace

TEST(ToolpathCamera, ZoomKeepsThePointUnderThePointer)
{
    struct Case {
        double x, y, factor;
    } cases[] = {{100, 100, 2}, {0, 0, 1.25}, {37, 180, 0.5}, {199, 3, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " x" << c.factor);
        view::Camera cam = TenPerMillimetre();
        cam.centreU = 3, cam.centreV = -4;
        const double u = cam.centreU + (c.x - 100) / cam.scale, v = cam.centreV - (c.y - 100) / cam.scale;
        cam.ZoomAt(c.x, c.y, c.factor);
        const float p[3] = {float(u), float(v), 0};
        double x, y;
        cam.ToScreen(p, x, y);
        EXPECT_NEAR(c.x, x, 1e-3);
        EXPECT_NEAR(c.y, y, 1e-3);
        EXPECT_DOUBLE_EQ(10 * c.factor, cam.scale);
    }
}

TEST(ToolpathCamera, FitShowsTheWholeBoxInEveryProjection)
{
    view::Box box;
    box.Add(-50, 10, -3);
    box.Add(150, 40, 25);
    for (view::Projection p : {view::Projection::Top, view::Projection::Front, view::Projection::Side,
                               view::Projection::Turned}) {
        SCOPED_TRACE(static_cast<int>(p));
        view::Camera cam;
        cam.projection = p;
        cam.width = 640, cam.height = 480;
        cam.Fit(box);
        double x0, y0, x1, y1;
        cam.ScreenBounds(box, x0, y0, x1, y1);
        EXPECT_GE(x0, 0);
        EXPECT_GE(y0, 0);
        EXPECT_LE(x1, 640);
        EXPECT_LE(y1, 480);
        // And fills it in one direction at least (90 % with the margin).
        EXPECT_TRUE(x1 - x0 > 0.85 * 640 || y1 - y0 > 0.85 * 480) << x1 - x0 << " x " << y1 - y0;
    }
}

TEST(ToolpathPicture, CutsSolidRapidsDashedEachInItsColour)
{
    view::PlotStore store;
    // A cut along y = 2 mm and a rapid along y = -2 mm, both from x -8 to 8.
    store.Replace(0, 2, {MakeMove(0, MoveKind::Feed, {-8, 2, 0}, {8, 2, 0}),
                         MakeMove(1, MoveKind::Rapid, {8, -2, 0}, {-8, -2, 0})});
    view::Camera cam = TenPerMillimetre();
    view::Colours colours;
    view::Picture pic;
    view::DrawStore(store, cam, colours, pic);
    // Top view: +y is up, so y = 2 mm is the row 20 pixels above the middle.
    int cut = 0, rapid = 0;
    for (int x = 20; x <= 180; ++x) {
        cut += pic.At(x, 80) == colours.cut;
        rapid += pic.At(x, 120) == colours.rapid;
    }
    EXPECT_GE(cut, 159);
    // Dashed and faint: short dashes with long gaps, never gone.
    EXPECT_GT(rapid, 30);
    EXPECT_LT(rapid, 60);
    EXPECT_EQ(Count(pic, colours.cut), cut);
    EXPECT_EQ(Count(pic, colours.rapid), rapid);
}

TEST(ToolpathPicture, ArcsStaySmoothAtEveryZoom)
{
    // A full circle of radius 5 mm in each plane, seen in the projection
    // that shows it round, zoomed from 4 to 400 pixels per millimetre: every
    // drawn pixel lies on the circle, and the circle has no gap.
    struct Case {
        Plane plane;
        view::Projection projection;
        toolpath::Point start, centre;
    } cases[] = {{Plane::XY, view::Projection::Top, {5, 0, 0}, {0, 0, 0}},
                 {Plane::XZ, view::Projection::Front, {5, 0, 0}, {0, 0, 0}},
                 {Plane::YZ, view::Projection::Side, {0, 5, 0}, {0, 0, 0}}};
    for (const Case& c : cases)
        for (double scale : {4.0, 40.0, 400.0}) {
            SCOPED_TRACE(testing::Message() << "plane " << int(c.plane) << " scale " << scale);
            view::PlotStore store;
            store.Replace(0, 1, {MakeMove(0, MoveKind::Ccw, c.start, c.start, c.centre, c.plane)});
            view::Camera cam;
            cam.projection = c.projection;
            const int side = static_cast<int>(12 * scale);
            cam.width = cam.height = side;
            cam.scale = scale;
            view::Colours colours;
            view::Picture pic;
            view::DrawStore(store, cam, colours, pic);
            const double r = 5 * scale, mid = side * 0.5;
            int drawn = 0;
            for (int y = 0; y < side; ++y)
                for (int x = 0; x < side; ++x)
                    if (pic.At(x, y) == colours.cut) {
                        ++drawn;
                        ASSERT_NEAR(r, std::hypot(x + 0.5 - mid, y + 0.5 - mid), 1.5) << x << "," << y;
                    }
            for (int k = 0; k < 720; ++k) {
                const double a = k * M_PI / 360;
                const int x = static_cast<int>(mid + r * std::cos(a)), y = static_cast<int>(mid + r * std::sin(a));
                bool near = false;
                for (int dy = -1; dy <= 1 && !near; ++dy)
                    for (int dx = -1; dx <= 1 && !near; ++dx)
                        near = x + dx >= 0 && y + dy >= 0 && x + dx < side && y + dy < side &&
                               pic.At(x + dx, y + dy) == colours.cut;
                ASSERT_TRUE(near) << "gap at " << k / 2.0 << " degrees";
            }
            EXPECT_GT(drawn, 5 * r);
        }
}

TEST(ToolpathPicture, LightsOnlyTheLinesAskedFor)
{
    view::PlotStore store;
    store.Replace(0, 3, {MakeMove(0, MoveKind::Feed, {-8, 5, 0}, {8, 5, 0}),
                         MakeMove(1, MoveKind::Feed, {8, 5, 0}, {8, -5, 0}),
                         MakeMove(2, MoveKind::Feed, {8, -5, 0}, {-8, -5, 0})});
    view::Camera cam = TenPerMillimetre();
    view::Colours colours;
    view::Picture pic;
    view::DrawStore(store, cam, colours, pic);
    double b[4];
    EXPECT_EQ(1, view::DrawLit(store, 1, 2, cam, colours, pic, b));
    // Line 1 is the vertical at x = 8 mm (pixel 180), from y 50 to 150.
    EXPECT_NEAR(180, b[0], 1.01);
    EXPECT_NEAR(180, b[2], 1.01);
    EXPECT_NEAR(50, b[1], 1.01);
    EXPECT_NEAR(150, b[3], 1.01);
    EXPECT_EQ(colours.lit, pic.At(180, 100));
    EXPECT_EQ(colours.cut, pic.At(100, 50));
    EXPECT_EQ(colours.cut, pic.At(100, 150));
}

TEST(ToolpathPicture, FindsTheLineUnderThePointer)
{
    view::PlotStore store;
    store.Replace(0, 40, {MakeMove(3, MoveKind::Feed, {-8, 5, 0}, {8, 5, 0}),
                          MakeMove(17, MoveKind::Cw, {8, 5, 0}, {8, -5, 0}, {8, 0, 0}),
                          MakeMove(39, MoveKind::Rapid, {8, -5, 0}, {-8, -5, 0})});
    view::Camera cam = TenPerMillimetre();
    struct Case {
        double x, y;
        std::int64_t line;
    } cases[] = {
        {100, 50, 3},    {101, 52, 3},    // on the top line, and beside it
        {230, 100, 17},  {228, 98, 17},   // the arc's far side: x 8 + 5 mm
        {60, 150, 39},                    // the rapid
        {100, 100, -1},  {180, 100, -1},  // the middle, and the arc's centre
    };
    cam.width = 260;  // room for the arc's far side
    cam.centreU = 3;  // x = 100 + 10 u, as in the other cases
    for (const Case& c : cases)
        EXPECT_EQ(c.line, view::LineAt(store, cam, c.x, c.y, 4)) << c.x << "," << c.y;
}

// Drawing again only where the moves changed gives the picture drawing it
// all gives: over many random paths, with the threads' planes laid over
// each other, and moves that cross the area without changing.
TEST(ToolpathPicture, DrawingAnAreaAgainMatchesDrawingItAll)
{
    std::mt19937 rng(17);
    std::uniform_real_distribution<double> coord(-40, 40);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        std::vector<Move> moves;
        toolpath::Point at{0, 0, 0};
        // Enough blocks that every processor draws a part; every other
        // round a walk of short steps, whose runs of moves lie apart.
        std::uniform_real_distribution<double> step(-1.5, 1.5);
        for (std::int64_t line = 0; line < 40000; ++line) {
            const toolpath::Point to = round % 2 ? toolpath::Point{std::clamp(at.x + step(rng), -40.0, 40.0),
                                                                   std::clamp(at.y + step(rng), -40.0, 40.0), 0}
                                                 : toolpath::Point{coord(rng), coord(rng), 0};
            const MoveKind kind = rng() % 5 == 0 ? MoveKind::Rapid : MoveKind::Feed;
            moves.push_back(MakeMove(line, kind, at, to));
            at = to;
        }
        view::PlotStore store;
        store.Replace(0, 40000, moves);
        view::Camera cam;
        cam.width = 300, cam.height = 240;
        cam.Fit(store.Sum().extents);
        view::Colours colours;
        view::Picture partial;
        view::DrawStore(store, cam, colours, partial);
        // One line's move replaced by a short one in a corner of the picture.
        const std::int64_t line = static_cast<std::int64_t>(rng() % 40000);
        const Move old = moves[static_cast<std::size_t>(line)];
        const toolpath::Point corner{coord(rng) / 4, coord(rng) / 4, 0};
        Move fresh = MakeMove(line, MoveKind::Feed, old.from, corner);
        std::vector<Move> next = {MakeMove(line + 1, MoveKind::Feed, corner, old.to)};
        if (line + 1 < 40000)
            next[0].to = moves[static_cast<std::size_t>(line + 1)].to;
        std::vector<Move> both = {fresh};
        if (line + 1 < 40000)
            both.push_back(next[0]);
        double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
        auto grow = [&](std::int64_t first, std::int64_t end) {
            store.ForLines(first, end, [&](const view::Seg& s) {
                view::Chords(s, cam, [&](double ax, double ay, double bx, double by) {
                    x0 = std::min({x0, ax, bx}), y0 = std::min({y0, ay, by});
                    x1 = std::max({x1, ax, bx}), y1 = std::max({y1, ay, by});
                });
                return true;
            });
        };
        const std::int64_t end = std::min<std::int64_t>(line + 2, 40000);
        grow(line, end);
        store.Replace(line, end, both);
        grow(line, end);
        const view::Area area{int(std::floor(x0)) - 1, int(std::floor(y0)) - 1, int(std::floor(x1)) + 2,
                              int(std::floor(y1)) + 2};
        view::DrawStore(store, cam, colours, partial, &area);
        view::Picture whole;
        view::DrawStore(store, cam, colours, whole);
        int differ = 0;
        for (int y = 0; y < whole.Height(); ++y)
            for (int x = 0; x < whole.Width(); ++x)
                differ += whole.At(x, y) != partial.At(x, y);
        ASSERT_EQ(0, differ);
    }
}

// What pan and zoom show before drawing again: a pan by whole pixels is the
// drawing itself wherever the old picture reaches, and a zoom keeps every
// line the drawing has, within a pixel, and adds none farther away.
TEST(ToolpathPicture, AMovedPictureShowsWhatDrawingAgainShows)
{
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> coord(-9, 9);
    std::vector<Move> moves;
    toolpath::Point at{0, 0, 0};
    for (std::int64_t line = 0; line < 300; ++line) {
        const toolpath::Point to{coord(rng), coord(rng), 0};
        moves.push_back(MakeMove(line, rng() % 4 ? MoveKind::Feed : MoveKind::Rapid, at, to));
        at = to;
    }
    moves.push_back(MakeMove(300, MoveKind::Ccw, at, at, {at.x - 3, at.y, 0}));
    view::PlotStore store;
    store.Replace(0, 301, moves);
    const view::Colours colours;
    const view::Camera seen = TenPerMillimetre();
    view::Picture before;
    view::DrawStore(store, seen, colours, before);

    struct Pan {
        int dx, dy;
    } pans[] = {{0, 0}, {17, 0}, {0, -23}, {-31, 12}, {150, 90}};
    for (const Pan& p : pans) {
        SCOPED_TRACE(testing::Message() << "pan " << p.dx << "," << p.dy);
        view::Camera cam = seen;
        cam.Pan(p.dx, p.dy);
        view::Picture moved, drawn;
        ASSERT_TRUE(view::Reproject(before, seen, cam, colours.background, moved));
        view::DrawStore(store, cam, colours, drawn);
        int differ = 0, blank = 0;
        for (int y = 0; y < cam.height; ++y)
            for (int x = 0; x < cam.width; ++x) {
                const int sx = x - p.dx, sy = y - p.dy;
                if (sx >= 0 && sy >= 0 && sx < seen.width && sy < seen.height)
                    differ += moved.At(x, y) != drawn.At(x, y);
                else
                    blank += moved.At(x, y) != colours.background;
            }
        EXPECT_EQ(0, differ);
        EXPECT_EQ(0, blank) << "what the old picture did not hold is background";
    }

    // Any ink of `a` within a pixel of (x, y).
    auto inkNear = [&](const view::Picture& a, int x, int y) {
        for (int oy = -1; oy <= 1; ++oy)
            for (int ox = -1; ox <= 1; ++ox) {
                const int px = x + ox, py = y + oy;
                if (px >= 0 && py >= 0 && px < a.Width() && py < a.Height() && a.At(px, py) != colours.background)
                    return true;
            }
        return false;
    };
    // Zoomed, the cuts only: rapids' dashes are so many pixels long at any zoom.
    for (Move& m : moves)
        if (m.kind == MoveKind::Rapid)
            m.kind = MoveKind::Feed;
    store.Replace(0, 301, moves);
    view::DrawStore(store, seen, colours, before);
    struct Zoom {
        double x, y, factor;
    } zooms[] = {{100, 100, 0.5}, {60, 140, 0.8}, {100, 100, 1 / 1.25}, {130, 70, 1.25}, {100, 100, 2}};
    for (const Zoom& z : zooms) {
        SCOPED_TRACE(testing::Message() << "zoom x" << z.factor << " at " << z.x << "," << z.y);
        view::Camera cam = seen;
        cam.ZoomAt(z.x, z.y, z.factor);
        view::Picture moved, drawn;
        ASSERT_TRUE(view::Reproject(before, seen, cam, colours.background, moved));
        view::DrawStore(store, cam, colours, drawn);
        // Only where the old picture reaches, a pixel in from its edge.
        double ex0, ey0, ex1, ey1;
        const float lo[3] = {float(seen.centreU - 99 / seen.scale), float(seen.centreV + 99 / seen.scale), 0};
        const float hi[3] = {float(seen.centreU + 99 / seen.scale), float(seen.centreV - 99 / seen.scale), 0};
        cam.ToScreen(lo, ex0, ey0);
        cam.ToScreen(hi, ex1, ey1);
        int lost = 0, added = 0, inked = 0;
        for (int y = std::max(0, int(std::ceil(ey0)) + 1); y < std::min(cam.height, int(ey1) - 1); ++y)
            for (int x = std::max(0, int(std::ceil(ex0)) + 1); x < std::min(cam.width, int(ex1) - 1); ++x) {
                // Zoomed in, a drawn pixel lies within a source pixel's
                // width of the moved one.
                const bool d = drawn.At(x, y) != colours.background, m = moved.At(x, y) != colours.background;
                inked += d;
                const int reach = z.factor > 1 ? int(std::ceil(z.factor)) - 1 : 0;
                auto near = [&](const view::Picture& a) {
                    for (int oy = -reach; oy <= reach; ++oy)
                        for (int ox = -reach; ox <= reach; ++ox)
                            if (inkNear(a, x + ox, y + oy))
                                return true;
                    return false;
                };
                lost += d && !near(moved);
                added += m && !near(drawn);
            }
        EXPECT_GT(inked, 100);
        EXPECT_EQ(0, lost) << "lines the drawing has are kept";
        EXPECT_EQ(0, added) << "no ink where the drawing has none";
    }

    view::Camera turned = seen;
    turned.projection = view::Projection::Turned;
    view::Picture untouched;
    EXPECT_FALSE(view::Reproject(before, seen, turned, colours.background, untouched));
}

// A program read in pieces: the moves each piece adds drawn over the
// picture of those before give the picture of all of them drawn at once.
TEST(ToolpathPicture, DrawingWhatCameOverThePictureMatchesDrawingItAll)
{
    std::mt19937 rng(23);
    std::uniform_real_distribution<double> coord(-40, 40), step(-2, 2);
    std::vector<Move> moves;
    toolpath::Point at{0, 0, 0};
    for (std::int64_t line = 0; line < 30000; ++line) {
        const toolpath::Point to = line % 3000 < 1500 ? toolpath::Point{coord(rng), coord(rng), 0}
                                                      : toolpath::Point{std::clamp(at.x + step(rng), -40.0, 40.0),
                                                                        std::clamp(at.y + step(rng), -40.0, 40.0), 0};
        const MoveKind kind = rng() % 6 == 0 ? MoveKind::Rapid : MoveKind::Feed;
        moves.push_back(MakeMove(line, kind, at, to));
        at = to;
    }
    view::PlotStore store;
    view::Camera cam;
    cam.width = 320, cam.height = 200;
    store.Replace(0, 30000, moves);
    cam.Fit(store.Sum().extents);
    store.Clear();
    const view::Colours colours;
    view::Picture grown, whole;
    // Pieces that end inside blocks, so that a part-full block takes the
    // next piece's first moves.
    std::int64_t done = 0;
    for (const std::int64_t end : {1000, 5000, 5001, 12345, 30000}) {
        SCOPED_TRACE(end);
        store.Replace(done, end, std::vector<Move>(moves.begin() + done, moves.begin() + end));
        if (done == 0)
            view::DrawStore(store, cam, colours, grown);
        else
            view::DrawFrom(store, done, cam, colours, grown);
        view::DrawStore(store, cam, colours, whole);
        int differ = 0;
        for (int y = 0; y < whole.Height(); ++y)
            for (int x = 0; x < whole.Width(); ++x)
                differ += whole.At(x, y) != grown.At(x, y);
        ASSERT_EQ(0, differ);
        done = end;
    }
}
