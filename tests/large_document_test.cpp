// Colouring a program of several megabytes in the editor: a jump colours the
// screen only, and the text jumped over is coloured correctly when it is
// shown, printed or coloured on request, also after edits.
#include "gui_support.h"

#include "common/ids.h"
#include "editor/edit.h"
#include "lexer/gcode_lexer.h"

#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/eventfilter.h>
#include <wx/progdlg.h>
#include <wx/frame.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// About 3 MB of numbered blocks and a note whose comment runs over 300 lines
// from block kNoteLine on. The blocks before the note carry short comments,
// those after it none: what the note's parentheses do reaches the end.
const int kBlocks = 80000;
const int kNoteLine = 40000;
const int kNoteLines = 300;

std::string Program()
{
    std::string text;
    text.reserve(3500000);
    char line[96];
    for (int i = 0; i < kBlocks; ++i) {
        if (i == kNoteLine) {
            text += "(SETUP NOTE: CLAMP THE PART\n";
            for (int k = 0; k < kNoteLines; ++k)
                text += "G1 X5 #3=2 N10 INSIDE THE NOTE\n";
            text += "END OF NOTE)\n";
        }
        if (i < kNoteLine)
            std::snprintf(line, sizeof line, "N%d G01 X%d.5 Y-%d.25 F600 (PASS %d)\n", i * 10,
                          i % 1000, i % 77, i);
        else
            std::snprintf(line, sizeof line, "N%d G01 X%d.5 Y-%d.25 #%d=1 F600\n", i * 10, i % 1000,
                          i % 77, 100 + i % 9);
        text += line;
    }
    return text;
}

class LargeDocumentTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_window = new wxFrame(nullptr, wxID_ANY, "large document", wxDefaultPosition, wxSize(600, 400));
        m_edit = new Edit(m_window);
        m_edit->Bind(wxEVT_STC_PAINTED, [this](wxStyledTextEvent& event) {
            ++m_paints;
            event.Skip();
        });
        m_window->Show();
        const fs::path file = m_dir / "large.ngc";
        WriteBytes(file, Program());
        m_edit->LoadFile(wxString::FromUTF8(file.string()));
        // Drawing on request (Update) needs the window on the screen.
        ASSERT_TRUE(PumpUntil([this] { return m_paints > 0; }));
    }
    void TearDown() override
    {
        m_edit->SetSavePoint();
        delete m_window;
        PumpPending();
    }

    std::string Text() const
    {
        return std::string(m_edit->GetCharacterPointer(), static_cast<size_t>(m_edit->GetTextLength()));
    }

    // Styles of [start, end) that differ from what the lexer gives the whole
    // current text (the first few, for the message).
    std::string Mismatches(int start, int end)
    {
        const std::string text = Text();
        const std::vector<char> want = StyleWholeText(text.data(), text.size(), 0);
        std::string found;
        int count = 0;
        for (int a = start; a < end; a += 1 << 20) {
            const int b = std::min(end, a + (1 << 20));
            const wxMemoryBuffer cells = m_edit->GetStyledText(a, b);
            const char* p = static_cast<const char*>(cells.GetData());
            for (int i = 0; i < b - a; ++i) {
                const int got = p[2 * i + 1] & GCODE_STYLE_MASK;
                if (got != want[static_cast<size_t>(a + i)] && count++ < 5)
                    found += " at " + std::to_string(a + i) + " style " + std::to_string(got) +
                             " instead of " + std::to_string(want[static_cast<size_t>(a + i)]);
            }
        }
        return found;
    }

    void Screen(int& start, int& end) const
    {
        const int top = m_edit->GetFirstVisibleLine();
        start = m_edit->PositionFromLine(top);
        const int last = top + m_edit->LinesOnScreen();
        end = last < m_edit->GetLineCount() ? m_edit->PositionFromLine(last) : m_edit->GetTextLength();
    }

    std::string ScreenMismatches()
    {
        m_edit->Update();
        int start = 0, end = 0;
        Screen(start, end);
        return Mismatches(start, end);
    }

    size_t SkippedBytes() const
    {
        size_t n = 0;
        for (const auto& gap : m_edit->Colouriser().Gaps().Ranges())
            n += gap.second - gap.first;
        return n;
    }

    void JumpToEnd()
    {
        m_edit->DocumentEnd();
        m_edit->Update();
    }

    TempDir m_dir;
    int m_paints = 0;
    wxFrame* m_window = nullptr;
    Edit* m_edit = nullptr;
};

}  // namespace

TEST_F(LargeDocumentTest, JumpToTheEndColoursTheScreenOnly)
{
    JumpToEnd();
    EXPECT_EQ("", ScreenMismatches());
    // Nearly all of the text was passed over, not coloured on the way.
    EXPECT_GT(SkippedBytes(), static_cast<size_t>(m_edit->GetTextLength()) * 9 / 10);
}

TEST_F(LargeDocumentTest, TextJumpedOverIsColouredWhenShown)
{
    JumpToEnd();
    // Inside the long note (the state comes from the parenthesis far above),
    // right after it, and somewhere in the first half.
    for (int line : {kNoteLine + 150, kNoteLine + kNoteLines + 1, 12345, kNoteLine - 3}) {
        m_edit->ScrollToLine(line);
        EXPECT_EQ("", ScreenMismatches()) << "line " << line;
    }
}

TEST_F(LargeDocumentTest, EditsBeforeSkippedTextAreSeenThere)
{
    JumpToEnd();
    // Without the note's closing parenthesis everything after it is comment.
    const int close = m_edit->PositionFromLine(kNoteLine + kNoteLines + 2) - 2;
    ASSERT_EQ(')', m_edit->GetCharAt(close));
    m_edit->DeleteRange(close, 1);
    JumpToEnd();
    EXPECT_EQ("", ScreenMismatches());
    EXPECT_EQ(GCODE_COMMENT, m_edit->GetStyleAt(m_edit->GetTextLength() - 5) & GCODE_STYLE_MASK);
    m_edit->ScrollToLine(kNoteLine + kNoteLines + 50);
    EXPECT_EQ("", ScreenMismatches());

    // An opening parenthesis typed near the top reaches down to its line's
    // own closing one; the rest keeps its colours (the end stays comment).
    m_edit->InsertText(m_edit->PositionFromLine(10), "(");
    m_edit->ScrollToLine(8);
    EXPECT_EQ("", ScreenMismatches());
    JumpToEnd();
    EXPECT_EQ("", ScreenMismatches());
}

TEST_F(LargeDocumentTest, TypingAtTheEndAfterAJumpIsColoured)
{
    JumpToEnd();
    for (char ch : std::string("N5 G2 X1 (A\nB) #7=1\n")) {
        const char text[2] = {ch, 0};
        m_edit->AddText(text);
        EXPECT_EQ("", ScreenMismatches()) << "after " << ch;
    }
}

TEST_F(LargeDocumentTest, ColouringOnRequestAndPrintingColourEverything)
{
    const int length = m_edit->GetTextLength();
    JumpToEnd();
    ASSERT_GT(SkippedBytes(), 0u);
    m_edit->Colourise(0, -1);
    EXPECT_EQ(0u, SkippedBytes());
    EXPECT_EQ("", Mismatches(0, length));

    // The printout lays out text that was never on screen.
    m_edit->ClearDocumentStyle();
    m_edit->StartStyling(0);
    m_edit->DocumentStart();
    m_edit->Update();
    JumpToEnd();
    ASSERT_GT(SkippedBytes(), 0u);
    wxBitmap page(400, 600);
    wxMemoryDC dc(page);
    const wxRect area(0, 0, 400, 600);
    m_edit->FormatRange(false, 0, length, &dc, &dc, area, area);
    EXPECT_EQ("", Mismatches(0, length));
}

// Colouring on request goes over the text in pieces of about a megabyte
// that end at line starts, lexing some while the control takes the styles
// of those before, with the control's gap wherever the last edit left it.
TEST_F(LargeDocumentTest, ColouringOnRequestAfterEditsAnywhere)
{
    // The program twice: more pieces than are lexed ahead, so that their
    // style buffers are taken again.
    m_edit->AppendText(wxString::FromUTF8(Program()));
    const int noteEnd = m_edit->PositionFromLine(kNoteLine + kNoteLines + 2);
    const int secondCopy = m_edit->PositionFromLine(m_edit->GetLineCount() / 2);
    ASSERT_GT(secondCopy - noteEnd, 1 << 20);
    const int firstPieceEnd = m_edit->PositionFromLine(m_edit->LineFromPosition(1 << 20));
    ASSERT_LT(firstPieceEnd, noteEnd);
    struct Change
    {
        const char* what;
        int pos;
        const char* text;
    };
    // The blocks after the note have no parentheses: a "(" there opens a
    // comment that runs into the second copy, over the pieces in between.
    // Each change lies before the ones above it, which leaves their
    // positions as given.
    const Change changes[] = {
        {"comment left open near the end", m_edit->GetTextLength() - 1000, "("},
        {"comment opened after the note", noteEnd, "("},
        // The gap one byte into a piece: the text of the piece before, two
        // bytes longer than the piece, holds it as well.
        {"letter at the start of the second piece", firstPieceEnd, "X"},
        {"letter near the start", 1000, "X"},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        m_edit->InsertText(change.pos, change.text);
        ASSERT_EQ(change.pos + 1, m_edit->GetGapPosition());
        m_edit->ClearDocumentStyle();
        m_edit->Colourise(0, -1);
        // Reading the text for colouring left the gap where it was.
        EXPECT_EQ(change.pos + 1, m_edit->GetGapPosition());
        EXPECT_EQ(m_edit->GetTextLength(), m_edit->GetEndStyled());
        EXPECT_EQ("", Mismatches(0, m_edit->GetTextLength()));
    }
}

TEST_F(LargeDocumentTest, JumpsSkipTextWhateverTheWindowHeight)
{
    const int lineHeight = m_edit->TextHeight(0);
    ASSERT_GT(lineHeight, 2);
    const int middle = m_edit->GetLineCount() / 2;
    // Heights that end on a whole line and heights that show part of one.
    for (int extra : {0, 1, lineHeight / 2, lineHeight - 1}) {
        const int height = 12 * lineHeight + extra;
        m_edit->SetClientSize(500, height);
        ASSERT_TRUE(PumpUntil([&] { return m_edit->GetClientSize().y == height; }));
        for (bool toEnd : {true, false}) {
            SCOPED_TRACE("height " + std::to_string(height) + (toEnd ? " to the end" : " to the middle"));
            m_edit->ClearDocumentStyle();
            m_edit->StartStyling(0);
            m_edit->DocumentStart();
            m_edit->Update();
            // What a Ctrl+End or a scroll-bar drag does.
            if (toEnd)
                m_edit->DocumentEnd();
            else
                m_edit->ScrollToLine(middle);
            EXPECT_EQ("", ScreenMismatches());
            EXPECT_GT(SkippedBytes(), static_cast<size_t>(m_edit->GetTextLength()) * (toEnd ? 9 : 4) / 10);
        }
    }
}

TEST_F(LargeDocumentTest, SwitchingTheLanguageKeepsTheColoursTextHas)
{
    JumpToEnd();
    ASSERT_GT(SkippedBytes(), 0u);
    const int length = m_edit->GetTextLength();
    wxCommandEvent toDefault(wxEVT_MENU, ID_HILIGHTFIRST + 1);
    m_edit->GetEventHandler()->ProcessEvent(toDefault);
    ASSERT_EQ(wxSTC_LEX_PROPERTIES, m_edit->wxStyledTextCtrl::GetLexer());
    // The text jumped over holds the styles G-code colouring gives it, also
    // where it was never shown, so line numbers there stay drawn as such.
    EXPECT_EQ("", Mismatches(0, length));
    m_edit->ScrollToLine(kNoteLine - 20);
    EXPECT_EQ("", ScreenMismatches());

    // An edit at the top lets the other lexer colour the first page; going
    // back to G-code leaves those styles as they are until the text is
    // coloured again.
    m_edit->InsertText(0, "%\n");
    m_edit->ScrollToLine(0);
    m_edit->Update();
    const wxMemoryBuffer before = m_edit->GetStyledText(0, m_edit->PositionFromLine(10));
    wxCommandEvent toGCode(wxEVT_MENU, ID_HILIGHTFIRST);
    m_edit->GetEventHandler()->ProcessEvent(toGCode);
    m_edit->Refresh();
    m_edit->Update();
    const wxMemoryBuffer after = m_edit->GetStyledText(0, m_edit->PositionFromLine(10));
    ASSERT_EQ(before.GetDataLen(), after.GetDataLen());
    EXPECT_EQ(0, std::memcmp(before.GetData(), after.GetData(), before.GetDataLen()));
    EXPECT_NE("", Mismatches(0, m_edit->PositionFromLine(10))) << "the other lexer's styles were replaced";
}

namespace {

// What a progress window shows, seen from every event that reaches it.
class ProgressWatch : public wxEventFilter
{
public:
    ProgressWatch() { wxEvtHandler::AddFilter(this); }
    ~ProgressWatch() override { wxEvtHandler::RemoveFilter(this); }

    int FilterEvent(wxEvent& event) override
    {
        // Only events of a built window: during its construction and
        // destruction the dialog's parts are not all there.
        if (event.GetEventType() != wxEVT_PAINT && event.GetEventType() != wxEVT_SHOW)
            return Event_Skip;
        // dynamic_cast, not the toolkit's wxDynamicCast: that one casts down
        // before it checks, which the sanitizer build rightly reports.
        auto* window = dynamic_cast<wxWindow*>(event.GetEventObject());
        auto* dialog = window ? dynamic_cast<wxGenericProgressDialog*>(wxGetTopLevelParent(window)) : nullptr;
        if (dialog) {
            messages.insert(dialog->GetMessage());
            shownParent = dialog->GetParent();
            if (onShown)
                onShown();
        }
        return Event_Skip;
    }

    std::set<wxString> messages;
    wxWindow* shownParent = nullptr;
    // Called whenever a progress window is seen.
    std::function<void()> onShown;
};

// Holds back everyone else's open() of a file, as a slow disk or a busy file
// server would, until Release: a write lease makes the opening wait until
// its holder lets go. The kernel would break it after its lease-break time
// (45 s by default) in any case; a test ends it sooner, at its own deadline.
class HeldOpen
{
public:
    explicit HeldOpen(const fs::path& file)
    {
        // The kernel tells the holder of a lease about the wait with SIGIO,
        // which would end the process.
        m_oldSigio = std::signal(SIGIO, SIG_IGN);
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::fcntl(fd, F_SETLEASE, F_WRLCK) != 0) {
            m_why = std::string("no lease on the file: ") + std::strerror(errno);
            if (fd >= 0)
                ::close(fd);
            return;
        }
        m_fd = fd;
        m_deadline = std::thread([this] {
            std::unique_lock<std::mutex> hold(m_lock);
            m_wake.wait_for(hold, std::chrono::seconds(30), [this] { return m_ending; });
            Release();
        });
    }
    ~HeldOpen()
    {
        if (m_deadline.joinable()) {
            {
                std::lock_guard<std::mutex> hold(m_lock);
                m_ending = true;
            }
            m_wake.notify_all();
            m_deadline.join();
        }
        Release();
        std::signal(SIGIO, m_oldSigio);
    }
    HeldOpen(const HeldOpen&) = delete;
    HeldOpen& operator=(const HeldOpen&) = delete;

    // Why the file could not be held, or empty.
    const std::string& Why() const { return m_why; }
    // Lets the waiting open() go on; from any thread.
    void Release()
    {
        const int fd = m_fd.exchange(-1);
        if (fd >= 0)
            ::close(fd);
    }

private:
    std::atomic<int> m_fd{-1};
    std::string m_why;
    void (*m_oldSigio)(int) = SIG_DFL;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_ending = false;
    std::thread m_deadline;
};

}  // namespace

// A load begun ahead of its LoadFile (as at start-up) serves that file only,
// and one that nobody takes goes with the editor.
TEST(BegunLoad, ServesTheFileItWasBegunForOnly)
{
    TempDir dir;
    const fs::path a = dir / "a.ngc";
    const fs::path b = dir / "b.ngc";
    const std::string program = Program();
    WriteBytes(a, program);
    WriteBytes(b, "N10 G0 X1\n");
    const wxString pathA = wxString::FromUTF8(a.string());
    wxFrame* window = new wxFrame(nullptr, wxID_ANY, "begun", wxDefaultPosition, wxSize(600, 400));
    Edit* edit = new Edit(window);

    edit->BeginLoad(pathA);
    edit->LoadFile(pathA);
    EXPECT_TRUE(DocText(edit) == program) << DocText(edit).size() << " bytes";

    // Another file is read anew, and the load begun for the first is not
    // kept for a later open of it: that must read the file as it is then.
    edit->BeginLoad(pathA);
    edit->LoadFile(wxString::FromUTF8(b.string()));
    EXPECT_EQ("N10 G0 X1\n", DocText(edit).substr(0, 40));
    WriteBytes(a, "N20 M30\n");
    edit->LoadFile(pathA);
    EXPECT_EQ("N20 M30\n", DocText(edit).substr(0, 40));

    // Begun and never taken: the editor is destroyed with it (the sanitizer
    // build reports the document if it is left behind).
    WriteBytes(a, program);
    edit->BeginLoad(pathA);
    delete window;
    PumpPending();
}

TEST(LoadProgress, ShowsTheFileNameAndHowFarOverTheWindow)
{
    TempDir dir;
    const fs::path file = dir / "deep pocket.ngc";
    WriteBytes(file, Program());
    wxFrame* window = new wxFrame(nullptr, wxID_ANY, "progress", wxDefaultPosition, wxSize(600, 400));
    Edit* edit = new Edit(window);
    window->Show();
    // Every load counts as long here, so that a few megabytes show it.
    edit->m_loadProgressBy = 0;
    ProgressWatch watch;
    edit->LoadFile(wxString::FromUTF8(file.string()));
    EXPECT_EQ(static_cast<int>(Program().size()), edit->GetTextLength());
    ASSERT_FALSE(watch.messages.empty()) << "no progress was shown";
    EXPECT_EQ(window, watch.shownParent);
    bool named = false;
    for (const wxString& message : watch.messages)
        named = named || (message.StartsWith("Reading deep pocket.ngc: ") && message.EndsWith(" of 3 MB"));
    EXPECT_TRUE(named) << *watch.messages.begin();
    // Gone when the load is done.
    for (wxWindow* top : wxTopLevelWindows)
        EXPECT_EQ(nullptr, dynamic_cast<wxGenericProgressDialog*>(top));
    edit->m_loadProgressBy = 0.5;
    watch.messages.clear();
    edit->LoadFile(wxString::FromUTF8(file.string()));
    EXPECT_TRUE(watch.messages.empty()) << "a quick load flashed a progress window";
    delete window;
    PumpPending();
}

// A load that takes long shows its progress by the editor's own time limit,
// judged while it goes on. The file's open is held until the progress is on
// screen: the load is as long as it must be, on a fast machine or a slow one.
TEST(LoadProgress, ALoadHeldBackShowsItsProgressInTime)
{
    TempDir dir;
    const fs::path file = dir / "held.ngc";
    const std::string program = "N10 G01 X1\n";
    WriteBytes(file, program);
    wxFrame* window = new wxFrame(nullptr, wxID_ANY, "progress", wxDefaultPosition, wxSize(600, 400));
    Edit* edit = new Edit(window);
    window->Show();
    ASSERT_GT(edit->m_loadProgressBy, 0.1) << "the editor's own limit, not one that shows every load";
    HeldOpen held(file);
    if (!held.Why().empty()) {
        delete window;
        GTEST_SKIP() << held.Why();
    }
    ProgressWatch watch;
    watch.onShown = [&held] { held.Release(); };
    const auto start = std::chrono::steady_clock::now();
    edit->LoadFile(wxString::FromUTF8(file.string()));
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(program, DocText(edit));
    EXPECT_FALSE(watch.messages.empty()) << "a load of " << took << " s showed no progress";
    EXPECT_LT(took, 10.0) << "the progress came late, or the load waited for the deadline";
    delete window;
    PumpPending();
}
