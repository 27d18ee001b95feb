// Colours that are always right: a long random run of what a user does to a
// program of several megabytes (jumps that skip text, scrolling, typing and
// deleting parentheses and line ends, paste, undo, line-end conversion,
// switching the language away and back), and after each paint every byte
// on screen must have the style the lexer gives the whole current text.
//
// `make test` runs a fixed seed. A longer run with other seeds:
//   COLOUR_RUN_SEED=<number, or "random"> COLOUR_RUN_SECONDS=<n>
//   ./gui_tests --gtest_filter='ColourRandomRun.*'
// A failure names the seed and the actions that led to it.
#include "gui_support.h"

#include "common/ids.h"
#include "editor/edit.h"
#include "lexer/gcode_lexer.h"

#include <wx/frame.h>
#include <wx/stopwatch.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

// About 3 MB: numbered blocks, short comments, and now and then a comment
// that runs over many lines, so that a parenthesis typed anywhere can change
// the colours of a long stretch below it.
std::string Program(std::mt19937& random)
{
    std::string text;
    text.reserve(3200000);
    char line[96];
    int n = 0;
    while (text.size() < 3000000) {
        const unsigned kind = random() % 100;
        if (kind < 2) {
            text += "(LONG NOTE\n";
            const unsigned lines = 20 + random() % 400;
            for (unsigned k = 0; k < lines; ++k)
                text += "G1 X5 #3=2 N10 STILL NOTE\n";
            text += "END)\n";
        } else if (kind < 30) {
            std::snprintf(line, sizeof line, "N%d G01 X%d.5 F600 (PASS %d)\n", n, n % 1000, n);
            text += line;
        } else {
            std::snprintf(line, sizeof line, "N%d G02 X%d Y-%d.25 #%d=1\n", n, n % 977, n % 77, n % 9);
            text += line;
        }
        n += 10;
    }
    return text;
}

class ColourRandomRun : public testing::Test
{
protected:
    void SetUp() override
    {
        m_window = new wxFrame(nullptr, wxID_ANY, "colour run", wxPoint(0, 0), wxSize(600, 400));
        m_edit = new Edit(m_window);
        m_edit->Bind(wxEVT_STC_PAINTED, [this](wxStyledTextEvent& event) {
            ++m_paints;
            event.Skip();
        });
        m_window->Show();
        ASSERT_TRUE(PumpUntil([this] { return m_paints > 0; }));
    }
    void TearDown() override
    {
        m_edit->SetSavePoint();
        delete m_window;
        PumpPending();
    }

    void Load(std::mt19937& random)
    {
        const fs::path file = m_dir / "run.ngc";
        WriteBytes(file, Program(random));
        m_edit->LoadFile(wxString::FromUTF8(file.string()));
    }

    // The first style on screen that differs from the lexer's colouring of
    // the whole current text, or "".
    std::string ScreenMismatch()
    {
        const std::string text(m_edit->GetCharacterPointer(), static_cast<size_t>(m_edit->GetTextLength()));
        const std::vector<char> want = StyleWholeText(text.data(), text.size(), 0);
        const int top = m_edit->GetFirstVisibleLine();
        const int last = top + m_edit->LinesOnScreen();
        const int start = m_edit->PositionFromLine(top);
        const int end = last < m_edit->GetLineCount() ? m_edit->PositionFromLine(last) : m_edit->GetTextLength();
        const wxMemoryBuffer cells = m_edit->GetStyledText(start, end);
        const char* p = static_cast<const char*>(cells.GetData());
        for (int i = 0; i < end - start; ++i) {
            const int got = p[2 * i + 1] & GCODE_STYLE_MASK;
            if (got != want[static_cast<size_t>(start + i)])
                return "line " + std::to_string(m_edit->LineFromPosition(start + i) + 1) + " position " +
                       std::to_string(start + i) + ": style " + std::to_string(got) + " instead of " +
                       std::to_string(want[static_cast<size_t>(start + i)]);
        }
        return "";
    }

    // A position on one of the lines on screen: its first, middle or last.
    int ScreenPosition(std::mt19937& random)
    {
        const int top = m_edit->GetFirstVisibleLine();
        const int rows = std::max(1, m_edit->LinesOnScreen());
        const int offsets[] = {0, rows / 2, rows - 1};
        const int line = std::min(m_edit->GetLineCount() - 1, top + offsets[random() % 3]);
        const int start = m_edit->PositionFromLine(line);
        const int length = m_edit->GetLineEndPosition(line) - start;
        return start + (length > 0 ? static_cast<int>(random() % static_cast<unsigned>(length + 1)) : 0);
    }

    void Language(int index)
    {
        wxCommandEvent choose(wxEVT_MENU, ID_HILIGHTFIRST + index);
        m_edit->GetEventHandler()->ProcessEvent(choose);
    }

    // One user action, chosen at random; returns what it was.
    std::string Act(std::mt19937& random)
    {
        const int lines = m_edit->GetLineCount();
        switch (random() % 12) {
        case 0:
            m_edit->DocumentEnd();
            return "Ctrl+End";
        case 1:
            m_edit->DocumentStart();
            return "Ctrl+Home";
        case 2: {
            // A scroll-bar drag moves the view, not the caret.
            const int line = static_cast<int>(random() % static_cast<unsigned>(lines));
            m_edit->SetFirstVisibleLine(line);
            return "drag to line " + std::to_string(line + 1);
        }
        case 3:
            m_edit->CmdKeyExecute(random() % 2 ? wxSTC_CMD_PAGEDOWN : wxSTC_CMD_PAGEUP);
            return "page up/down";
        case 4:
        case 5:
        case 6: {
            const char* keys[] = {"(", ")", "\n"};
            const char* key = keys[random() % 3];
            const int pos = ScreenPosition(random);
            m_edit->GotoPos(pos);
            m_edit->AddText(key);
            return std::string("type ") + (key[0] == '\n' ? "Enter" : key) + " at " + std::to_string(pos);
        }
        case 7: {
            const int pos = ScreenPosition(random);
            if (pos == 0)
                return "nothing to delete";
            m_edit->GotoPos(pos);
            m_edit->DeleteBack();
            return "Backspace at " + std::to_string(pos);
        }
        case 8: {
            const std::string snippet[] = {"G1 (A\nB) X2\n", "(OPEN\n", ")\nN5 M3\n", "#1=2 ("};
            const std::string& text = snippet[random() % 4];
            const int pos = ScreenPosition(random);
            m_edit->GotoPos(pos);
            m_edit->CopyText(static_cast<int>(text.size()), text);
            m_edit->Paste();
            return "paste at " + std::to_string(pos);
        }
        case 9:
            if (random() % 2 ? m_edit->CanUndo() : !m_edit->CanRedo()) {
                m_edit->Undo();
                return "undo";
            }
            m_edit->Redo();
            return "redo";
        case 10: {
            const int modes[] = {wxSTC_EOL_CRLF, wxSTC_EOL_CR, wxSTC_EOL_LF};
            const int mode = modes[random() % 3];
            m_edit->ConvertEOLs(mode);
            m_edit->SetEOLMode(mode);
            return "line ends " + std::to_string(mode);
        }
        default:
            Language(1);
            Language(0);
            return "language away and back";
        }
    }

    TempDir m_dir;
    int m_paints = 0;
    wxFrame* m_window = nullptr;
    Edit* m_edit = nullptr;
};

unsigned long Seed()
{
    return SeedFrom("COLOUR_RUN_SEED", 20261216);
}

}  // namespace

TEST_F(ColourRandomRun, EveryPaintShowsTheColoursOfTheWholeText)
{
    const unsigned long seed = Seed();
    const char* seconds = std::getenv("COLOUR_RUN_SECONDS");
    const long limitMs = seconds ? std::atol(seconds) * 1000 : 0;
    wxStopWatch watch;
    std::mt19937 random(static_cast<std::mt19937::result_type>(seed));
    std::vector<std::string> done;
    // Each document gets a run of actions; a timed run goes on with fresh
    // documents until its time is up.
    do {
        Load(random);
        done.push_back("load");
        for (int step = 0; step < 150; ++step) {
            done.push_back(Act(random));
            const int paints = m_paints;
            m_edit->Refresh(false);
            m_edit->Update();
            ASSERT_GT(m_paints, paints) << "the editor was not drawn";
            const std::string mismatch = ScreenMismatch();
            if (!mismatch.empty()) {
                std::string story;
                for (size_t i = done.size() > 40 ? done.size() - 40 : 0; i < done.size(); ++i)
                    story += "\n  " + done[i];
                FAIL() << "seed " << seed << ", after action " << done.size() << ": " << mismatch
                       << "\nlast actions:" << story;
            }
        }
    } while (watch.Time() < limitMs);
    RecordProperty("seed", std::to_string(seed));
    // A long run is only worth something when it says what it covered.
    std::printf("colour run: seed %lu, %zu actions in %.0f s\n", seed, done.size(), watch.Time() / 1000.0);
}
