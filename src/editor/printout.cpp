/*
 * Prints the editor's text in two passes over the same formatting call. GetPageInfo measures the
 * text without drawing and stores the page rectangles and the start of each page; OnPrintPage
 * later draws a single page from them, so it depends on that count having run and on the text
 * staying unchanged since. Both passes apply PrintScaling first, so that lines and pages break at
 * the same places.
 */
#include "editor/printout.h"

#include "common/globals.h"
#include "editor/edit.h"
#include "editor/pagegeom.h"

#include <wx/cmndata.h>
#include <wx/dc.h>

EditPrint::EditPrint(Edit* edit, const wxChar* title)
    : wxPrintout(title), m_edit(edit), m_printed(0), m_pageRect(), m_printRect()
{
}

bool EditPrint::OnBeginDocument(int startPage, int endPage)
{
    return wxPrintout::OnBeginDocument(startPage, endPage);
}

bool EditPrint::PrintScaling(wxDC* dc)
{
    if (!dc)
        return false;
    int screenX = 0, screenY = 0, printerX = 0, printerY = 0, pageW = 0, pageH = 0;
    GetPPIScreen(&screenX, &screenY);
    GetPPIPrinter(&printerX, &printerY);
    GetPageSizePixels(&pageW, &pageH);
    const wxSize dcSize = dc->GetSize();
    const Scale scale = ComputePrintScale(screenX, screenY, printerX, printerY, dcSize.x, dcSize.y,
                                          pageW, pageH);
    dc->SetUserScale(scale.x, scale.y);
    return true;
}

void EditPrint::GetPageInfo(int* minPage, int* maxPage, int* selPageFrom, int* selPageTo)
{
    *minPage = 0;
    *maxPage = 0;
    *selPageFrom = 0;
    *selPageTo = 0;
    // The results start at zero and the list empty, so an early return reports no pages and a
    // repeated count leaves no stale starts.
    m_pageStarts.clear();

    wxDC* dc = GetDC();
    if (!dc || !m_edit)
        return;
    PrintScaling(dc);

    int ppiX = 0, ppiY = 0;
    GetPPIScreen(&ppiX, &ppiY);
    const wxSize paper = g_pageSetupData->GetPaperSize();
    const wxPoint topLeft = g_pageSetupData->GetMarginTopLeft();
    const wxPoint bottomRight = g_pageSetupData->GetMarginBottomRight();
    const PageRects rects = ComputePageRects(ppiX, ppiY, paper.x, paper.y, topLeft.x, topLeft.y,
                                             bottomRight.x, bottomRight.y);
    m_pageRect = wxRect(rects.m_pageRect.x, rects.m_pageRect.y, rects.m_pageRect.width,
                        rects.m_pageRect.height);
    m_printRect = wxRect(rects.m_printRect.x, rects.m_printRect.y, rects.m_printRect.width,
                         rects.m_printRect.height);

    // An area in which no line fits would never let the count end.
    if (!PrintableAreaUsable(rects.m_printRect))
        return;

    const int length = m_edit->GetLength();
    m_printed = 0;
    while (m_printed < length) {
        // Returns the position where the next page begins. With a length of 5000 and returns of
        // 2100, 4300 and 5000, the starts become 0, 2100 and 4300, and maxPage 3.
        const int next = m_edit->FormatRange(false, m_printed, length, dc, dc, m_printRect, m_pageRect);
        if (next <= m_printed)
            break;  // not even one line fits: stop rather than loop for ever
        m_pageStarts.push_back(m_printed);
        m_printed = next;
        *maxPage += 1;
    }
    if (*maxPage > 0)
        *minPage = 1;
    *selPageFrom = *minPage;
    *selPageTo = *maxPage;
    m_printed = 0;
}

bool EditPrint::HasPage(int page)
{
    return page >= 1 && page <= static_cast<int>(m_pageStarts.size());
}

bool EditPrint::OnPrintPage(int page)
{
    wxDC* dc = GetDC();
    if (!dc)
        return false;
    PrintScaling(dc);
    // This check also covers a null editor: the count then recorded no starts, so m_edit is not
    // touched below.
    if (!HasPage(page))
        return true;  // nothing on a page the count did not find
    const int length = m_edit->GetLength();
    // Pages count from 1, the vector from 0.
    const int start = m_pageStarts[static_cast<size_t>(page - 1)];
    m_printed = m_edit->FormatRange(true, start, length, dc, dc, m_printRect, m_pageRect);
    return true;
}
