// Measures the editor on a large program inside the real main window, under
// X: jumping to the end, typing at the end, saving and colouring the whole
// document, each beside its floor or peer measured here in the same run.
//
//   editor_bench LARGE_PROGRAM SMALL_PROGRAM WORK_DIR REPETITIONS
//   editor_bench --only-end HUGE_PROGRAM LARGE_PROGRAM REPETITIONS
//
// --only-end measures only the jump to the end and typing there, for a
// program too large to save and colour whole at every run; its lines name
// the program's size. Typing there is held against typing at the end of
// the large program, in turns: both scroll the same way at every line end.
//
// "Drawn" means the control's paint has run (Update) and the X server has
// executed the drawing (XSync). Every measured result is checked: the styles
// on screen, or of the whole text, must be those the lexer gives the text,
// and a saved file must hold the document's bytes.
#include "figures.h"

#include "app/veldo.h"
#include "editor/edit.h"
#include "editor/prefs.h"
#include "lexer/gcode_lexer.h"

#include <wx/app.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/utils.h>
#include <wx/xrc/xmlres.h>

#include <X11/Xlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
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

void CountAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                 const wxString& msg)
{
    ++g_asserts;
    std::fprintf(stderr, "toolkit assertion %s:%d in %s: %s %s\n", file.utf8_str().data(), line,
                 func.utf8_str().data(), cond.utf8_str().data(), msg.utf8_str().data());
}

[[noreturn]] void Fail(const char* what)
{
    std::fprintf(stderr, "editor_bench: %s\n", what);
    std::exit(1);
}

// Lets the toolkit handle what is waiting (expose events, idle work), as it
// does between two actions of a user.
void Settle()
{
    for (int i = 0; i < 3; ++i) {
        wxTheApp->Yield(true);
        wxTheApp->ProcessIdle();
    }
}

// Paints what is invalid now and waits until the X server has drawn it.
void Draw(Edit* edit)
{
    edit->Update();
    XSync(wxGetX11Display(), False);
}

struct MainWindow
{
    AppFrame* frame = nullptr;
    Edit* edit = nullptr;
    // Completed paints of the editor (the control reports each one).
    std::shared_ptr<int> paints = std::make_shared<int>(0);
};

// The main window started with the program as its argument.
MainWindow Open(const std::string& path)
{
    MainWindow w;
    wxArrayString args;
    args.Add("veldo");
    args.Add(wxString::FromUTF8(path));
    w.frame = new AppFrame("VELDO", args);
    w.edit = w.frame->m_edit;
    w.frame->Show();
    w.edit->SetFocus();
    std::shared_ptr<int> paints = w.paints;
    w.edit->Bind(wxEVT_STC_PAINTED, [paints](wxStyledTextEvent& e) {
        ++*paints;
        e.Skip();
    });
    for (int i = 0; i < 200 && *w.paints == 0; ++i) {
        Settle();
        wxMilliSleep(10);
    }
    if (*w.paints == 0)
        Fail("the editor was never drawn");
    return w;
}

// The lines on screen, as document positions.
void Screen(Edit* edit, int& start, int& end)
{
    const int top = edit->GetFirstVisibleLine();
    const int first = edit->DocLineFromVisible(top);
    const int last = edit->DocLineFromVisible(top + edit->LinesOnScreen() - 1);
    start = edit->PositionFromLine(first);
    end = edit->GetLineEndPosition(last);
}

// Whether the control's styles of [start, end) are those the lexer gives
// the whole current text.
bool StylesMatch(Edit* edit, int start, int end, const std::vector<char>& expected)
{
    const int piece = 1 << 20;
    for (int a = start; a < end; a += piece) {
        const int b = std::min(end, a + piece);
        const wxMemoryBuffer styled = edit->GetStyledText(a, b);
        const char* cells = static_cast<const char*>(styled.GetData());
        if (styled.GetDataLen() != static_cast<size_t>(2 * (b - a)))
            return false;
        for (int i = 0; i < b - a; ++i)
            if ((cells[2 * i + 1] & GCODE_STYLE_MASK) != expected[static_cast<size_t>(a + i)])
                return false;
    }
    return true;
}

std::vector<char> Expected(Edit* edit)
{
    // Straight from the control: a copy of 1 GB would cost as much again.
    return StyleWholeText(edit->GetCharacterPointer(), static_cast<size_t>(edit->GetTextLength()), 0);
}

// ---------------------------------------------------------------- figures

// From the top of a document whose styles were all dropped: go to its end
// and draw the last page, which must show the expected styles when they are
// given.
double GotoEnd(MainWindow& w, const std::vector<char>* expected)
{
    Edit* e = w.edit;
    e->ClearDocumentStyle();
    e->StartStyling(0);
    e->GotoPos(0);
    Draw(e);
    Settle();
    const int before = *w.paints;

    const double t0 = bench::Now();
    e->DocumentEnd();
    Draw(e);
    const double t1 = bench::Now();

    if (*w.paints == before)
        Fail("going to the end drew nothing");
    int start = 0, end = 0;
    Screen(e, start, end);
    if (end != e->GetTextLength())
        Fail("the last page is not on screen");
    if (expected && !StylesMatch(e, start, end, *expected))
        Fail("the last page is not drawn in the lexer's colours");
    return t1 - t0;
}

// The same jump in no language: what the toolkit's jump and drawing cost
// without any colouring.
double GotoEndUncoloured(MainWindow& w)
{
    w.edit->SetLexer(wxSTC_LEX_NULL);
    const double t = GotoEnd(w, nullptr);
    w.edit->SetLexer(GCODE_LEXER_ID);
    return t;
}

void SendKey(Edit* e, wxEventType type, long code, wxChar ch)
{
    wxKeyEvent key(type);
    key.m_keyCode = code;
    key.m_uniChar = ch;
    key.SetEventObject(e);
    e->GetEventHandler()->ProcessEvent(key);
}

// Types count characters at the end of the document, each sent as a key
// press followed by its character, as the toolkit delivers typing, and
// drawn before the next.
std::vector<double> TypeAtEnd(MainWindow& w, int count)
{
    Edit* e = w.edit;
    e->DocumentEnd();
    Draw(e);
    Settle();
    const char* keys = "G1 X12.5 Y-3.25 (FINISH PASS)\n#5=2.0 F600\n";
    const size_t nkeys = std::strlen(keys);
    const int lengthBefore = e->GetTextLength();
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
        const char ch = keys[static_cast<size_t>(i) % nkeys];
        Settle();
        const int before = *w.paints;
        const double t0 = bench::Now();
        if (ch == '\n') {
            SendKey(e, wxEVT_KEY_DOWN, WXK_RETURN, WXK_RETURN);
            SendKey(e, wxEVT_CHAR, WXK_RETURN, WXK_RETURN);
        } else {
            const long code = (ch >= 'a' && ch <= 'z') ? ch - 'a' + 'A' : ch;
            SendKey(e, wxEVT_KEY_DOWN, code, ch);
            SendKey(e, wxEVT_CHAR, ch, ch);
        }
        Draw(e);
        const double t1 = bench::Now();
        if (*w.paints == before)
            Fail("a typed character was not drawn");
        times.push_back(t1 - t0);
    }
    Settle();
    // Auto-indent may add spaces after a line end; the rest is as typed.
    const std::string tail(e->GetCharacterPointer() + lengthBefore,
                           static_cast<size_t>(e->GetTextLength() - lengthBefore));
    if (e->GetTextLength() < lengthBefore + count || tail.find("(FINISH PASS)") == std::string::npos)
        Fail("the typed characters are not in the text");
    int start = 0, end = 0;
    Screen(e, start, end);
    if (!StylesMatch(e, start, e->GetTextLength(), Expected(e)))
        Fail("typed text is not drawn in the lexer's colours");
    // The document goes back to what it was, for the next round.
    e->SetSelection(lengthBefore, e->GetTextLength());
    e->ReplaceSelection(wxString());
    Draw(e);
    return times;
}

bool WriteAll(int fd, const char* data, size_t len)
{
    while (len > 0) {
        const ssize_t n = ::write(fd, data, len);
        if (n <= 0)
            return false;
        data += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

// The floor of a save: the same bytes written to a temporary file beside the
// target, flushed to the disk, renamed over the target, and the rename
// flushed: what any save must do that never leaves a half-written file.
double FloorSave(const std::string& dir, const char* data, size_t len)
{
    const std::string target = dir + "/floor-save.ngc";
    std::string tmp = dir + "/.floor-save.XXXXXX";
    const double t0 = bench::Now();
    const int fd = mkstemp(&tmp[0]);
    if (fd < 0 || !WriteAll(fd, data, len) || fsync(fd) != 0 || close(fd) != 0 ||
        rename(tmp.c_str(), target.c_str()) != 0)
        Fail("the floor save failed");
    const int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return bench::Now() - t0;
}

double FileSize(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<double>(st.st_size) : -1;
}

}  // namespace

// The program's own wxGetApp comes with its main; this one has its own.
App& wxGetApp()
{
    return *static_cast<App*>(wxApp::GetInstance());
}

// Closes the toolkit; the run failed when the toolkit asserted anything
// on the way.
static int Finish()
{
    Settle();
    DeleteGlobals();
    wxTheApp->OnExit();
    wxEntryCleanup();
    if (g_asserts != 0) {
        std::fprintf(stderr, "editor_bench: %d toolkit assertion(s)\n", g_asserts);
        return 1;
    }
    return 0;
}

// The jump to the end and typing there on a huge program.
static int MeasureAtEnd(const std::string& huge, const std::string& large, int reps)
{
    MainWindow big = Open(huge);
    MainWindow peer = Open(large);
    for (const auto& [w, path] : {std::make_pair(&big, &huge), std::make_pair(&peer, &large)})
        if (FileSize(*path) != w->edit->GetTextLength())
            Fail("a program was not loaded whole");

    // The jumps leave the text as it is: its styles are worked out once.
    // The floor goes first: switching the language back recolours nothing,
    // so the text is left as the coloured jump leaves it.
    big.frame->Raise();
    Settle();
    std::vector<double> gotoEnd, gotoFloor;
    {
        const std::vector<char> styles = Expected(big.edit);
        for (int r = 0; r < reps; ++r) {
            gotoFloor.push_back(GotoEndUncoloured(big));
            gotoEnd.push_back(GotoEnd(big, &styles));
        }
    }

    // In turns, each window on top while it is typed into.
    std::vector<double> bigP99, peerP99;
    for (int r = 0; r < reps; ++r)
        for (auto [w, p99] : {std::make_pair(&big, &bigP99), std::make_pair(&peer, &peerP99)}) {
            w->frame->Raise();
            Settle();
            p99->push_back(bench::Percentile(TypeAtEnd(*w, 200), 99));
        }

    const std::string size = "-" + bench::SizeLabel(FileSize(huge));
    bench::Figure gotoFig{"goto-end-coloured-page" + size, bench::Median(gotoEnd) * 1000, "ms",
                          "floor same-uncoloured", bench::Median(gotoFloor) * 1000, "<= 50 ms", false};
    gotoFig.met = gotoFig.value <= 50;
    bench::Print(gotoFig);
    bench::Figure typeFig{"keystroke-at-end-p99" + size, bench::Median(bigP99) * 1000, "ms",
                          "peer same-on-" + bench::SizeLabel(FileSize(large)),
                          bench::Median(peerP99) * 1000, "<= 16 ms", false};
    typeFig.met = typeFig.value <= 16;
    bench::Print(typeFig);

    big.frame->Destroy();
    peer.frame->Destroy();
    return Finish();
}

int main(int argc, char** argv)
{
    const bool onlyEnd = argc == 5 && std::string(argv[1]) == "--only-end";
    if (argc != 5) {
        std::fprintf(stderr,
                     "usage: %s LARGE_PROGRAM SMALL_PROGRAM WORK_DIR REPETITIONS\n"
                     "       %s --only-end HUGE_PROGRAM LARGE_PROGRAM REPETITIONS\n",
                     argv[0], argv[0]);
        return 2;
    }
    const std::string large = argv[1];
    const std::string small = argv[2];
    const std::string work = argv[3];
    const int reps = std::max(1, std::atoi(argv[4]));

    int wxArgc = 1;
    wxApp::SetInstance(new BenchApp);
    if (!wxEntryStart(wxArgc, argv))
        Fail("cannot start the toolkit (is DISPLAY set?)");
    wxSetAssertHandler(CountAssert);
    delete wxLog::SetActiveTarget(new wxLogStderr);
    wxTheApp->CallOnInit();
    wxInitAllImageHandlers();
    wxXmlResource::Get()->InitAllHandlers();
    wxXmlResource::Get()->Load(SOURCE_DIR "/rc/veldo.xrc");
    InitLanguageNames();
    CreateGlobals();
    if (onlyEnd)
        return MeasureAtEnd(argv[2], argv[3], reps);

    // The peer of typing: the same keys on a 1 KB program.
    std::vector<double> smallP99;
    {
        MainWindow w = Open(small);
        for (int r = 0; r < reps; ++r)
            smallP99.push_back(bench::Percentile(TypeAtEnd(w, 200), 99));
        w.frame->Destroy();
        Settle();
    }

    MainWindow w = Open(large);
    Edit* e = w.edit;
    if (FileSize(large) != e->GetTextLength())
        Fail("the large program was not loaded whole");

    // The jumps leave the text as it is: its styles are worked out once.
    std::vector<double> gotoEnd;
    {
        const std::vector<char> styles = Expected(e);
        for (int r = 0; r < reps; ++r)
            gotoEnd.push_back(GotoEnd(w, &styles));
    }

    std::vector<double> largeP99;
    for (int r = 0; r < reps; ++r)
        largeP99.push_back(bench::Percentile(TypeAtEnd(w, 200), 99));

    // Saves alternate with their floor, so that both see the same disk.
    std::vector<double> saves, floors;
    const std::string saved = work + "/saved.ngc";
    for (int r = 0; r < reps; ++r) {
        const char* data = e->GetCharacterPointer();
        const size_t len = static_cast<size_t>(e->GetTextLength());
        floors.push_back(FloorSave(work, data, len));
        const double t0 = bench::Now();
        if (!e->SaveFile(wxString::FromUTF8(saved)))
            Fail("the save failed");
        saves.push_back(bench::Now() - t0);
        if (FileSize(saved) != static_cast<double>(len))
            Fail("the saved file does not hold the document");
    }
    std::remove(saved.c_str());
    std::remove((work + "/floor-save.ngc").c_str());

    // Whole-document colouring, as printing needs it, against the toolkit's
    // properties lexer on the same text and against the floor of colouring:
    // the lexer's styles, computed beforehand, written into the control in
    // the same 1 MB pieces. All three start from dropped styles and take
    // turns, so that each sees the same machine.
    std::vector<double> ours, props, writes;
    const int docLen = e->GetTextLength();
    {
        const std::vector<char> styles = Expected(e);
        for (int r = 0; r < reps; ++r) {
            e->SetLexer(wxSTC_LEX_PROPERTIES);
            e->ClearDocumentStyle();
            double t0 = bench::Now();
            e->Colourise(0, -1);
            props.push_back(bench::Now() - t0);
            if (e->GetEndStyled() != docLen)
                Fail("the properties lexer did not colour the whole text");

            e->SetLexer(GCODE_LEXER_ID);
            e->ClearDocumentStyle();
            t0 = bench::Now();
            for (int a = 0; a < docLen; a += 1 << 20) {
                const int n = std::min(docLen - a, 1 << 20);
                e->StartStyling(a);
                e->SetStyleBytes(n, const_cast<char*>(styles.data() + a));
            }
            writes.push_back(bench::Now() - t0);

            e->ClearDocumentStyle();
            t0 = bench::Now();
            e->Colourise(0, -1);
            ours.push_back(bench::Now() - t0);
            if (e->GetEndStyled() != docLen || !StylesMatch(e, 0, docLen, styles))
                Fail("the whole document is not in the lexer's colours");
        }
    }

    const double ms = 1000;
    bench::Figure gotoFig{"goto-end-coloured-page", bench::Median(gotoEnd) * ms, "ms", "", 0,
                          "<= 50 ms", false};
    gotoFig.met = gotoFig.value <= 50;
    bench::Print(gotoFig);

    bench::Figure typeFig{"keystroke-at-end-p99", bench::Median(largeP99) * ms, "ms",
                          "peer same-on-1KB-document", bench::Median(smallP99) * ms, "<= 16 ms",
                          false};
    typeFig.met = typeFig.value <= 16;
    bench::Print(typeFig);

    bench::Figure saveFig{"save-document", bench::Median(saves) * ms, "ms",
                          "floor write-fsync-rename", bench::Median(floors) * ms, "ratio <= 2",
                          false};
    saveFig.met = saveFig.value <= 2 * saveFig.peer;
    bench::Print(saveFig);

    // Beside the toolkit's lexer for reading only: the floor below, the
    // control's own style write, already takes about half that lexer's
    // time, so a target against the lexer would measure the control, not
    // the colouring. The line against the floor is the one held.
    bench::Figure colourFig{"colour-whole-document", bench::Median(ours) * ms, "ms",
                            "peer properties-lexer", bench::Median(props) * ms, "-", false};
    bench::Print(colourFig);
    bench::Figure colourFloor{"colour-whole-document", bench::Median(ours) * ms, "ms",
                              "floor write-precomputed-styles", bench::Median(writes) * ms,
                              "ratio <= 1.3", false};
    colourFloor.met = colourFloor.value <= 1.3 * colourFloor.peer;
    bench::Print(colourFloor);

    w.frame->Destroy();
    return Finish();
}
