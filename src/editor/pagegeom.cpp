#include "pagegeom.h"

#include <algorithm>
#include <cstdint>

int MmToPixels(int ppi, int mm)
{
    // 64-bit product: large custom paper sizes at printer-like resolutions
    // must not wrap before the division.
    const std::int64_t product = static_cast<std::int64_t>(ppi) * mm;
    return static_cast<int>(static_cast<double>(product) / 25.4);
}

PageRects ComputePageRects(int ppiX, int ppiY, int paperW_mm, int paperH_mm,
                           int left_mm, int top_mm, int right_mm, int bottom_mm)
{
    PageRects r;
    const int pageW = MmToPixels(ppiX, paperW_mm);
    const int pageH = MmToPixels(ppiY, paperH_mm);
    r.m_pageRect = Rect{0, 0, pageW, pageH};

    const int left = MmToPixels(ppiX, left_mm);
    const int right = MmToPixels(ppiX, right_mm);
    const int top = MmToPixels(ppiY, top_mm);
    const int bottom = MmToPixels(ppiY, bottom_mm);
    r.m_printRect = Rect{left, top, pageW - (left + right), pageH - (top + bottom)};
    return r;
}

namespace {

double AxisScale(int printer, int dc, int screen, int page)
{
    const std::int64_t num = static_cast<std::int64_t>(printer) * dc;
    const std::int64_t den = static_cast<std::int64_t>(screen) * page;
    if (den == 0)
        return 1.0;
    return static_cast<double>(num) / static_cast<double>(den);
}

} // namespace

Scale ComputePrintScale(int screenX, int screenY, int printerX, int printerY,
                        int dcW, int dcH, int pageW, int pageH)
{
    // Only the x value decides the fallback, and it replaces both axes: a
    // device that cannot report its x resolution is not trusted for y either.
    if (screenX == 0)
    {
        screenX = 96;
        screenY = 96;
    }
    if (printerX == 0)
    {
        printerX = screenX;
        printerY = screenY;
    }

    Scale s;
    s.x = AxisScale(printerX, dcW, screenX, pageW);
    s.y = AxisScale(printerY, dcH, screenY, pageH);
    return s;
}

Rect ComputePreviewRect(int displayW, int displayH, int winX, int winY, int winW, int winH)
{
    const int x = winX + 16;
    const int y = winY + 16;
    return Rect{x, y, std::min(winW, displayW - x), std::min(winH, displayH - y)};
}

bool PrintableAreaUsable(const Rect& printRect)
{
    return printRect.width > 0 && printRect.height > 0;
}
