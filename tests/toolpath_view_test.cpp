// The toolpath window beside the main window, driven as a user drives it:
// keys in the editor, the mouse in the picture, Open and Close from the
// menu. What the picture holds is read from the pixels, on the X server where
// it matters that they got there.
#include "common/ids.h"
#include "editor/edit.h"
#include "gui_support.h"
#include "toolpath/motion.h"
#include "view/toolpath_frame.h"

#include <wx/menu.h>
#include <wx/uiaction.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cmath>
#include <memory>

namespace {

// Moves and their union box, by the interpreter alone: what the window must show.
struct Expected : toolpath::MotionSink {
    std::vector<toolpath::Move> moves;
    void OnMove(const toolpath::Move& m) override { moves.push_back(m); }
    void OnMark(std::int64_t, std::string_view) override {}
};

Expected Interpret(const std::string& text)
{
    Expected e;
    toolpath::Interpreter in;
    toolpath::ForEachLine(text.data(), text.size(), 0,
                          [&](std::int64_t line, const char* p, std::size_t n) { in.Line(line, p, n, e); });
    return e;
}

// A picture's pixel at a world point, or any of its eight neighbours, in colour.
bool ColourNear(const view::Picture& pic, const view::Camera& cam, float x, float y, float z, std::uint32_t colour)
{
    const float p[3] = {x, y, z};
    double sx, sy;
    cam.ToScreen(p, sx, sy);
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            const int px = static_cast<int>(std::floor(sx)) + dx, py = static_cast<int>(std::floor(sy)) + dy;
            if (px >= 0 && py >= 0 && px < pic.Width() && py < pic.Height() && pic.At(px, py) == colour)
                return true;
        }
    return false;
}

class ToolpathViewTest : public FrameFixture
{
protected:
    Edit* EditCtrl() const { return m_frame->m_edit; }
    ToolpathFrame* View() const { return m_frame->m_toolpath; }

    // Opens the view on the text, all drawn.
    void OpenOn(const std::string& text)
    {
        EditCtrl()->SetText(wxString::FromUTF8(text));
        EditCtrl()->SetSavePoint();
        EditCtrl()->GotoPos(0);
        Command(ID_TOOLPATHVIEW);
        ASSERT_NE(nullptr, View());
        ASSERT_TRUE(PumpUntil([&] { return Drawn(text); })) << "the view draws the program";
    }
    // The store holds what the interpreter makes of text, and the picture shows it.
    bool Drawn(const std::string& text)
    {
        return View()->Finished() && View()->Store().MoveCount() == std::int64_t(Interpret(text).moves.size()) &&
               View()->Shown().Width() == View()->Camera().width && View()->Draws() > 0;
    }
    wxPoint OnScreen(float x, float y, float z = 0) const
    {
        const float p[3] = {x, y, z};
        double sx, sy;
        View()->Camera().ToScreen(p, sx, sy);
        return View()->Canvas()->ClientToScreen(wxPoint(static_cast<int>(sx), static_cast<int>(sy)));
    }
    int CaretLine() const { return EditCtrl()->LineFromPosition(EditCtrl()->GetCurrentPos()); }

    view::Colours m_colours;
};

}  // namespace

TEST_F(ToolpathViewTest, F6OpensItFromTheLastItemOfTheViewMenu)
{
    wxMenuBar* bar = m_frame->GetMenuBar();
    wxMenu* viewMenu = bar->GetMenu(bar->FindMenu("View"));
    ASSERT_NE(nullptr, viewMenu);
    const size_t n = viewMenu->GetMenuItemCount();
    ASSERT_GE(n, 2u);
    EXPECT_TRUE(viewMenu->FindItemByPosition(n - 2)->IsSeparator());
    wxMenuItem* item = viewMenu->FindItemByPosition(n - 1);
    EXPECT_EQ(6200, item->GetId());
    const std::unique_ptr<wxAcceleratorEntry> f6(item->GetAccel());
    ASSERT_NE(nullptr, f6);
    EXPECT_EQ(WXK_F6, f6->GetKeyCode());
    EXPECT_EQ(wxACCEL_NORMAL, f6->GetFlags());
    // No other item of any menu answers F6.
    for (size_t m = 0; m < bar->GetMenuCount(); ++m)
        for (wxMenuItem* other : bar->GetMenu(m)->GetMenuItems())
            if (other != item) {
                const std::unique_ptr<wxAcceleratorEntry> accel(other->GetAccel());
                EXPECT_FALSE(accel && accel->GetKeyCode() == WXK_F6 && accel->GetFlags() == wxACCEL_NORMAL)
                    << other->GetItemLabel();
            }

    ASSERT_TRUE(FocusForKeys(m_frame, EditCtrl()));
    wxUIActionSimulator sim;
    ASSERT_TRUE(sim.Char(WXK_F6));
    ASSERT_TRUE(PumpUntil([&] { return View() != nullptr && View()->IsShown(); }));
    // Once more: the one window is raised, not a second one made.
    ToolpathFrame* first = View();
    Command(ID_TOOLPATHVIEW);
    EXPECT_EQ(first, View());
}

TEST_F(ToolpathViewTest, TheCaretLightsTheSegmentsOfItsLinesAndThePictureFollowsIt)
{
    const std::string square = "G0 X0 Y0\nG1 X10 Y0 F100\nG1 X10 Y10\nG1 X0 Y10\nG1 X0 Y0\n";
    ASSERT_NO_FATAL_FAILURE(OpenOn(square));
    ASSERT_TRUE(FocusForKeys(m_frame, EditCtrl()));
    wxUIActionSimulator sim;

    ASSERT_TRUE(sim.Char(WXK_DOWN));
    ASSERT_TRUE(PumpUntil([&] { return View()->LitFirst() == 1 && View()->LitEnd() == 2; }));
    EXPECT_EQ(1, View()->LitMoves());
    const view::Picture& pic = View()->Shown();
    const view::Camera& cam = View()->Camera();
    EXPECT_TRUE(ColourNear(pic, cam, 5, 0, 0, m_colours.lit)) << "its line's side is lit";
    EXPECT_TRUE(ColourNear(pic, cam, 10, 5, 0, m_colours.cut)) << "the next side is not";
    EXPECT_FALSE(ColourNear(pic, cam, 10, 5, 0, m_colours.lit));

    // A selection over two lines lights both.
    ASSERT_TRUE(sim.Char(WXK_DOWN, wxMOD_SHIFT));
    ASSERT_TRUE(sim.Char(WXK_END, wxMOD_SHIFT));
    ASSERT_TRUE(PumpUntil([&] { return View()->LitFirst() == 1 && View()->LitEnd() == 3; }));
    EXPECT_EQ(2, View()->LitMoves());
    EXPECT_TRUE(ColourNear(View()->Shown(), cam, 5, 0, 0, m_colours.lit));
    EXPECT_TRUE(ColourNear(View()->Shown(), cam, 10, 5, 0, m_colours.lit));
    EXPECT_FALSE(ColourNear(View()->Shown(), cam, 5, 10, 0, m_colours.lit));

    // Zoomed in far on the square's first corner, the third side is off the
    // picture: putting the caret on its line brings it in.
    wxMouseEvent wheel(wxEVT_MOUSEWHEEL);
    const wxPoint corner = View()->Canvas()->ScreenToClient(OnScreen(0, 0));
    wheel.SetPosition(corner);
    wheel.m_wheelRotation = 120 * 20;
    wheel.m_wheelDelta = 120;
    wheel.SetEventObject(View()->Canvas());
    View()->Canvas()->GetEventHandler()->ProcessEvent(wheel);
    View()->DrawNow();
    ASSERT_FALSE(ColourNear(View()->Shown(), View()->Camera(), 5, 10, 0, m_colours.cut)) << "zoomed in";
    ASSERT_TRUE(sim.Char(WXK_DOWN));  // the selection goes; the caret is on line 3
    ASSERT_TRUE(PumpUntil([&] { return View()->LitFirst() == 3 && View()->LitEnd() == 4; }));
    EXPECT_TRUE(ColourNear(View()->Shown(), View()->Camera(), 5, 10, 0, m_colours.lit))
        << "the picture went to the lit side";
}

TEST_F(ToolpathViewTest, AClickOnASegmentPutsTheCaretOnItsLineAndShowsIt)
{
    // Cuts 5 mm apart, each on a line of its own, far more lines than the
    // editor shows.
    std::string text;
    for (int i = 0; i < 100; ++i)
        text += "G0 X0 Y" + std::to_string(5 * i) + "\nG1 X100 F500\n";
    ASSERT_NO_FATAL_FAILURE(OpenOn(text));
    EditCtrl()->ScrollToLine(0);
    View()->Raise();
    ASSERT_TRUE(PumpUntil([&] { return View()->IsActive(); }));
    wxUIActionSimulator sim;
    for (int cut : {90, 3}) {
        SCOPED_TRACE(cut);
        const int line = 2 * cut + 1;
        ASSERT_TRUE(sim.MouseMove(OnScreen(50, 5.0f * cut)));
        ASSERT_TRUE(sim.MouseClick());
        ASSERT_TRUE(PumpUntil([&] { return CaretLine() == line; })) << "caret on line " << CaretLine();
        const int top = EditCtrl()->GetFirstVisibleLine();
        EXPECT_TRUE(line >= top && line < top + EditCtrl()->LinesOnScreen()) << "line shown from " << top;
        EXPECT_TRUE(PumpUntil([&] { return View()->LitFirst() == line && View()->LitMoves() == 1; }));
    }
    // A click on empty paper leaves the caret.
    ASSERT_TRUE(sim.MouseMove(OnScreen(150, 5.0f * 40)));
    ASSERT_TRUE(sim.MouseClick());
    PumpPending();
    EXPECT_EQ(7, CaretLine());

    // A drag pans by as much as the mouse went.
    const view::Camera before = View()->Camera();
    const wxPoint from = OnScreen(50, 100);
    ASSERT_TRUE(sim.MouseDragDrop(from.x, from.y, from.x + 40, from.y + 30));
    ASSERT_TRUE(PumpUntil([&] { return View()->Camera().centreU != before.centreU; }));
    EXPECT_NEAR(before.centreU - 40 / before.scale, View()->Camera().centreU, 1e-9);
    EXPECT_NEAR(before.centreV + 30 / before.scale, View()->Camera().centreV, 1e-9);
    EXPECT_EQ(before.scale, View()->Camera().scale);
    // Home fits the whole program again.
    View()->Canvas()->SetFocus();
    ASSERT_TRUE(PumpUntil([&] { return wxWindow::FindFocus() == View()->Canvas(); }));
    ASSERT_TRUE(sim.Char(WXK_HOME));
    ASSERT_TRUE(PumpUntil([&] { return View()->Camera().centreU == before.centreU; }));
    EXPECT_EQ(before.centreV, View()->Camera().centreV);
    EXPECT_EQ(before.scale, View()->Camera().scale);
}

// Where drawing the whole program is slow, pan and zoom show the last
// picture moved at once, and the whole drawing once the mouse rests.
TEST_F(ToolpathViewTest, PanAndZoomMoveThePictureAtOnceAndDrawItAllAtRest)
{
    std::string text = "(a grid of cuts and rapids)\n";
    for (int i = 0; i < 40; ++i)
        text += "G0 X0 Y" + std::to_string(3 * i) + "\nG1 X" + std::to_string(60 + i) + " F500\nG3 X" +
                std::to_string(60 + i) + " Y" + std::to_string(3 * i + 2) + " R1\n";
    ASSERT_NO_FATAL_FAILURE(OpenOn(text));
    ASSERT_EQ(0, View()->LitMoves()) << "nothing lit over the path";
    View()->m_moveOverMs = 0;  // as if drawing it all were slow
    auto differ = [](const view::Picture& a, const view::Picture& b) {
        if (a.Width() != b.Width() || a.Height() != b.Height())
            return -1;
        int n = 0;
        for (int y = 0; y < a.Height(); ++y)
            for (int x = 0; x < a.Width(); ++x)
                n += a.At(x, y) != b.At(x, y);
        return n;
    };
    auto drawnAtCamera = [&] {
        view::Picture p;
        view::DrawStore(View()->Store(), View()->Camera(), m_colours, p);
        return p;
    };
    EXPECT_EQ(0, differ(drawnAtCamera(), View()->Shown()));

    const view::Camera before = View()->Camera();
    const view::Picture old = View()->Shown();
    const std::uint64_t draws = View()->Draws();
    wxMouseEvent wheel(wxEVT_MOUSEWHEEL);
    wheel.SetPosition(View()->Canvas()->ScreenToClient(OnScreen(30, 60)));
    wheel.m_wheelRotation = 120;
    wheel.m_wheelDelta = 120;
    wheel.SetEventObject(View()->Canvas());
    View()->Canvas()->GetEventHandler()->ProcessEvent(wheel);
    ASSERT_GT(View()->Camera().scale, before.scale);
    EXPECT_TRUE(View()->Coarse());
    EXPECT_GT(View()->Draws(), draws) << "shown at once";
    view::Picture moved;
    ASSERT_TRUE(view::Reproject(old, before, View()->Camera(), m_colours.background, moved));
    EXPECT_EQ(0, differ(moved, View()->Shown()));
    ASSERT_TRUE(PumpUntil([&] { return !View()->Coarse(); })) << "drawn in full at rest";
    EXPECT_EQ(0, differ(drawnAtCamera(), View()->Shown()));

    // A drag with the real mouse, the same.
    View()->Raise();
    ASSERT_TRUE(PumpUntil([&] { return View()->IsActive(); }));
    const view::Camera zoomed = View()->Camera();
    const wxPoint from = OnScreen(30, 60);
    wxUIActionSimulator sim;
    ASSERT_TRUE(sim.MouseDragDrop(from.x, from.y, from.x + 50, from.y - 20));
    ASSERT_TRUE(PumpUntil([&] { return View()->Camera().centreU != zoomed.centreU && !View()->Coarse(); }));
    EXPECT_EQ(0, differ(drawnAtCamera(), View()->Shown()));
}

TEST_F(ToolpathViewTest, TypingChangesThePicture)
{
    const std::string text = "G0 X0 Y0\nG1 X10 Y10 F100\n";
    ASSERT_NO_FATAL_FAILURE(OpenOn(text));
    ASSERT_TRUE(FocusForKeys(m_frame, EditCtrl()));
    EditCtrl()->GotoPos(EditCtrl()->PositionFromLine(1) + 10);  // after "Y10"
    wxUIActionSimulator sim;
    ASSERT_TRUE(sim.Char('0'));
    ASSERT_TRUE(PumpUntil([&] {
        bool moved = false;
        View()->Store().ForLines(1, 2, [&](const view::Seg& s) {
            moved = s.to[0] == 10 && s.to[1] == 100;
            return true;
        });
        return moved && Drawn("G0 X0 Y0\nG1 X10 Y100 F100\n");
    }));
    // The picture was fitted to the longer cut, and shows it.
    EXPECT_TRUE(ColourNear(View()->Shown(), View()->Camera(), 10, 100, 0, m_colours.lit));
    EXPECT_TRUE(ColourNear(View()->Shown(), View()->Camera(), 5, 50, 0, m_colours.lit));
    EXPECT_FALSE(ColourNear(View()->Shown(), View()->Camera(), 10, 10, 0, m_colours.lit));
}

TEST_F(ToolpathViewTest, CloseEmptiesItAndOpenDrawsTheNewProgram)
{
    ASSERT_NO_FATAL_FAILURE(OpenOn("G0 X0 Y0\nG1 X10 Y10 F100\n"));
    Command(wxID_CLOSE);
    ASSERT_TRUE(PumpUntil([&] { return View()->Store().Empty() && View()->Finished(); }));
    View()->DrawNow();
    const view::Picture& pic = View()->Shown();
    int inked = 0;
    for (int y = 0; y < pic.Height(); ++y)
        for (int x = 0; x < pic.Width(); ++x)
            inked += pic.At(x, y) != m_colours.background;
    EXPECT_EQ(0, inked);
    EXPECT_EQ("No moves", View()->StatusText());

    // A program with an arc and a line the view does not run.
    const std::string program = "%\nG21 G90 G17\nG0 X0 Y0 Z5\nG1 Z-1 F200\nG2 X20 Y0 I10 J0 F400\n"
                                "G28\nG0 Z5\nM30\n%\n";
    const fs::path file = m_appDir.path() / "part.ngc";
    WriteBytes(file, program);
    ScopedFileChooser chooser;
    chooser.Pick(file);
    Command(wxID_OPEN);
    ASSERT_TRUE(PumpUntil([&] { return Drawn(program); }));
    // The extents: every point of the path, arcs traced point by point.
    const Expected want = Interpret(program);
    double lo[3] = {1e9, 1e9, 1e9}, hi[3] = {-1e9, -1e9, -1e9};
    auto take = [&](double x, double y, double z) {
        const double p[3] = {x, y, z};
        for (int a = 0; a < 3; ++a)
            lo[a] = std::min(lo[a], p[a]), hi[a] = std::max(hi[a], p[a]);
    };
    for (const toolpath::Move& m : want.moves) {
        take(m.from.x, m.from.y, m.from.z);
        take(m.to.x, m.to.y, m.to.z);
        if (m.kind == toolpath::MoveKind::Cw || m.kind == toolpath::MoveKind::Ccw) {
            ASSERT_EQ(toolpath::Plane::XY, m.plane);
            const double r = std::hypot(m.from.x - m.centre.x, m.from.y - m.centre.y);
            const double a0 = std::atan2(m.from.y - m.centre.y, m.from.x - m.centre.x);
            double a1 = std::atan2(m.to.y - m.centre.y, m.to.x - m.centre.x);
            if (m.kind == toolpath::MoveKind::Cw)
                while (a1 >= a0) a1 -= 2 * M_PI;
            else
                while (a1 <= a0) a1 += 2 * M_PI;
            for (int i = 0; i <= 3600; ++i) {
                const double a = a0 + (a1 - a0) * i / 3600;
                take(m.centre.x + r * std::cos(a), m.centre.y + r * std::sin(a), m.from.z);
            }
        }
    }
    const view::Box got = View()->Store().Sum().extents;
    for (int a = 0; a < 3; ++a) {
        EXPECT_NEAR(lo[a], got.lo[a], 1e-3) << a;
        EXPECT_NEAR(hi[a], got.hi[a], 1e-3) << a;
    }
    EXPECT_NE(wxNOT_FOUND, View()->StatusText().Find("program in mm")) << View()->StatusText();
    EXPECT_EQ(1u, View()->Store().MarkCount());
    EXPECT_TRUE(ColourNear(View()->Shown(), View()->Camera(), 0, 0, -1, m_colours.cut) ||
                ColourNear(View()->Shown(), View()->Camera(), 0, 0, -1, m_colours.rapid));
    // The marked line is the one Next marked line goes to.
    EXPECT_TRUE(View()->NextMark());
    EXPECT_EQ(5, CaretLine());
}

// What the view drew is what the X server shows, pixel for pixel: the
// picture goes to the screen unscaled, in its own colours.
TEST_F(ToolpathViewTest, TheScreenShowsThePictureAsDrawn)
{
    std::string text = "G0 X0 Y0\n";
    for (int i = 1; i <= 24; ++i)
        text += "G2 X" + std::to_string(i * 2) + " Y0 R" + std::to_string(i) + " F300\nG0 X0 Y0\n";
    ASSERT_NO_FATAL_FAILURE(OpenOn(text));
    // Wholly on the screen, which is no larger than the test's X server's.
    View()->SetSize(10, 10, 600, 420);
    View()->Raise();
    ASSERT_TRUE(PumpUntil([&] { return View()->IsActive() && View()->GetSize() == wxSize(600, 420); }));
    const std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
    ASSERT_NE(nullptr, display.get());
    std::string differs;
    const bool same = PumpUntil([&] {
        const view::Picture& pic = View()->Shown();
        const wxPoint at = View()->Canvas()->ClientToScreen(wxPoint(0, 0));
        XImage* image = XGetImage(display.get(), DefaultRootWindow(display.get()), at.x, at.y,
                                  static_cast<unsigned>(pic.Width()), static_cast<unsigned>(pic.Height()), AllPlanes,
                                  ZPixmap);
        if (!image)
            return false;
        int wrong = 0, inked = 0;
        for (int y = 0; y < pic.Height(); ++y)
            for (int x = 0; x < pic.Width(); ++x) {
                const std::uint32_t want = pic.At(x, y) & 0xFFFFFF;
                inked += want != m_colours.background;
                const unsigned long shown = XGetPixel(image, x, y) & 0xFFFFFF;
                if (shown != want && wrong++ == 0)
                    differs = std::to_string(x) + "," + std::to_string(y) + ": " + std::to_string(shown) +
                              " for " + std::to_string(want);
            }
        XDestroyImage(image);
        if (wrong)
            differs += ", " + std::to_string(wrong) + " pixels in all";
        return wrong == 0 && inked > 0;
    });
    EXPECT_TRUE(same) << "first pixel that differs: " << differs;
}

TEST_F(ToolpathViewTest, RemembersItsPlaceAndSize)
{
    ASSERT_NO_FATAL_FAILURE(OpenOn("G0 X0 Y0\nG1 X10 F100\n"));
    View()->SetSize(612, 470);
    ASSERT_TRUE(PumpUntil([&] { return View()->GetSize() == wxSize(612, 470); }));
    const wxPoint place = View()->GetPosition();
    View()->Close();
    ASSERT_TRUE(PumpUntil([&] { return View() == nullptr; }));
    const std::string config = ReadBytes(ConfigFile());
    EXPECT_NE(std::string::npos, config.find("toolpath_width=612")) << config;
    EXPECT_NE(std::string::npos, config.find("toolpath_height=470")) << config;

    Command(ID_TOOLPATHVIEW);
    ASSERT_NE(nullptr, View());
    EXPECT_TRUE(PumpUntil([&] { return View()->GetSize() == wxSize(612, 470) && View()->GetPosition() == place; }))
        << View()->GetSize().x << "x" << View()->GetSize().y << " at " << View()->GetPosition().x << ","
        << View()->GetPosition().y;

    // Closing the main window with the view open keeps them too.
    View()->SetSize(640, 480);
    ASSERT_TRUE(PumpUntil([&] { return View()->GetSize() == wxSize(640, 480); }));
    m_frame->Close(true);
    ASSERT_TRUE(PumpUntil([&] { return wxTopLevelWindows.IndexOf(m_frame) == wxNOT_FOUND; }));
    m_frame = nullptr;
    EXPECT_NE(std::string::npos, ReadBytes(ConfigFile()).find("toolpath_width=640"));
}
