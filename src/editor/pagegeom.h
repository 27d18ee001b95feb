#ifndef VELDO_EDITOR_PAGEGEOM_H
#define VELDO_EDITOR_PAGEGEOM_H

// Page arithmetic of the printout and the preview window, kept apart from the
// toolkit so that the rounding rules can be checked with exact numbers.

struct Rect
{
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool operator==(const Rect& o) const
    {
        return x == o.x && y == o.y && width == o.width && height == o.height;
    }
    bool operator!=(const Rect& o) const { return !(*this == o); }
};

struct PageRects
{
    Rect m_pageRect;  // the whole paper, origin 0,0, in screen pixels
    Rect m_printRect; // the paper less the margins, in screen pixels
};

struct Scale
{
    double x = 1.0;
    double y = 1.0;
};

// Millimetres to screen pixels: the product is formed in integers, then
// divided by 25.4 and truncated toward zero, which is what makes 210 mm at
// 96 ppi come out as 793 and not 794.
int MmToPixels(int ppi, int mm);

// Page and printable rectangles from the paper size and margins, all in mm.
// Widths and the left/right margins use the x resolution, heights and the
// top/bottom margins the y resolution. The resolutions are used as reported;
// a zero resolution gives empty rectangles, which PrintableAreaUsable turns
// into "no pages".
PageRects ComputePageRects(int ppiX, int ppiY, int paperW_mm, int paperH_mm,
                           int left_mm, int top_mm, int right_mm, int bottom_mm);

// User scale that gives the printed page the physical size it has on a
// screen of the given resolution. A screen x resolution of 0 means 96 on both
// axes; a printer x resolution of 0 means "same as the screen" on both axes.
// A zero page size on an axis (nothing sensible to scale to) or a zero
// screen resolution product gives a scale of 1.0 on that axis instead of a
// division by zero.
Scale ComputePrintScale(int screenX, int screenY, int printerX, int printerY,
                        int dcW, int dcH, int pageW, int pageH);

// Size proposed for the preview window: the main window's rectangle moved
// 16 pixels right and down, clipped to the display.
Rect ComputePreviewRect(int displayW, int displayH, int winX, int winY, int winW, int winH);

// Whether the printable area has any width and height at all. The page count
// relies on every formatting pass moving forward; without width or height no
// line fits and the count would never end. An area that is positive but
// lower than one text line has the same effect, which only the formatter
// knows about, so the count must still stop when a pass makes no progress.
bool PrintableAreaUsable(const Rect& printRect);

#endif // VELDO_EDITOR_PAGEGEOM_H
