// Measures the toolpath view on a large program inside the real main
// window, under X: the whole program drawn after its text is shown, an edit
// redrawn, the caret's line lit, pan and zoom at 1280 x 1024, and the plot's
// memory, each beside its floor or peer measured here in the same run.
//
//   toolpath_bench PROGRAM SMALL_PROGRAM REPETITIONS
//
// "Drawn" means the picture was made and the canvas painted (Update) and the
// X server has executed the drawing (XSync). Every result is checked: the
// view must hold as many moves as the interpreter makes of the text, an edit
// must change its line's moves, the lit line must be the caret's.
#include "figures.h"

#include "app/veldo.h"
#include "common/ids.h"
#include "editor/edit.h"
#include "toolpath/motion.h"
#include "view/toolpath_frame.h"

#include <wx/app.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/utils.h>
#include <wx/xrc/xmlres.h>

#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#ifndef SOURCE_DIR
#error "SOURCE_DIR must name the source tree (for the resource file)"
#endif

namespace {

class BenchApp : public App
{
public:
    bool OnInit() override { return true; }
    int OnExit() override { return 0; }
};

int g_asserts = 0;

void CountAssert(const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg)
{
    ++g_asserts;
    std::fprintf(stderr, "toolkit assertion %s:%d in %s: %s %s\n", file.utf8_str().data(), line,
                 func.utf8_str().data(), cond.utf8_str().data(), msg.utf8_str().data());
}

[[noreturn]] void Fail(const char* what)
{
    std::fprintf(stderr, "toolpath_bench: %s\n", what);
    std::exit(1);
}

void Settle()
{
    for (int i = 0; i < 3; ++i) {
        wxTheApp->Yield(true);
        wxTheApp->ProcessIdle();
    }
}

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The floor of the whole-program figure: the interpreter alone over the
// bytes on one thread, its moves counted and dropped.
struct Counter : toolpath::MotionSink {
    std::int64_t moves = 0;
    void OnMove(const toolpath::Move&) override { ++moves; }
    void OnMark(std::int64_t, std::string_view) override {}
};

double InterpretOnly(const std::string& text, std::int64_t& moves)
{
    Counter c;
    toolpath::Interpreter in;
    const double t0 = bench::Now();
    toolpath::ForEachLine(text.data(), text.size(), 0,
                          [&](std::int64_t line, const char* p, std::size_t n) { in.Line(line, p, n, c); });
    const double t = bench::Now() - t0;
    moves = c.moves;
    return t;
}

struct ViewWindow {
    AppFrame* frame = nullptr;
    Edit* edit = nullptr;
    ToolpathFrame* view = nullptr;
};

ViewWindow OpenText(const std::string& path)
{
    ViewWindow w;
    wxArrayString args;
    args.Add("veldo");
    args.Add(wxString::FromUTF8(path));
    w.frame = new AppFrame("VELDO", args);
    w.edit = w.frame->m_edit;
    w.frame->Show();
    w.edit->Update();
    XSync(wxGetX11Display(), False);
    Settle();
    return w;
}

void Close(ViewWindow& w)
{
    w.edit->SetSavePoint();
    w.frame->Close(true);
    for (int i = 0; i < 50 && wxTopLevelWindows.IndexOf(w.frame) != wxNOT_FOUND; ++i)
        Settle();
    w = ViewWindow();
}

// Opens the view on the shown text; the seconds until the whole program is
// drawn. progress: whether the view showed a part done on the way.
double OpenView(ViewWindow& w, std::int64_t moves, double timeout, bool* progress = nullptr)
{
    const double t0 = bench::Now();
    wxCommandEvent open(wxEVT_MENU, ID_TOOLPATHVIEW);
    w.frame->ProcessWindowEvent(open);
    w.view = w.frame->m_toolpath;
    if (!w.view)
        Fail("the view did not open");
    while (!w.view->Finished()) {
        Settle();
        if (progress && w.view->GetStatusBar()->GetStatusText(1).StartsWith("Reading"))
            *progress = true;
        if (bench::Now() - t0 > timeout)
            Fail("the view was not drawn in time");
        wxMilliSleep(1);
    }
    w.view->Canvas()->Update();
    XSync(wxGetX11Display(), False);
    const double t = bench::Now() - t0;
    if (w.view->Store().MoveCount() != moves)
        Fail("the view holds other moves than the interpreter makes");
    return t;
}

// Pan and zoom as the mouse does them, each shown before the next; odd
// steps zoom, even ones pan. On a large program what is shown at once is
// the last full picture moved; DetailAtRest times the full one.
std::vector<double> PanZoom(ViewWindow& w, int count)
{
    wxWindow* canvas = w.view->Canvas();
    std::fprintf(stderr, "pan and zoom on a canvas of %d x %d\n", canvas->GetClientSize().x, canvas->GetClientSize().y);
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
        const std::uint64_t draws = w.view->Draws();
        const double t0 = bench::Now();
        if (i % 2) {
            wxMouseEvent wheel(wxEVT_MOUSEWHEEL);
            wheel.SetPosition(wxPoint(200 + 7 * i % 800, 150 + 11 * i % 700));
            wheel.m_wheelRotation = (i / 2) % 8 < 4 ? 120 : -120;
            wheel.m_wheelDelta = 120;
            wheel.SetEventObject(canvas);
            canvas->GetEventHandler()->ProcessEvent(wheel);
        } else {
            wxMouseEvent down(wxEVT_LEFT_DOWN), move(wxEVT_MOTION), up(wxEVT_LEFT_UP);
            down.SetPosition(wxPoint(600, 500));
            move.SetPosition(wxPoint(600 + (i % 4 ? 25 : -25), 500 + 15));
            move.SetLeftDown(true);
            up.SetPosition(move.GetPosition());
            for (wxMouseEvent* e : {&down, &move, &up}) {
                e->SetEventObject(canvas);
                canvas->GetEventHandler()->ProcessEvent(*e);
            }
        }
        canvas->Update();
        XSync(wxGetX11Display(), False);
        // A paint the window system holds back (the window being mapped or
        // moved) is waited for, its wait counted.
        while (w.view->Draws() == draws) {
            Settle();
            canvas->Update();
            XSync(wxGetX11Display(), False);
            if (bench::Now() - t0 > 5) {
                std::fprintf(stderr, "step %d\n", i);
                Fail("a pan or zoom drew nothing");
            }
        }
        times.push_back(bench::Now() - t0);
    }
    return times;
}

// A zoom, then the mouse at rest: the seconds until the whole path is drawn
// at the new zoom and shown.
double DetailAtRest(ViewWindow& w)
{
    wxWindow* canvas = w.view->Canvas();
    const double t0 = bench::Now();
    wxMouseEvent wheel(wxEVT_MOUSEWHEEL);
    wheel.SetPosition(wxPoint(640, 512));
    wheel.m_wheelRotation = -120;
    wheel.m_wheelDelta = 120;
    wheel.SetEventObject(canvas);
    canvas->GetEventHandler()->ProcessEvent(wheel);
    while (w.view->Coarse()) {
        Settle();
        wxMilliSleep(1);
        if (bench::Now() - t0 > 10)
            Fail("the picture was not drawn in full at rest");
    }
    canvas->Update();
    XSync(wxGetX11Display(), False);
    return bench::Now() - t0;
}

// The caret put on a line of the middle, until its moves are lit on screen.
double CaretToLit(ViewWindow& w, int line)
{
    const double t0 = bench::Now();
    w.edit->GotoLine(line);
    w.edit->Update();
    for (int i = 0; i < 1000 && w.view->LitFirst() != line; ++i)
        Settle();
    w.view->Canvas()->Update();
    XSync(wxGetX11Display(), False);
    const double t = bench::Now() - t0;
    if (w.view->LitFirst() != line || w.view->LitMoves() == 0)
        Fail("the caret's line was not lit");
    return t;
}

// The floor of the caret figure: the editor alone going to a line as far
// into a part of the text it has not shown, and showing it.
double CaretAlone(ViewWindow& w, int line)
{
    const double t0 = bench::Now();
    w.edit->GotoLine(line);
    w.edit->Update();
    XSync(wxGetX11Display(), False);
    return bench::Now() - t0;
}

std::vector<float> MovesOf(const ToolpathFrame* view, int line)
{
    std::vector<float> out;
    view->Store().ForLines(line, line + 1, [&](const view::Seg& s) {
        out.insert(out.end(), s.to, s.to + 3);
        return true;
    });
    return out;
}

// Types a digit into the X word of a line that moves (after its first
// decimal, as when a value is corrected), until the view drew the changed
// move.
double EditRedraw(ViewWindow& w, int line, char digit)
{
    const std::vector<float> before = MovesOf(w.view, line);
    const int pos = w.edit->GetLineEndPosition(line);
    const wxString text = w.edit->GetLine(line);
    const int x = text.Find(" X");
    const int point = x == wxNOT_FOUND ? wxNOT_FOUND : text.Mid(x).Find('.');
    if (point == wxNOT_FOUND)
        Fail("no X word with decimals on the line");
    w.edit->GotoPos(w.edit->PositionFromLine(line) + x + point + 2);
    Settle();
    (void)pos;
    const std::uint64_t draws = w.view->Draws();
    const double t0 = bench::Now();
    wxKeyEvent down(wxEVT_KEY_DOWN), ch(wxEVT_CHAR);
    down.m_keyCode = ch.m_keyCode = digit;
    down.m_uniChar = ch.m_uniChar = digit;
    down.SetEventObject(w.edit);
    ch.SetEventObject(w.edit);
    w.edit->GetEventHandler()->ProcessEvent(down);
    w.edit->GetEventHandler()->ProcessEvent(ch);
    while (MovesOf(w.view, line) == before || w.view->Draws() == draws || !w.view->Finished()) {
        Settle();
        if (bench::Now() - t0 > 10)
            Fail("an edit was not drawn");
    }
    w.view->Canvas()->Update();
    XSync(wxGetX11Display(), False);
    return bench::Now() - t0;
}

// The view sized so that its picture is 1280 x 1024.
void Picture1280(ViewWindow& w)
{
    w.view->Move(0, 0);
    const double t0 = bench::Now();
    while (w.view->Canvas()->GetClientSize() != wxSize(1280, 1024)) {
        const wxSize canvas = w.view->Canvas()->GetClientSize(), frame = w.view->GetClientSize();
        w.view->SetClientSize(frame.x + 1280 - canvas.x, frame.y + 1024 - canvas.y);
        for (int i = 0; i < 10; ++i) {
            Settle();
            wxMilliSleep(5);
        }
        if (bench::Now() - t0 > 10)
            Fail("the picture could not be made 1280 x 1024");
    }
    w.view->Raise();
    for (int i = 0; i < 20; ++i) {
        Settle();
        wxMilliSleep(5);
    }
}

// A line near the middle whose moves the view holds and that has an X word.
int MiddleMovingLine(ViewWindow& w)
{
    for (int line = w.edit->GetLineCount() / 2; line < w.edit->GetLineCount(); ++line)
        if (!MovesOf(w.view, line).empty() && w.edit->GetLine(line).Find(" X") != wxNOT_FOUND &&
            w.edit->GetLine(line).Find("G0") == wxNOT_FOUND)
            return line;
    Fail("no line with moves");
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: toolpath_bench PROGRAM SMALL_PROGRAM REPETITIONS\n");
        return 2;
    }
    const std::string large = argv[1], small = argv[2];
    const int reps = std::max(1, std::atoi(argv[3]));
    wxApp::SetInstance(new BenchApp);
    int wxArgc = 1;
    char* wxArgv[] = {argv[0], nullptr};
    if (!wxEntryStart(wxArgc, wxArgv))
        Fail("no display");
    wxSetAssertHandler(CountAssert);
    wxLog::SetActiveTarget(new wxLogStderr);
    wxInitAllImageHandlers();
    wxXmlResource::Get()->InitAllHandlers();
    wxXmlResource::Get()->Load(SOURCE_DIR "/rc/veldo.xrc");

    const std::string text = ReadAll(large), smallText = ReadAll(small);
    const std::string size = bench::SizeLabel(static_cast<double>(text.size()));
    const bool huge = text.size() >= 500000000;
    std::int64_t moves = 0, smallMoves = 0;
    std::vector<double> rest, caretAlone, floor, full, memory, lit, edits, smallEdits, pan, smallPan, zoom, smallZoom;
    bool progress = false;
    for (int r = 0; r < reps; ++r) {
        floor.push_back(InterpretOnly(text, moves));
        InterpretOnly(smallText, smallMoves);

        ViewWindow w = OpenText(large);
        if (!huge)
            caretAlone.push_back(CaretAlone(w, w.edit->GetLineCount() / 3));
        full.push_back(OpenView(w, moves, huge ? 120 : 30, &progress));
        memory.push_back(double(w.view->Store().Bytes()) / double(text.size()));
        if (!huge) {
            Picture1280(w);
            const int line = MiddleMovingLine(w);
            lit.push_back(CaretToLit(w, line));
            for (char d : {'1', '2', '3'})
                edits.push_back(EditRedraw(w, MiddleMovingLine(w), d));
            const std::vector<double> p = PanZoom(w, 60);
            for (std::size_t i = 0; i < p.size(); ++i)
                (i % 2 ? zoom : pan).push_back(p[i]);
            for (int i = 0; i < 5; ++i)
                rest.push_back(DetailAtRest(w));
        }
        Close(w);

        if (!huge) {
            ViewWindow s = OpenText(small);
            OpenView(s, smallMoves, 10);
            Picture1280(s);
            smallEdits.push_back(EditRedraw(s, MiddleMovingLine(s), '1'));
            const std::vector<double> p = PanZoom(s, 60);
            for (std::size_t i = 0; i < p.size(); ++i)
                (i % 2 ? smallZoom : smallPan).push_back(p[i]);
            Close(s);
        }
    }

    bench::Figure f;
    f.name = "toolpath-drawn-" + size;
    f.value = bench::Median(full);
    f.unit = "s";
    f.peerName = "floor interpret-only";
    f.peer = bench::Median(floor);
    f.target = huge ? "<= 5 s" : "<= 1 s";
    f.met = f.value <= (huge ? 5 : 1);
    bench::Print(f);

    f = bench::Figure();
    f.name = "toolpath-memory-" + size;
    f.value = bench::Median(memory);
    f.unit = "B/B";
    f.target = "<= 1 B/B";
    f.met = f.value <= 1;
    bench::Print(f);

    if (huge) {
        f = bench::Figure();
        f.name = "toolpath-progress-" + size;
        f.value = progress ? 1 : 0;
        f.unit = "shown";
        f.target = "= 1";
        f.met = progress;
        bench::Print(f);
    } else {
        f = bench::Figure();
        f.name = "toolpath-edit-redraw-" + size;
        f.value = bench::Median(edits) * 1000;
        f.unit = "ms";
        f.peerName = "1KB";
        f.peer = bench::Median(smallEdits) * 1000;
        f.target = "<= 100 ms";
        f.met = f.value <= 100;
        bench::Print(f);

        f = bench::Figure();
        f.name = "toolpath-caret-lit-" + size;
        f.value = bench::Median(lit) * 1000;
        f.unit = "ms";
        f.peerName = "floor editor alone";
        f.peer = bench::Median(caretAlone) * 1000;
        f.target = "<= 16.7 ms";
        f.met = f.value <= 16.7;
        bench::Print(f);

        for (int z = 0; z < 2; ++z) {
            f = bench::Figure();
            f.name = std::string(z ? "toolpath-zoom-p95-" : "toolpath-pan-p95-") + size;
            f.value = bench::Percentile(z ? zoom : pan, 95) * 1000;
            f.unit = "ms";
            f.peerName = "1KB";
            f.peer = bench::Percentile(z ? smallZoom : smallPan, 95) * 1000;
            f.target = "<= 33 ms";
            f.met = f.value <= 33;
            bench::Print(f);
        }

        // No target: how long the moved picture stays before the full one.
        f = bench::Figure();
        f.name = "toolpath-zoom-at-rest-" + size;
        f.value = bench::Median(rest) * 1000;
        f.unit = "ms";
        f.target = "-";
        bench::Print(f);
    }
    wxEntryCleanup();
    return g_asserts ? 1 : 0;
}
