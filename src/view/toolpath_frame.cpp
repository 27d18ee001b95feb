/*
 * Shows the toolpath of the program in an editor and keeps the picture in step with the text, the
 * caret and the mouse. A LivePlot reads the text through EditorText and wakes OnPump, whose
 * changes reach Dirty, which sorts them into an area to draw again, an append or a whole redraw.
 * The path is drawn into m_base; Relight copies that to m_shown and lays the lit lines over the
 * copy, and the canvas paints m_shown. A set m_baseStale means m_base cannot be used, and the next
 * paint, pump or timer tick draws it anew. Where a full draw is slow, pan and zoom first show a
 * reprojected picture, marked by m_coarse, until the mouse rests.
 */
#include "view/toolpath_frame.h"

#include "editor/edit.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/dcclient.h>
#include <wx/graphics.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/stopwatch.h>

#include <cairo.h>

#include <algorithm>
#include <cstring>
#include <cmath>

namespace {

// Numbered from above wxWidgets' own ids. ID_PACE and ID_REST belong to timers: the event table
// tells the two timers apart by them.
enum { ID_PROJECTION = wxID_HIGHEST + 1, ID_FIT, ID_NEXTMARK, ID_RAPID, ID_PACE, ID_REST };

// Redraws while the worker fills the store come at most this often; a
// redraw after an edit comes at once when the last is older.
constexpr long kRedrawEveryMs = 60;
// The least wait between redraws until the plot has finished; RedrawPace lengthens it when drawing
// is slow.
constexpr long kRedrawWhileReadingMs = 250;
// Lines changing more moves than this are drawn by drawing everything again.
constexpr std::int64_t kPartialMoves = 50000;
// A moved picture is drawn in full once the mouse has rested this long.
constexpr long kRestMs = 120;

}  // namespace

// The text as the worker sees it: pieces copied out of the control by the
// window's thread, straight from the control's buffer.
class ToolpathFrame::EditorText : public view::TextSource
{
public:
    explicit EditorText(Edit* edit) : m_edit(edit) {}
    // Set to null by OnEditDestroyed; from then on the text reads as having no lines.
    Edit* m_edit;

    std::int64_t LineCount() override { return m_edit ? m_edit->GetLineCount() : 0; }
    // Hands over whole lines from firstLine on, and endLine is the first line not copied, so the
    // next call can start there. With no editor, or with firstLine at or past the end, bytes is
    // empty and endLine equals firstLine.
    void Copy(std::int64_t firstLine, std::size_t maxBytes, std::string& bytes, std::int64_t& endLine) override
    {
        bytes.clear();
        endLine = firstLine;
        if (!m_edit)
            return;
        const std::int64_t count = m_edit->GetLineCount();
        if (firstLine >= count)
            return;
        const int length = m_edit->GetLength();
        const int start = m_edit->PositionFromLine(static_cast<int>(firstLine));
        int end;
        // Compared as 64-bit numbers; in the other branch start + maxBytes is then below the
        // text's length and fits an int.
        if (static_cast<std::int64_t>(length) - start <= static_cast<std::int64_t>(maxBytes)) {
            end = length;
            endLine = count;
        } else {
            std::int64_t line = m_edit->LineFromPosition(start + static_cast<int>(maxBytes));
            // A line longer than maxBytes would give firstLine itself and no progress; it is taken
            // whole instead, so bytes can exceed maxBytes.
            line = std::max(line, firstLine + 1);
            endLine = line;
            end = line >= count ? length : m_edit->PositionFromLine(static_cast<int>(line));
            if (line >= count)
                endLine = count;
        }
        if (end > start) {
            const char* p = m_edit->GetRangePointer(start, end - start);
            bytes.assign(p, static_cast<std::size_t>(end - start));
        }
    }
};

// The picture: pixels made on the processor, shown through cairo.
class ToolpathCanvas : public wxWindow
{
public:
    explicit ToolpathCanvas(ToolpathFrame* owner)
        : wxWindow(owner, wxID_ANY, wxDefaultPosition, wxSize(640, 480), wxWANTS_CHARS | wxFULL_REPAINT_ON_RESIZE),
          m_owner(owner)
    {
        // The system then does not erase the window before a paint, which would flicker under a
        // picture that covers the whole client area.
        SetBackgroundStyle(wxBG_STYLE_PAINT);
        Bind(wxEVT_PAINT, &ToolpathCanvas::OnPaint, this);
        Bind(wxEVT_SIZE, &ToolpathCanvas::OnSize, this);
        Bind(wxEVT_LEFT_DOWN, &ToolpathCanvas::OnDown, this);
        Bind(wxEVT_RIGHT_DOWN, &ToolpathCanvas::OnDown, this);
        Bind(wxEVT_LEFT_UP, &ToolpathCanvas::OnUp, this);
        Bind(wxEVT_RIGHT_UP, &ToolpathCanvas::OnUp, this);
        Bind(wxEVT_MOTION, &ToolpathCanvas::OnMotion, this);
        Bind(wxEVT_MOUSEWHEEL, &ToolpathCanvas::OnWheel, this);
        Bind(wxEVT_KEY_DOWN, &ToolpathCanvas::OnKey, this);
        // wxWidgets requires a window that captures the mouse to handle losing it. The drag ends
        // here without counting as a click.
        Bind(wxEVT_MOUSE_CAPTURE_LOST, [this](wxMouseCaptureLostEvent&) { m_dragging = false; });
    }

private:
    void OnPaint(wxPaintEvent&)
    {
        wxPaintDC dc(this);
        ToolpathFrame& f = *m_owner;
        // A size the picture was not made for (a resize whose event comes
        // later) is taken here.
        const wxSize size = GetClientSize();
        if (size.x != f.m_camera.width || size.y != f.m_camera.height) {
            f.m_camera.width = std::max(size.x, 1);
            f.m_camera.height = std::max(size.y, 1);
            f.m_baseStale = true;
        }
        // Redraw ends by asking for a refresh, so one more paint may follow; that one finds the
        // flag cleared and only shows the pixels.
        if (f.m_baseStale)
            f.Redraw();
        view::Picture& pic = f.m_shown;
        wxGraphicsContext* gc = dc.GetGraphicsContext();
        cairo_t* cr = gc ? static_cast<cairo_t*>(gc->GetNativeContext()) : nullptr;
        if (!cr || pic.Width() <= 1)
            return;
        // The surface uses the picture's memory without copying it, so m_shown must not be resized
        // before the surface is destroyed. A row is width * 4 bytes, one 32-bit pixel after
        // another without padding.
        cairo_surface_t* surface = cairo_image_surface_create_for_data(
            reinterpret_cast<unsigned char*>(pic.Data()), CAIRO_FORMAT_RGB24, pic.Width(), pic.Height(),
            pic.Width() * 4);
        // The context is the window's own, already moved to the canvas's
        // place in it: reset, it would draw the picture at the frame's corner.
        cairo_save(cr);
        cairo_set_source_surface(cr, surface, 0, 0);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_paint(cr);
        cairo_restore(cr);
        cairo_surface_destroy(surface);
    }
    void OnSize(wxSizeEvent& event)
    {
        const wxSize s = GetClientSize();
        ToolpathFrame& f = *m_owner;
        f.m_camera.width = std::max(s.x, 1);
        f.m_camera.height = std::max(s.y, 1);
        // A view the user has moved keeps its centre and scale; otherwise the path is fitted to
        // the new size.
        if (!f.m_userMoved)
            f.m_camera.Fit(f.Store().Sum().extents);
        f.m_baseStale = true;
        Refresh(false);
        event.Skip();
    }
    void OnDown(wxMouseEvent& event)
    {
        SetFocus();
        m_downAt = m_last = event.GetPosition();
        m_dragging = true;
        m_moved = false;
        // Turning: the right button, or Ctrl with the left; a plain drag pans.
        m_turning = event.RightDown() || event.ControlDown();
        // Capture keeps motion and the button's release coming when the mouse leaves the canvas.
        // The test is for a second button pressed while the first is held, as the window then has
        // the mouse already.
        if (!HasCapture())
            CaptureMouse();
    }
    void OnUp(wxMouseEvent& event)
    {
        if (HasCapture())
            ReleaseMouse();
        // A click is a left press and release without a drag between them; OnMotion sets m_moved
        // once the mouse has gone far enough.
        if (m_dragging && !m_moved && event.LeftUp())
            m_owner->Clicked(event.GetX(), event.GetY());
        m_dragging = false;
    }
    void OnMotion(wxMouseEvent& event)
    {
        if (!m_dragging)
            return;
        const wxPoint p = event.GetPosition();
        // Movement under 4 pixels, across plus down, still counts as a click. m_last stays at the
        // press until then, so the first step of a drag covers the whole distance and the path
        // does not lag behind the mouse.
        if (!m_moved && std::abs(p.x - m_downAt.x) + std::abs(p.y - m_downAt.y) < 4)
            return;
        m_moved = true;
        ToolpathFrame& f = *m_owner;
        if (m_turning) {
            // SetProjection clears m_userMoved, which is why the flag is set only at the end of
            // this method.
            if (f.m_camera.projection != view::Projection::Turned)
                f.SetProjection(view::Projection::Turned);
            f.m_camera.yaw += (p.x - m_last.x) * 0.01;
            // A hundred pixels turn the view by one radian. Pitch runs from 0, the view from
            // above, to pi, the view from below, and stops there so that the part never tumbles
            // over.
            f.m_camera.pitch = std::clamp(f.m_camera.pitch - (p.y - m_last.y) * 0.01, 0.0, M_PI);
            f.m_camera.Fit(f.Store().Sum().extents);
            f.m_baseStale = true;
            Refresh(false);
        } else {
            f.PanBy(p.x - m_last.x, p.y - m_last.y);
        }
        f.m_userMoved = true;
        m_last = p;
    }
    void OnWheel(wxMouseEvent& event)
    {
        ToolpathFrame& f = *m_owner;
        // One notch is a rotation equal to the wheel's delta. A fine wheel reporting 30 of 120
        // gives 0.25 notches and a zoom of 1.25^0.25, about 1.06, so four such events add up to
        // one notch.
        const double notches = double(event.GetWheelRotation()) / std::max(event.GetWheelDelta(), 1);
        // ViewMoved needs the camera that m_base was drawn with, so it is copied before the zoom
        // changes it.
        const view::Camera before = f.m_camera;
        f.m_camera.ZoomAt(event.GetX(), event.GetY(), std::pow(1.25, notches));
        f.ViewMoved(before);
    }
    void OnKey(wxKeyEvent& event)
    {
        const int key = event.GetKeyCode();
        if (key == WXK_HOME || key == 'F' || key == 'f')
            m_owner->Fit();
        else
            event.Skip();
    }

    ToolpathFrame* m_owner;
    // m_downAt is where the button went down and serves the click test; m_last is the point up to
    // which the drag has been applied.
    wxPoint m_downAt, m_last;
    bool m_dragging = false, m_moved = false, m_turning = false;
};

wxBEGIN_EVENT_TABLE(ToolpathFrame, wxFrame)
    EVT_CLOSE(ToolpathFrame::OnClose)
    EVT_TIMER(ID_PACE, ToolpathFrame::OnTimer)
    EVT_TIMER(ID_REST, ToolpathFrame::OnRest)
    EVT_CHOICE(ID_PROJECTION, ToolpathFrame::OnProjection)
wxEND_EVENT_TABLE()

ToolpathFrame::ToolpathFrame(wxWindow* parent, Edit* edit, const ToolpathSettings& settings,
                             std::function<void(const ToolpathSettings&)> save)
    : wxFrame(parent, wxID_ANY, _("Toolpath"), settings.rect.IsEmpty() ? wxDefaultPosition : settings.rect.GetPosition(),
              settings.rect.IsEmpty() ? wxSize(800, 640) : settings.rect.GetSize()),
      m_edit(edit),
      m_save(std::move(save)),
      m_text(std::make_unique<EditorText>(edit)),
      m_timer(this, ID_PACE),
      m_rest(this, ID_REST)
{
    auto* bar = new wxPanel(this);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    // In the order of view::Projection: SetProjection and OnProjection convert between the
    // choice's index and the enum by a plain cast.
    const wxString names[] = {_("Top (XY)"), _("Front (XZ)"), _("Side (YZ)"), _("3D")};
    m_projection = new wxChoice(bar, ID_PROJECTION, wxDefaultPosition, wxDefaultSize, 4, names);
    m_projection->SetSelection(0);
    row->Add(m_projection, 0, wxALL | wxALIGN_CENTER_VERTICAL, 3);
    auto* fit = new wxButton(bar, ID_FIT, _("Fit (Home)"));
    row->Add(fit, 0, wxALL | wxALIGN_CENTER_VERTICAL, 3);
    row->Add(new wxStaticText(bar, wxID_ANY, _("Rapids mm/min:")), 0, wxLEFT | wxALIGN_CENTER_VERTICAL, 9);
    m_rapid = new wxSpinCtrl(bar, ID_RAPID, wxString(), wxDefaultPosition, wxDefaultSize, wxSP_ARROW_KEYS, 1, 200000,
                             std::max(1, settings.rapidRate));
    row->Add(m_rapid, 0, wxALL | wxALIGN_CENTER_VERTICAL, 3);
    m_marks = new wxStaticText(bar, wxID_ANY, wxString());
    row->Add(m_marks, 0, wxLEFT | wxALIGN_CENTER_VERTICAL, 9);
    m_nextMark = new wxButton(bar, ID_NEXTMARK, _("Next marked line"));
    row->Add(m_nextMark, 0, wxALL | wxALIGN_CENTER_VERTICAL, 3);
    bar->SetSizer(row);

    m_canvas = new ToolpathCanvas(this);
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(bar, 0, wxEXPAND);
    column->Add(m_canvas, 1, wxEXPAND);
    SetSizer(column);
    CreateStatusBar(2);
    const int widths[] = {-1, 220};
    GetStatusBar()->SetStatusWidths(2, widths);

    fit->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Fit(); });
    m_nextMark->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { NextMark(); });
    m_rapid->Bind(wxEVT_SPINCTRL, [this](wxCommandEvent&) { UpdateStatus(); });

    // Many wake-ups between two pumps become one queued call: exchange sets the flag and returns
    // its old value in one step, so only the first wake-up queues OnPump. The drawing itself is
    // left to the window's thread.
    m_plot = std::make_unique<view::LivePlot>(*m_text, [this] {
        if (!m_pumpQueued.exchange(true))
            CallAfter(&ToolpathFrame::OnPump);
    });
    m_plot->m_onChange = [this](std::int64_t first, std::int64_t end, bool) { Dirty(first, end); };
    if (m_edit) {
        m_edit->Bind(wxEVT_DESTROY, &ToolpathFrame::OnEditDestroyed, this);
        m_edit->SetObserver(this);
    }
    // Started only after the change callback and the editor's observer are in place, so that
    // neither misses anything.
    m_plot->Reset();
    UpdateStatus();
    m_timer.Start(kRedrawEveryMs);
}

ToolpathFrame::~ToolpathFrame()
{
    m_timer.Stop();
    m_rest.Stop();
    // The editor may outlive this window, so it must not keep a pointer to it. If the editor went
    // first, m_edit is already null.
    if (m_edit) {
        m_edit->SetObserver(nullptr);
        m_edit->Unbind(wxEVT_DESTROY, &ToolpathFrame::OnEditDestroyed, this);
    }
    m_plot.reset();  // the worker stops before anything it wakes goes
}

wxWindow* ToolpathFrame::Canvas() const
{
    return m_canvas;
}

void ToolpathFrame::OnEditDestroyed(wxWindowDestroyEvent& event)
{
    event.Skip();
    // Destroy events travel up from child windows, so one may come here for a child of the editor
    // while the editor itself lives on.
    if (event.GetEventObject() != m_edit)
        return;
    m_edit = nullptr;
    m_text->m_edit = nullptr;
}

void ToolpathFrame::OnClose(wxCloseEvent&)
{
    // The settings are read while the window and its controls still exist. Destroy puts off the
    // deletion, so this handler can return normally.
    if (m_save) {
        ToolpathSettings s;
        s.rect = wxRect(GetPosition(), GetSize());
        s.rapidRate = m_rapid->GetValue();
        m_save(s);
    }
    Destroy();
}

void ToolpathFrame::TextReplaced()
{
    m_plot->Reset();
    m_userMoved = false;
    // An empty range lights nothing until CaretMoved sets a new one; the old line numbers mean
    // nothing in the new text.
    m_litFirst = m_litEnd = 0;
    m_baseStale = true;
    m_canvas->Refresh(false);
    UpdateStatus();
}

void ToolpathFrame::LinesChanged(int first, int removed, int added)
{
    // The picture's lines move with the text; where the edit's lines were
    // drawn counts as drawn (they are drawn again by area).
    const std::int64_t end = first + removed, shift = added - removed;
    if (m_drawnEnd >= end)
        m_drawnEnd += shift;
    else if (m_drawnEnd > first)
        m_drawnEnd = first + added;
    // The waiting lines shift likewise, but a start inside the edit goes back to the edit's first
    // line, so none of the new lines is left out. The value -1, for nothing waiting, passes both
    // tests unchanged.
    if (m_appendFrom >= end)
        m_appendFrom += shift;
    else if (m_appendFrom > first)
        m_appendFrom = first;
    // Called after the line numbers above are moved, because Dirty compares the changes it is
    // given with m_drawnEnd.
    m_plot->Edited(first, removed, added);
}

void ToolpathFrame::CaretMoved()
{
    if (!m_edit)
        return;
    const std::int64_t first = m_edit->LineFromPosition(m_edit->GetSelectionStart());
    std::int64_t last = m_edit->LineFromPosition(m_edit->GetSelectionEnd());
    // A selection ending at a line's start does not take in that line.
    if (last > first && m_edit->PositionFromLine(static_cast<int>(last)) == m_edit->GetSelectionEnd())
        --last;
    // The caret moved within the same lines, so the picture is copied and lit again only when the
    // range differs.
    if (first == m_litFirst && last + 1 == m_litEnd)
        return;
    m_litFirst = first;
    m_litEnd = last + 1;
    Relight(true);
}

std::int64_t ToolpathFrame::StoreEnd() const
{
    return Store().Empty() ? 0 : Store().Blocks().back()->lastLine + 1;
}

// Records what must be drawn again for lines [first, end); the drawing is left to OnPump and
// OnTimer. A stale picture needs no record, as the full redraw covers it.
void ToolpathFrame::Dirty(std::int64_t first, std::int64_t end)
{
    if (m_baseStale || end <= first)
        return;
    // After all the picture holds (a program being read): drawn over it.
    if (first >= m_drawnEnd) {
        m_appendFrom = m_appendFrom < 0 ? first : std::min(m_appendFrom, first);
        return;
    }
    std::int64_t n = 0;
    double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
    Store().ForLines(first, end, [&](const view::Seg& s) {
        // Returning false ends the walk, so a huge range costs no more than kPartialMoves moves
        // before a full redraw is chosen.
        if (++n > kPartialMoves)
            return false;
        view::Chords(s, m_camera, [&](double ax, double ay, double bx, double by) {
            x0 = std::min({x0, ax, bx}), y0 = std::min({y0, ay, by});
            x1 = std::max({x1, ax, bx}), y1 = std::max({y1, ay, by});
        });
        return true;
    });
    if (n > kPartialMoves) {
        m_baseStale = true;
        return;
    }
    // Nothing in the range touches the picture, so its pixels stay as they are.
    if (n == 0 || x1 < 0 || y1 < 0 || x0 >= m_camera.width || y0 >= m_camera.height)
        return;
    // A pixel around, for the rounding of the ends.
    const view::Area a{static_cast<int>(std::max(-1.0, std::floor(x0))) - 1,
                       static_cast<int>(std::max(-1.0, std::floor(y0))) - 1,
                       static_cast<int>(std::min<double>(m_camera.width, std::floor(x1))) + 2,
                       static_cast<int>(std::min<double>(m_camera.height, std::floor(y1))) + 2};
    // Only one rectangle is kept: changes far apart also redraw everything between them.
    if (m_dirty.Empty())
        m_dirty = a;
    else
        m_dirty = {std::min(m_dirty.x0, a.x0), std::min(m_dirty.y0, a.y0), std::max(m_dirty.x1, a.x1),
                   std::max(m_dirty.y1, a.y1)};
}

// Called after the camera has changed, with the camera as it was. If the last full draw was quick
// enough, the picture is marked stale and drawn properly at the next paint; otherwise the old
// pixels are moved and scaled at once and OnRest brings the full drawing.
void ToolpathFrame::ViewMoved(const view::Camera& before)
{
    m_userMoved = true;
    const bool fits = !m_baseStale && m_base.Width() == m_camera.width && m_base.Height() == m_camera.height;
    if (!fits || (!m_coarse && m_fullDrawMs <= m_moveOverMs)) {
        m_baseStale = true;
        m_canvas->Refresh(false);
        return;
    }
    wxStopWatch watch;
    // Moved from the last full picture, not from the last moved one: a run
    // of zooms then blurs no more than one.
    if (!m_coarse) {
        // The full picture is set aside by a swap, without copying pixels; the buffer that comes
        // back is overwritten by Reproject. During a run of moves m_coarse is already set, so
        // m_exact and its camera stay those of the last full drawing.
        std::swap(m_exact, m_base);
        m_exactCamera = before;
    }
    if (!view::Reproject(m_exact, m_exactCamera, m_camera, m_colours.background, m_base)) {
        m_coarse = false;
        m_baseStale = true;
        m_canvas->Refresh(false);
        return;
    }
    m_coarse = true;
    m_rest.StartOnce(kRestMs);
    m_lastDrawMs = watch.TimeInMicro().ToDouble() / 1000.0;
    ++m_draws;
    Relight(false);
}

void ToolpathFrame::PanBy(int dx, int dy)
{
    const view::Camera before = m_camera;
    m_camera.Pan(dx, dy);
    m_userMoved = true;
    // A coarse picture cannot take the path below: shifted blurred pixels would sit beside sharply
    // drawn strips.
    if (m_coarse || m_fullDrawMs > m_moveOverMs) {
        ViewMoved(before);
        return;
    }
    const int w = m_camera.width, h = m_camera.height;
    // A pan by the picture's width or height or more leaves no old pixels to keep.
    if (m_baseStale || m_base.Width() != w || m_base.Height() != h || std::abs(dx) >= w || std::abs(dy) >= h) {
        m_baseStale = true;
        m_canvas->Refresh(false);
        return;
    }
    // The picture moves with the mouse; only the strips it uncovers are drawn.
    wxStopWatch watch;
    std::uint32_t* px = m_base.Data();
    const std::size_t row = static_cast<std::size_t>(w);
    const int width = w - std::abs(dx);
    auto shiftRow = [&](int to, int from) {
        // With width 800 and dx 30, 770 pixels go from column 0 to column 30; with dx -30 they go
        // from column 30 to column 0. In a purely sideways pan source and target lie in the same
        // row and overlap, which memmove allows and memcpy does not.
        std::memmove(px + to * row + std::max(dx, 0), px + from * row + std::max(-dx, 0), width * sizeof(std::uint32_t));
    };
    // Moving down, rows are filled from the bottom up, and moving up from the top down, so that
    // each row is read before it is written over.
    if (dy > 0)
        for (int y = h - 1; y >= dy; --y)
            shiftRow(y, y - dy);
    else
        for (int y = 0; y < h + dy; ++y)
            shiftRow(y, y - dy);
    // For a pan of (30, -10) on 800 x 600 these are columns 0 to 29 and rows 590 to 599. The
    // corner they share is drawn twice without harm, as DrawStore starts its area from the
    // background.
    const view::Area columns = dx > 0 ? view::Area{0, 0, dx, h} : view::Area{w + dx, 0, w, h};
    const view::Area rows = dy > 0 ? view::Area{0, 0, w, dy} : view::Area{0, h + dy, w, h};
    if (dx != 0)
        view::DrawStore(Store(), m_camera, m_colours, m_base, &columns);
    if (dy != 0)
        view::DrawStore(Store(), m_camera, m_colours, m_base, &rows);
    m_lastDrawMs = watch.TimeInMicro().ToDouble() / 1000.0;
    ++m_draws;
    Relight(false);
}

void ToolpathFrame::OnPump()
{
    // Cleared before Pump, so that a wake-up arriving during it queues another call instead of
    // being lost.
    m_pumpQueued = false;
    if (!m_plot->Pump())
        return;
    // While the user has not moved the view it follows the path. If the new extents change the
    // fitted camera, every pixel moves and a partial drawing would not do.
    if (!m_baseStale && !m_userMoved) {
        view::Camera fitted = m_camera;
        fitted.Fit(Store().Sum().extents);
        if (fitted.centreU != m_camera.centreU || fitted.centreV != m_camera.centreV || fitted.scale != m_camera.scale)
            m_baseStale = true;
    }
    // The picture still fits the path: only where the moves changed is
    // drawn again.
    // A moved picture is not the store's at any pixel: drawn in full.
    if (m_coarse && (!m_dirty.Empty() || m_appendFrom >= 0))
        m_baseStale = true;
    if (!m_baseStale && m_base.Width() == m_camera.width && m_base.Height() == m_camera.height) {
        // An edit's area at once; what a long run adds at a pace.
        if (!m_dirty.Empty() || (m_appendFrom >= 0 && (m_plot->Finished() ||
                                                       wxGetLocalTimeMillis() - m_lastDrawAt >= kRedrawWhileReadingMs))) {
            wxStopWatch watch;
            // The area is drawn before the append: DrawStore clears its area, while DrawAppended
            // only lays moves over what is there.
            if (!m_dirty.Empty())
                view::DrawStore(Store(), m_camera, m_colours, m_base, &m_dirty);
            m_dirty = view::Area();
            if (m_appendFrom >= 0)
                DrawAppended();
            m_lastDrawMs = watch.TimeInMicro().ToDouble() / 1000.0;
            m_lastDrawAt = wxGetLocalTimeMillis();
            ++m_draws;
            Relight(false);
            m_canvas->Update();
        }
        UpdateStatus();
        return;
    }
    // Also set when only the size differs, so that a drawing held back by the pace below is picked
    // up by OnTimer.
    m_baseStale = true;
    const wxLongLong now = wxGetLocalTimeMillis();
    // An edit's few moves show at once; a long run redraws at a pace.
    if (now - m_lastDrawAt >= RedrawPace() || m_plot->Finished())
        DrawNow();
}

long ToolpathFrame::RedrawPace() const
{
    // Drawing a growing program takes a fifth of the window's thread at
    // most, and a few times a second, so that the text stays quick and the
    // worker keeps the processors it needs.
    const long least = m_plot->Finished() ? kRedrawEveryMs : kRedrawWhileReadingMs;
    // A draw of 100 ms is followed by a wait of 400 ms, so drawing takes 100 of every 500. A draw
    // of 10 ms asks for only 40, and the floor applies: 250 ms while reading, 60 once finished.
    return std::max<long>(least, std::lround(4 * m_lastDrawMs));
}

void ToolpathFrame::OnRest(wxTimerEvent&)
{
    // Each move sets the timer again: it rings once the mouse has rested.
    if (m_coarse && !m_baseStale)
        DrawNow();
}

void ToolpathFrame::DrawAppended()
{
    // Lines before the drawn end were drawn by area, if at all changed.
    view::DrawFrom(Store(), std::max(m_appendFrom, m_drawnEnd), m_camera, m_colours, m_base);
    m_appendFrom = -1;
    // The store's end becomes the drawn end, so later changes below it go by area and those from
    // it on are appended.
    m_drawnEnd = StoreEnd();
}

void ToolpathFrame::OnTimer(wxTimerEvent&)
{
    // Catches up on what OnPump held back for its pace, since no further wake-up need come to draw
    // it.
    if (m_appendFrom >= 0 && !m_baseStale && !m_coarse && m_base.Width() == m_camera.width &&
        m_base.Height() == m_camera.height && wxGetLocalTimeMillis() - m_lastDrawAt >= kRedrawWhileReadingMs) {
        DrawAppended();
        m_lastDrawAt = wxGetLocalTimeMillis();
        ++m_draws;
        Relight(false);
        m_canvas->Update();
    }
    // Until something has been drawn once, the timer leaves the drawing to the paint and the pump.
    if (m_baseStale && m_draws > 0 && wxGetLocalTimeMillis() - m_lastDrawAt >= RedrawPace())
        DrawNow();
    UpdateStatus();
}

void ToolpathFrame::DrawNow()
{
    Redraw();
    m_canvas->Refresh(false);
    // Paints now instead of when the event loop gets to it, so progress stays visible while the
    // window's thread is busy.
    m_canvas->Update();
    UpdateStatus();
}

void ToolpathFrame::Redraw()
{
    wxStopWatch watch;
    if (!m_userMoved)
        m_camera.Fit(Store().Sum().extents);
    view::DrawStore(Store(), m_camera, m_colours, m_base);
    // The flags must be reset before Relight, which gives up on a stale picture. Everything in the
    // store is now drawn, so no dirty area or append remains.
    m_baseStale = false;
    m_coarse = false;
    m_drawnEnd = StoreEnd();
    m_appendFrom = -1;
    m_dirty = view::Area();
    // Partial draws set m_lastDrawMs too, but m_fullDrawMs comes only from here: ViewMoved and
    // PanBy use it to judge whether a full draw can keep up with the mouse.
    m_lastDrawMs = m_fullDrawMs = watch.TimeInMicro().ToDouble() / 1000.0;
    m_lastDrawAt = wxGetLocalTimeMillis();
    ++m_draws;
    Relight(false);
}

// Rebuilds m_shown from m_base, so lines that are no longer lit vanish without the path being
// drawn again. follow is true when the caret moved: the view may then go to the lit lines, and
// only the changed part is sent to the screen.
void ToolpathFrame::Relight(bool follow)
{
    // The base does not match the camera; the refresh brings OnPaint, which redraws and comes back
    // here.
    if (m_baseStale || m_base.Width() != m_camera.width || m_base.Height() != m_camera.height) {
        m_canvas->Refresh(false);
        return;
    }
    m_shown = m_base;
    // Filled by DrawLit, and meaningful only when m_litMoves is above 0.
    double b[4];
    m_litMoves = m_litEnd > m_litFirst
                     ? view::DrawLit(Store(), m_litFirst, m_litEnd, m_camera, m_colours, m_shown, b)
                     : 0;
    // Lit moves wholly off the picture: the picture goes to them.
    if (follow && m_litMoves > 0 &&
        (b[2] < 0 || b[3] < 0 || b[0] > m_camera.width || b[1] > m_camera.height)) {
        // Brings the middle of the lit bounds to the middle of the picture: bounds of 900 to 1000
        // on a width of 800 give a pan of 400 - 950 = -550.
        m_camera.Pan(m_camera.width * 0.5 - (b[0] + b[2]) / 2, m_camera.height * 0.5 - (b[1] + b[3]) / 2);
        // Set before Redraw, which would otherwise fit the whole path again and undo the pan.
        // Redraw calls Relight with follow false, so this step cannot repeat itself.
        m_userMoved = true;
        Redraw();
        return;
    }
    // The lit lines are drawn two pixels wide about their chords.
    const wxRect lit = m_litMoves > 0 ? wxRect(wxPoint(static_cast<int>(std::floor(std::max(b[0], -4.0))) - 3,
                                                       static_cast<int>(std::floor(std::max(b[1], -4.0))) - 3),
                                               wxPoint(static_cast<int>(std::min<double>(b[2], m_camera.width + 4)) + 3,
                                                       static_cast<int>(std::min<double>(b[3], m_camera.height + 4)) + 3))
                                      : wxRect();
    // Only the caret moved: only where lines went out or came in goes to
    // the screen, not the whole picture.
    if (follow) {
        // The old rectangle is included because the lines lit there before must be painted over.
        wxRect changed = m_litRect;
        if (changed.IsEmpty())
            changed = lit;
        else if (!lit.IsEmpty())
            changed.Union(lit);
        if (!changed.IsEmpty())
            m_canvas->RefreshRect(changed, false);
    } else {
        m_canvas->Refresh(false);
    }
    m_litRect = lit;
}

void ToolpathFrame::Clicked(double x, double y)
{
    // LineAt returns -1 when no move lies within 4 pixels; such a click leaves the caret where it
    // is.
    const std::int64_t line = view::LineAt(Store(), m_camera, x, y, 4);
    if (line < 0 || !m_edit)
        return;
    m_edit->GotoLine(static_cast<int>(line));
    m_edit->EnsureCaretVisible();
}

void ToolpathFrame::SetProjection(view::Projection p)
{
    m_camera.projection = p;
    // Setting the selection from code sends no choice event, so OnProjection is not called in
    // turn.
    m_projection->SetSelection(static_cast<int>(p));
    m_camera.Fit(Store().Sum().extents);
    m_userMoved = false;
    m_baseStale = true;
    m_canvas->Refresh(false);
}

void ToolpathFrame::OnProjection(wxCommandEvent& event)
{
    // No selection comes as -1 and is taken as the first entry, the top view.
    SetProjection(static_cast<view::Projection>(std::clamp(event.GetSelection(), 0, 3)));
}

void ToolpathFrame::Fit()
{
    m_userMoved = false;
    m_camera.Fit(Store().Sum().extents);
    m_baseStale = true;
    m_canvas->Refresh(false);
}

bool ToolpathFrame::NextMark()
{
    if (!m_edit || Store().MarkCount() == 0)
        return false;
    const std::int64_t caret = m_edit->LineFromPosition(m_edit->GetCurrentPos());
    std::string reason;
    std::int64_t line = Store().MarkAtOrAfter(caret + 1, &reason);
    if (line < 0)
        line = Store().MarkAtOrAfter(0, &reason);
    if (line < 0)
        return false;
    m_edit->GotoLine(static_cast<int>(line));
    m_edit->EnsureCaretVisible();
    GetStatusBar()->SetStatusText(wxString::Format(_("Line %lld: %s"), static_cast<long long>(line + 1),
                                                   wxString::FromUTF8(reason)),
                                  1);
    return true;
}

wxString ToolpathFrame::StatusText() const
{
    return GetStatusBar()->GetStatusText(0);
}

namespace {

wxString Minutes(double minutes)
{
    // Rounded to whole seconds before being split, so 59.6 seconds show as 0:01:00 and never as 60
    // seconds. 75.5 minutes are 4530 seconds, shown as 1:15:30.
    const long seconds = std::lround(minutes * 60);
    return wxString::Format("%ld:%02ld:%02ld", seconds / 3600, seconds / 60 % 60, seconds % 60);
}

}  // namespace

void ToolpathFrame::UpdateStatus()
{
    const view::Totals t = Store().Sum();
    wxString text;
    if (t.moves == 0) {
        text = _("No moves");
    } else {
        const view::Box& e = t.extents;
        // Length over rate: 5000 mm at 10000 mm/min take half a minute. The rate enters only here,
        // so changing it needs a new status text but no new plot or picture.
        const double rapidMinutes = t.rapid / std::max(1, m_rapid->GetValue());
        text = wxString::Format(_("X %.3f..%.3f  Y %.3f..%.3f  Z %.3f..%.3f mm | %s | cut %.1f mm, rapid %.1f mm | %s"),
                                e.lo[0], e.hi[0], e.lo[1], e.hi[1], e.lo[2], e.hi[2],
                                m_plot->Inches() ? _("program in inch") : _("program in mm"), t.cutting, t.rapid,
                                Minutes(t.cutMinutes + rapidMinutes));
        if (t.unfed > 0)
            text += wxString::Format(_(" (%lld moves without feed)"), static_cast<long long>(t.unfed));
    }
    // This runs at every timer tick; setting an unchanged text again would only cause needless
    // repaints.
    if (GetStatusBar()->GetStatusText(0) != text)
        GetStatusBar()->SetStatusText(text, 0);
    // The second field is shared with NextMark: once reading is over, only a text starting with
    // the reading message is cleared, so a mark's reason stays visible.
    if (!m_plot->Finished() && m_plot->Lines() > 0)
        GetStatusBar()->SetStatusText(
            wxString::Format(_("Reading: %d%%"),
                             static_cast<int>(100.0 * m_plot->Done() / std::max<std::int64_t>(1, m_plot->Lines()))),
            1);
    else if (GetStatusBar()->GetStatusText(1).StartsWith(_("Reading")))
        GetStatusBar()->SetStatusText(wxString(), 1);
    const std::size_t marks = Store().MarkCount();
    const wxString label = marks == 0 ? _("No marked lines")
                                      : wxString::Format(wxPLURAL("%zu marked line", "%zu marked lines", marks), marks);
    if (m_marks->GetLabel() != label) {
        m_marks->SetLabel(label);
        // The label's width changes with its text, and the button to its right must move along.
        m_marks->GetParent()->Layout();
    }
    m_nextMark->Enable(marks > 0);
}
