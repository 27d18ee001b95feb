// The printout drawn into memory bitmaps and the preview window's size.
#include "gui_support.h"

#include "common/ids.h"
#include "editor/edit.h"
#include "editor/printout.h"

#include <wx/cmndata.h>
#include <wx/dcmemory.h>
#include <wx/display.h>
#include <wx/print.h>

namespace {

// A4 at 96 pixels per inch: 210 mm and 297 mm come out as 793 and 1122.
const wxSize kPage(793, 1122);
// The same paper less 20 mm on every side.
const wxRect kPageRect(0, 0, 793, 1122);
// 20 mm at 96 pixels per inch is 75.6, cut to 75; 793 - 2 * 75 leaves 643 across and 1122 - 2 * 75
// leaves 972 down.
const wxRect kPrintRect(75, 75, 643, 972);

// One page's worth of white bitmap with a drawing context on it.
class PageBitmap
{
public:
    PageBitmap() : m_bitmap(kPage, 24), m_dc(m_bitmap)
    {
        // A new bitmap's contents are undefined; white makes untouched pixels recognisable to
        // IsBlank and to the colour count.
        m_dc.SetBackground(*wxWHITE_BRUSH);
        m_dc.Clear();
    }
    // Valid only while this object lives, so a printout must be given another context, or null,
    // before the page goes away.
    wxDC* dc() { return &m_dc; }
    // Ends the drawing: the bitmap has to leave the context before its pixels are read, and later
    // drawing on the context no longer reaches it.
    wxImage Image()
    {
        m_dc.SelectObject(wxNullBitmap);
        return m_bitmap.ConvertToImage();
    }

private:
    // Declared before the context, which selects it on construction and must be destroyed first.
    wxBitmap m_bitmap;
    wxMemoryDC m_dc;
};

// The four numbers GetPageInfo fills in, comparable as a whole and printable, so that a failed
// expectation shows them all.
struct PageInfo
{
    int minPage, maxPage, fromPage, toPage;
    bool operator==(const PageInfo& o) const
    {
        return minPage == o.minPage && maxPage == o.maxPage && fromPage == o.fromPage &&
               toPage == o.toPage;
    }
};

std::ostream& operator<<(std::ostream& out, const PageInfo& p)
{
    return out << p.minPage << "," << p.maxPage << "," << p.fromPage << "," << p.toPage;
}

bool SameImage(const wxImage& a, const wxImage& b)
{
    // The sizes are compared first, since the byte comparison takes its length from the first
    // image alone; each pixel has three bytes.
    return a.GetSize() == b.GetSize() &&
           std::equal(a.GetData(), a.GetData() + a.GetWidth() * a.GetHeight() * 3, b.GetData());
}

bool IsBlank(const wxImage& image)
{
    const unsigned char* p = image.GetData();
    return std::all_of(p, p + image.GetWidth() * image.GetHeight() * 3,
                       [](unsigned char c) { return c == 255; });
}

// Compares what EditPrint draws with what the control's own formatter draws on the same paper. A
// test sets the text, makes a printout, counts its pages with CountPages and only then draws with
// DrawPage, which relies on the resolution and page size that counting attached. The page setup is
// global, so it is saved and restored around each test.
class PrintTest : public FrameFixture
{
protected:
    void SetUp() override
    {
        FrameFixture::SetUp();
        m_savedSetup = *g_pageSetupData;
        UsePaper(210, 297, 20, 20);
    }
    void TearDown() override
    {
        *g_pageSetupData = m_savedSetup;
        FrameFixture::TearDown();
    }

    // Sizes are in millimetres, and each margin applies to both opposite sides.
    static void UsePaper(int width, int height, int horizontalMargin, int verticalMargin)
    {
        g_pageSetupData->SetPaperSize(wxSize(width, height));
        g_pageSetupData->SetMarginTopLeft(wxPoint(horizontalMargin, verticalMargin));
        g_pageSetupData->SetMarginBottomRight(wxPoint(horizontalMargin, verticalMargin));
    }

    // What the toolkit tells a printout before asking for pages: a printer
    // of the screen's resolution whose page is the bitmap.
    static void Attach(EditPrint& printout, wxDC* dc, int ppi = 96)
    {
        printout.SetDC(dc);
        printout.SetPPIScreen(ppi, ppi);
        // Screen and printer get the same resolution, so nothing is scaled between them.
        printout.SetPPIPrinter(ppi, ppi);
        printout.SetPageSizePixels(kPage.x, kPage.y);
    }

    static PageInfo Count(EditPrint& printout)
    {
        // No real answer is -1, so a number the printout failed to fill in shows up in the
        // comparison.
        PageInfo info = {-1, -1, -1, -1};
        printout.GetPageInfo(&info.minPage, &info.maxPage, &info.fromPage, &info.toPage);
        return info;
    }

    PageInfo CountPages(EditPrint& printout, int ppi = 96)
    {
        PageBitmap page;
        Attach(printout, page.dc(), ppi);
        const PageInfo info = Count(printout);
        // The bitmap ends with this function, so the printout must not keep its context. Calls
        // such as HasPage afterwards have to answer from the count alone.
        printout.SetDC(nullptr);
        return info;
    }

    // Attaches only a fresh context, so CountPages must have run on the printout before. Expects
    // success even for a page past the end, which simply stays white.
    static wxImage DrawPage(EditPrint& printout, int page)
    {
        PageBitmap bitmap;
        printout.SetDC(bitmap.dc());
        EXPECT_TRUE(printout.OnPrintPage(page));
        printout.SetDC(nullptr);
        return bitmap.Image();
    }

    // Page starts as the control's own formatter finds them on the paper
    // above, independent of the printout.
    std::vector<int> FormatterPageStarts()
    {
        PageBitmap page;
        std::vector<int> starts;
        const int length = m_frame->m_edit->GetLength();
        for (int pos = 0; pos < length;) {
            starts.push_back(pos);
            // With false the control only measures, and returns the position where the next page
            // would start.
            const int next = m_frame->m_edit->FormatRange(false, pos, length, page.dc(), page.dc(),
                                                          kPrintRect, kPageRect);
            // When not even one line fits, the position does not advance and the loop would never
            // end.
            if (next <= pos)
                break;
            pos = next;
        }
        return starts;
    }

    wxImage FormatterPage(int start)
    {
        PageBitmap page;
        // The range runs to the end of the text, but the control stops when the print rectangle is
        // full, so exactly one page is drawn.
        m_frame->m_edit->FormatRange(true, start, m_frame->m_edit->GetLength(), page.dc(),
                                     page.dc(), kPrintRect, kPageRect);
        return page.Image();
    }

    void SetText(const std::string& text)
    {
        m_frame->m_edit->ClearAll();
        m_frame->m_edit->AddTextRaw(text.data(), static_cast<int>(text.size()));
    }

    static std::string LongProgram(int lines)
    {
        std::string text;
        for (int i = 1; i <= lines; ++i)
            text += "N" + std::to_string(i * 10) + " G01 X" + std::to_string(i) + ".5 Y-" +
                    std::to_string(i % 7) + " (pass " + std::to_string(i) + ")\n";
        return text;
    }

    wxPageSetupDialogData m_savedSetup;
};

TEST_F(PrintTest, ShortDocumentsCountNoneOrOnePage)
{
    const struct
    {
        const char* text;
        PageInfo expected;
    } cases[] = {
        {"", {0, 0, 0, 0}},
        {"G01 X10\n", {1, 1, 1, 1}},
        {"N10 G01 X1\nM30", {1, 1, 1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        SetText(c.text);
        EditPrint printout(m_frame->m_edit);
        EXPECT_EQ(c.expected, CountPages(printout));
        // Page 1 exists only for the cases that expect one page; the empty text has none.
        EXPECT_EQ(c.expected.maxPage == 1, printout.HasPage(1));
        EXPECT_FALSE(printout.HasPage(2));
    }
}

TEST_F(PrintTest, PagesDrawnInAnyOrderBeginWhereTheCountSaid)
{
    SetText(LongProgram(200));
    const std::vector<int> starts = FormatterPageStarts();
    // Three pages at least, so that page 2 is neither the first nor the last in the drawing order
    // below.
    ASSERT_GE(starts.size(), 3u);
    // Each page begins with the line after the last one of the page before.
    for (int start : starts)
        EXPECT_EQ(start, m_frame->m_edit->PositionFromLine(m_frame->m_edit->LineFromPosition(start)));

    EditPrint printout(m_frame->m_edit);
    const int pages = static_cast<int>(starts.size());
    // The extra parentheses keep the macro from splitting the braces at their commas.
    ASSERT_EQ((PageInfo{1, pages, 1, pages}), CountPages(printout));

    std::vector<wxImage> expected;
    for (int start : starts)
        expected.push_back(FormatterPage(start));
    // Blank or identical reference pages would let the comparisons below pass without proving
    // anything.
    ASSERT_FALSE(IsBlank(expected[0]));
    ASSERT_FALSE(SameImage(expected[0], expected[1]));

    // Backwards, a jump, a repeat: what a preview asks for when the user
    // pages around.
    std::vector<int> order;
    // Starting with the last page shows that a page's start does not depend on the pages before it
    // having been drawn.
    for (int p = pages; p >= 1; --p)
        order.push_back(p);
    order.push_back(pages);
    order.push_back(2);
    order.push_back(2);
    order.push_back(1);
    for (int page : order) {
        SCOPED_TRACE(page);
        EXPECT_TRUE(SameImage(expected[static_cast<size_t>(page - 1)], DrawPage(printout, page)));
    }
    EXPECT_TRUE(IsBlank(DrawPage(printout, pages + 1)));
}

TEST_F(PrintTest, PrintableAreaWithoutRoomGivesNoPagesAndEnds)
{
    const struct
    {
        const char* name;
        // Margins of 105 mm leave 210 - 2 * 105 = 0 across, and 149 mm leaves less than nothing of
        // 297. Paper 42 mm high with margins of 20 leaves 2 mm, about 7 pixels, too low for a line
        // of text.
        int width, height, hMargin, vMargin, ppi;
    } cases[] = {
        {"paper of size zero", 0, 0, 0, 0, 96},
        {"margins as large as the paper", 210, 297, 105, 149, 96},
        {"margins beyond the paper", 100, 100, 60, 60, 96},
        {"screen resolution reported as zero", 210, 297, 20, 20, 0},
        {"room for less than a line", 210, 42, 20, 20, 96},
    };
    SetText(LongProgram(20));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UsePaper(c.width, c.height, c.hMargin, c.vMargin);
        EditPrint printout(m_frame->m_edit);
        // Reaching this line at all is half the test: a count that never advances would hang here.
        EXPECT_EQ((PageInfo{0, 0, 0, 0}), CountPages(printout, c.ppi));
        EXPECT_FALSE(printout.HasPage(1));
    }
}

TEST_F(PrintTest, WithoutADeviceContextThereIsNothingToPrint)
{
    SetText(LongProgram(20));
    EditPrint printout(m_frame->m_edit);
    // Count is called without Attach, so the printout has no context. Unlike a page past the end,
    // drawing then reports failure.
    EXPECT_EQ((PageInfo{0, 0, 0, 0}), Count(printout));
    EXPECT_FALSE(printout.OnPrintPage(1));
}

TEST_F(PrintTest, PagesShowTheEditorsColoursInsideTheMargins)
{
    const struct
    {
        const char* name;
        std::string text;
        bool lastPage;
    } cases[] = {
        {"a short program", "N10 G01 X1.5 Y-2.0 F300 (rough cut)\nM30\n", false},
        // Far below anything the editor has shown on screen.
        {"the last page of a long program", LongProgram(400), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetText(c.text);
        EditPrint printout(m_frame->m_edit);
        const PageInfo info = CountPages(printout);
        // Stops here when there are no pages, as the count is used as the page number to draw.
        ASSERT_GE(info.maxPage, 1);
        const wxImage page = DrawPage(printout, c.lastPage ? info.maxPage : 1);

        // The colours the G-Code styles give to commands and comments; finding them on paper shows
        // that the text was styled before it was drawn.
        const wxColour command("BLUE");
        const wxColour comment("FOREST GREEN");
        int commandPixels = 0, commentPixels = 0, outside = 0;
        for (int y = 0; y < page.GetHeight(); ++y) {
            for (int x = 0; x < page.GetWidth(); ++x) {
                const wxColour colour(page.GetRed(x, y), page.GetGreen(x, y), page.GetBlue(x, y));
                if (colour == *wxWHITE)
                    continue;
                // Any pixel that is not white counts, whatever its colour. The rectangle covers 75
                // to 717 across and 75 to 1046 down.
                if (!kPrintRect.Contains(x, y))
                    ++outside;
                if (colour == command)
                    ++commandPixels;
                if (colour == comment)
                    ++commentPixels;
            }
        }
        EXPECT_GT(commandPixels, 0);
        EXPECT_GT(commentPixels, 0);
        EXPECT_EQ(0, outside);
    }
}

TEST_F(PrintTest, PreviewWindowIsTheMainWindowMovedInAndClippedToTheDisplay)
{
    // The expected sizes below are worked out for this display and mean nothing on another.
    ASSERT_EQ(wxSize(1024, 768), wxGetDisplaySize());
    const struct
    {
        wxPoint where;
        // The preview starts 16 pixels further in. From (500, 400) that is (516, 416), leaving
        // 1024 - 516 = 508 across and 768 - 416 = 352 down; from (100, 50) the full 800 by 600
        // still fits.
        wxSize expected;
    } cases[] = {
        {wxPoint(100, 50), wxSize(800, 600)},
        {wxPoint(500, 400), wxSize(508, 352)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where.x);
        m_frame->SetSize(wxRect(c.where, wxSize(800, 600)));
        if (!PumpUntil([&] { return m_frame->GetPosition() == c.where; })) {
            // The window manager placed it elsewhere: the rule still holds.
            const wxPoint at = m_frame->GetPosition();
            const wxSize size = m_frame->GetSize();
            EXPECT_EQ(wxRect(at.x + 16, at.y + 16, std::min(size.x, 1024 - (at.x + 16)),
                             std::min(size.y, 768 - (at.y + 16))),
                      m_frame->DeterminePrintSize());
            continue;
        }
        ASSERT_EQ(wxSize(800, 600), m_frame->GetSize());
        EXPECT_EQ(wxRect(c.where + wxPoint(16, 16), c.expected), m_frame->DeterminePrintSize());
    }
}

// Finds the preview among the top-level windows, or gives null. A closed frame stays in that list
// until it is really deleted, so those being deleted are passed over.
wxPreviewFrame* OpenPreview()
{
    for (wxWindow* window : wxTopLevelWindows)
        if (auto* preview = dynamic_cast<wxPreviewFrame*>(window))
            if (!preview->IsBeingDeleted())
                return preview;
    return nullptr;
}

TEST_F(PrintTest, PreviewOpensAtTheProposedSizeAndCountsThePages)
{
    SetText(LongProgram(200));
    m_frame->SetSize(wxRect(100, 50, 800, 600));
    // Here the position is required, not just hoped for: only from this place does the whole 800
    // by 600 fit the display.
    ASSERT_TRUE(PumpUntil([&] { return m_frame->GetPosition() == wxPoint(100, 50); }));
    // Asked before the preview opens, so that the size is compared with what the main window
    // proposed at that moment.
    const wxRect proposed = m_frame->DeterminePrintSize();
    ASSERT_EQ(wxSize(800, 600), proposed.GetSize());

    Command(wxID_PREVIEW);
    wxPreviewFrame* preview = OpenPreview();
    ASSERT_NE(nullptr, preview);
    EXPECT_EQ("Print Preview", preview->GetTitle());
    EXPECT_EQ(proposed.GetSize(), preview->GetSize());
    EXPECT_FALSE(m_frame->IsEnabled()) << "the document must not change under the preview";

    // Belongs to the preview frame and must not be used once that is closed.
    wxPrintPreviewBase* pages = preview->GetControlBar()->GetPrintPreview();
    ASSERT_TRUE(pages->RenderPage(1));
    EXPECT_EQ(1, pages->GetMinPage());
    // The 200 lines fill at least three pages, which makes page 2 below a real middle page.
    EXPECT_GE(pages->GetMaxPage(), 3);
    // Paging around as the user would, last page first.
    for (int page : {pages->GetMaxPage(), 2, 1})
        EXPECT_TRUE(pages->RenderPage(page)) << page;

    preview->Close(true);
    // The frame is deleted from the event loop and not inside Close, so pending events are run
    // before looking for it again.
    PumpPending();
    EXPECT_EQ(nullptr, OpenPreview());
    EXPECT_TRUE(m_frame->IsEnabled());
}

}  // namespace

