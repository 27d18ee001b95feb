#include "editor/pagegeom.h"

#include <gtest/gtest.h>

#include <ostream>

// Lets gtest print rectangles in failure messages.
static std::ostream& operator<<(std::ostream& os, const Rect& r)
{
    return os << "(" << r.x << ", " << r.y << ", " << r.width << ", " << r.height << ")";
}

namespace {

TEST(MmToPixelsTest, TruncatesTowardZeroAfterDividingByInch)
{
    struct Case { int ppi, mm, px; };
    const Case cases[] = {
        {96, 210, 793},          // 793.70: truncated, not rounded
        {96, 297, 1122},         // 1122.52
        {96, 20, 75},            // 75.59
        {120, 20, 94},           // 94.49
        {254, 10, 100},          // exact
        {96, 0, 0},
        {0, 210, 0},
        {96, -20, -75},          // toward zero, not toward minus infinity
        {3000, 1000000, 118110236}, // product 3e9 does not fit in 32 bits
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.px, MmToPixels(c.ppi, c.mm)) << c.ppi << " ppi, " << c.mm << " mm";
}

TEST(PageRectsTest, A4WithTwentyMillimetreMargins)
{
    struct Case { int ppi; Rect page, print; };
    const Case cases[] = {
        {96, {0, 0, 793, 1122}, {75, 75, 643, 972}},
        {120, {0, 0, 992, 1403}, {94, 94, 804, 1215}},
    };
    for (const Case& c : cases)
    {
        PageRects r = ComputePageRects(c.ppi, c.ppi, 210, 297, 20, 20, 20, 20);
        EXPECT_EQ(c.page, r.m_pageRect) << c.ppi << " ppi";
        EXPECT_EQ(c.print, r.m_printRect) << c.ppi << " ppi";
        EXPECT_TRUE(PrintableAreaUsable(r.m_printRect));
    }
}

TEST(PageRectsTest, EachMarginAndLengthUsesItsOwnAxis)
{
    // Distinct resolutions and margins show any mix-up of x with y or of
    // left/right with top/bottom. Widths at 100 ppi, heights at 200 ppi.
    PageRects r = ComputePageRects(100, 200, 254, 127, 10, 20, 30, 40);
    // 254 mm at 100 ppi = 1000; 127 mm at 200 ppi = 1000.
    EXPECT_EQ((Rect{0, 0, 1000, 1000}), r.m_pageRect);
    // left 10 mm @100 = 39, right 30 mm @100 = 118,
    // top 20 mm @200 = 157, bottom 40 mm @200 = 314.
    EXPECT_EQ((Rect{39, 157, 1000 - (39 + 118), 1000 - (157 + 314)}), r.m_printRect);
}

TEST(PageRectsTest, NoRoomForALineIsNotUsable)
{
    struct Case { const char* what; int ppiX, ppiY, w, h, l, t, r, b; };
    const Case cases[] = {
        {"zero paper", 96, 96, 0, 0, 0, 0, 0, 0},
        {"zero paper with default margins", 96, 96, 0, 0, 20, 20, 20, 20},
        // At 254 ppi a millimetre is exactly 10 pixels, so margins that add
        // up to the paper leave exactly nothing after truncation.
        {"margins as high as the paper", 254, 254, 210, 297, 20, 150, 20, 147},
        {"margins as wide as the paper", 254, 254, 210, 297, 105, 20, 105, 20},
        {"margins larger than the paper", 96, 96, 210, 297, 200, 200, 200, 200},
        {"ppi 0 on both axes", 0, 0, 210, 297, 20, 20, 20, 20},
        {"ppi 0 vertically", 96, 0, 210, 297, 20, 20, 20, 20},
        {"ppi 0 horizontally", 0, 96, 210, 297, 20, 20, 20, 20},
    };
    for (const Case& c : cases)
    {
        PageRects r = ComputePageRects(c.ppiX, c.ppiY, c.w, c.h, c.l, c.t, c.r, c.b);
        EXPECT_FALSE(PrintableAreaUsable(r.m_printRect)) << c.what << ": " << r.m_printRect;
    }
    // The smallest area that still holds something.
    EXPECT_TRUE(PrintableAreaUsable(Rect{5, 5, 1, 1}));
}

TEST(PrintScaleTest, ScalesAndFallbacks)
{
    struct Case
    {
        const char* what;
        int screenX, screenY, printerX, printerY, dcW, dcH, pageW, pageH;
        double sx, sy;
    };
    const Case cases[] = {
        {"600 dpi printer, 96 dpi screen, dc = page", 96, 96, 600, 600, 4960, 7016, 4960, 7016,
         6.25, 6.25},
        // Preview: the dc is smaller than the page, the scale shrinks with it.
        {"dc half the page", 96, 96, 600, 600, 2480, 3508, 4960, 7016, 3.125, 3.125},
        {"axes differ", 100, 50, 300, 600, 10, 10, 10, 10, 3.0, 12.0},
        // Screen x 0 replaces both screen values with 96, even a usable y.
        {"screen x 0", 0, 120, 600, 600, 100, 100, 100, 100, 6.25, 6.25},
        // Printer x 0 takes the screen's values for both axes: scale 1.
        {"printer x 0", 96, 96, 0, 300, 100, 100, 100, 100, 1.0, 1.0},
        {"both unknown", 0, 0, 0, 0, 100, 100, 100, 100, 1.0, 1.0},
        {"printer x 0 after screen fallback", 0, 0, 0, 600, 50, 50, 100, 100, 0.5, 0.5},
        // Large sizes: 2400 * 100000 overflows 32 bits.
        {"large products", 96, 96, 2400, 2400, 100000, 100000, 100000, 100000, 25.0, 25.0},
        // Nothing to scale to: 1.0 rather than a division by zero.
        {"zero page", 96, 96, 600, 600, 100, 100, 0, 0, 1.0, 1.0},
        {"zero page height only", 96, 96, 600, 600, 100, 100, 100, 0, 6.25, 1.0},
    };
    for (const Case& c : cases)
    {
        Scale s = ComputePrintScale(c.screenX, c.screenY, c.printerX, c.printerY, c.dcW, c.dcH,
                                    c.pageW, c.pageH);
        EXPECT_DOUBLE_EQ(c.sx, s.x) << c.what;
        EXPECT_DOUBLE_EQ(c.sy, s.y) << c.what;
    }
}

TEST(PreviewRectTest, OffsetBySixteenAndClippedToDisplay)
{
    struct Case { int winX, winY, winW, winH; Rect expected; };
    const Case cases[] = {
        {100, 50, 800, 600, {116, 66, 800, 600}},  // fits: window size kept
        {500, 400, 800, 600, {516, 416, 508, 352}}, // clipped on both axes
        {0, 400, 800, 600, {16, 416, 800, 352}},    // clipped in height only
        {208, 0, 800, 600, {224, 16, 800, 600}},    // exactly fits the width
    };
    for (const Case& c : cases)
    {
        Rect r = ComputePreviewRect(1024, 768, c.winX, c.winY, c.winW, c.winH);
        EXPECT_EQ(c.expected, r) << "window at " << c.winX << "," << c.winY;
    }
}

} // namespace
