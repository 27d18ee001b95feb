// The largest document the editor holds: every way text gets in stops at the
// limit, exactly; a file over it is refused before its memory is taken.
// The limit is made small for the tests, the edges are the same.
#include "gui_support.h"
#include "save_support.h"

#include "common/ids.h"
#include "editor/clipboard.h"
#include "editor/doclimits.h"
#include "editor/edit.h"

#include <wx/clipbrd.h>
#include <wx/dataobj.h>

#include <fstream>
#include <functional>
#include <string>

#include <sys/resource.h>
#include <unistd.h>

namespace {

const unsigned long long kLimit = 100;

class DocLimitTest : public EditorFixture
{
public:
    using EditorFixture::Run;
    std::string Text() const { return DocText(m_edit); }

    void Char(wxChar ch) { SendChar(m_edit, ch); }
    void Key(int code, int modifiers = wxMOD_NONE) { SendKey(m_edit, code, modifiers); }
    void MiddleClickAtEnd()
    {
        const wxPoint at = m_edit->PointFromPosition(m_edit->GetTextLength());
        wxMouseEvent middle(wxEVT_MIDDLE_UP);
        middle.m_x = at.x + 1;
        middle.m_y = at.y + 1;
        middle.SetEventObject(m_edit);
        m_edit->GetEventHandler()->ProcessEvent(middle);
    }
    static void SetToolkitClipboard(const wxString& text)
    {
        ASSERT_TRUE(wxTheClipboard->Open());
        wxTheClipboard->SetData(new wxTextDataObject(text));
        wxTheClipboard->Close();
    }
};

wxString RefusalMessage()
{
    return wxString::Format("The program would grow past %llu bytes, the most the editor can hold. "
                            "Nothing was changed.",
                            kLimit);
}

}  // namespace

// Each way in, with the text made so that the change ends exactly at the
// limit (done) or one byte past it (refused: text, undo history and
// clipboard as they were, and the user told why).
TEST_F(DocLimitTest, EveryEditStopsAtTheLimit)
{
    struct Case
    {
        const char* name;
        std::string text;  // the end of the document; the caret at its end
        int selectBack;    // bytes before the end selected
        std::function<void(DocLimitTest&)> act;
        int added;            // net bytes the change adds
        const char* caption;  // of the refusal's message box; null: a beep
        int eolMode = wxSTC_EOL_LF;
    };
    const Case cases[] = {
        {"typed character", "\nG01", 0, [](DocLimitTest& t) { t.Char('X'); }, 1, nullptr},
        {"typed two-byte character", "\nG01", 0, [](DocLimitTest& t) { t.Char(0xE9); }, 2, nullptr},
        {"typed over a selection", "\nG01", 2, [](DocLimitTest& t) { t.Char(0x20AC); }, 1, nullptr},
        {"Enter with indentation", "\n    G01", 0, [](DocLimitTest& t) { t.Key(WXK_RETURN); }, 5, nullptr},
        {"keypad Enter with indentation", "\n    G01", 0, [](DocLimitTest& t) { t.Key(WXK_NUMPAD_ENTER); }, 5,
         nullptr},
        {"Enter in a CR LF program", "\r\n  G01", 0, [](DocLimitTest& t) { t.Key(WXK_RETURN); }, 4, nullptr,
         wxSTC_EOL_CRLF},
        {"Tab", "\n", 0, [](DocLimitTest& t) { t.Run(ID_INDENTINC); }, 4, nullptr},
        {"Ctrl+D", "\nG01", 0, [](DocLimitTest& t) { t.Key('D', wxMOD_CONTROL); }, 4, nullptr},
        {"Ctrl+D in a CR LF program", "\r\nG01", 0, [](DocLimitTest& t) { t.Key('D', wxMOD_CONTROL); }, 5,
         nullptr, wxSTC_EOL_CRLF},
        {"paste of the program's own bytes", "\nG01", 0,
         [](DocLimitTest& t) {
             PutClipboardBytes("M30\n");
             t.Run(wxID_PASTE);
         },
         4, "Paste"},
        {"paste over a selection", "\nG01 X1", 2,
         [](DocLimitTest& t) {
             PutClipboardBytes("X25.5");
             t.Run(wxID_PASTE);
         },
         3, "Paste"},
        {"paste from another program", "\nG01", 0,
         [](DocLimitTest& t) {
             t.SetToolkitClipboard(wxString::FromUTF8("(\xC3\xA9)"));
             t.Run(wxID_PASTE);
         },
         4, "Paste"},
        {"middle click", "\nG01", 3, [](DocLimitTest& t) { t.MiddleClickAtEnd(); }, 3, "Paste"},
        {"line ends to CR LF", "\na\rb\r\nc\n", 0, [](DocLimitTest& t) { t.Run(ID_CONVERTCRLF); }, 3,
         "Convert line ends"},
    };
    for (const Case& c : cases) {
        for (const bool over : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << (over ? ", one byte over" : ", exactly at the limit"));
            const ScopedDocumentLimit limit(kLimit);
            const size_t pad = kLimit - c.text.size() - c.added + (over ? 1 : 0);
            const std::string before = std::string(pad, 'x') + c.text;
            m_edit->ClearAll();
            m_edit->SetEOLMode(c.eolMode);
            m_edit->AddTextRaw(before.data(), static_cast<int>(before.size()));
            m_edit->EmptyUndoBuffer();
            m_edit->SetSelection(m_edit->GetTextLength() - c.selectBack, m_edit->GetTextLength());
            PutClipboardBytes("kept");
            const std::shared_ptr<const std::string> clip = OwnClipboardBytes();
            if (over && c.caption) {
                wxTEST_DIALOG(c.act(*this), ExpectMessage(RefusalMessage(), c.caption, wxID_OK));
            } else {
                c.act(*this);
            }
            if (over) {
                EXPECT_EQ(before, Text());
                EXPECT_FALSE(m_edit->CanUndo()) << "the undo history changed";
                const std::shared_ptr<const std::string> now = OwnClipboardBytes();
                if (!c.caption || std::string(c.caption) != "Paste") {
                    EXPECT_TRUE(now && now == clip) << "the clipboard changed";
                }
            } else {
                EXPECT_EQ(kLimit, static_cast<unsigned long long>(m_edit->GetTextLength())) << Text();
                EXPECT_TRUE(m_edit->CanUndo());
            }
        }
    }
}

// A drop is the control's own doing; it asks first, and is told no past the
// limit. A move within the program is counted whole too: the control
// inserts the text before it takes the original away.
TEST_F(DocLimitTest, ADropPastTheLimitIsRefused)
{
    const ScopedDocumentLimit limit(kLimit);
    for (const wxDragResult kind : {wxDragCopy, wxDragMove}) {
        for (const bool over : {false, true}) {
            SCOPED_TRACE(testing::Message() << (kind == wxDragMove ? "move" : "copy")
                                            << (over ? ", one byte over" : ", exactly at the limit"));
            const std::string before(kLimit - 3 + (over ? 1 : 0), 'x');
            m_edit->SetText(before);
            wxStyledTextEvent drop(wxEVT_STC_DO_DROP, m_edit->GetId());
            drop.SetEventObject(m_edit);
            drop.SetDragResult(kind);
            drop.SetDragText("M30");
            drop.SetPosition(0);
            if (over) {
                wxTEST_DIALOG(m_edit->GetEventHandler()->ProcessEvent(drop),
                              ExpectMessage(RefusalMessage(), "Drop", wxID_OK));
            } else {
                m_edit->GetEventHandler()->ProcessEvent(drop);
            }
            EXPECT_EQ(over ? wxDragNone : kind, drop.GetDragResult());
            EXPECT_EQ(before, Text());
        }
    }
}

// With the program exactly at the limit, a character typed over another of
// the same size in overwrite mode changes nothing in the length and goes in;
// one that would add a byte (inserted, typed at a line end, where overwrite
// inserts too, or wider than the one it replaces) is refused with a beep.
TEST_F(DocLimitTest, TypingAtTheLimitOnlyOverwrites)
{
    const struct
    {
        const char* name;
        bool overtype;
        int caretBack;  // bytes before the end of the text
        wxChar typed;
        const char* after;  // the text's end once typed; null: refused
    } cases[] = {
        {"over a character in overwrite mode", true, 5, 'X', "G0X\nM30"},
        {"before a character in insert mode", false, 5, 'X', nullptr},
        {"at a line end in overwrite mode", true, 4, 'X', nullptr},
        {"at the end of the program in overwrite mode", true, 0, 'X', nullptr},
        {"a two-byte character over a one-byte one", true, 5, 0xE9, nullptr},
    };
    const ScopedDocumentLimit limit(kLimit);
    const std::string end = "G01\nM30";
    const std::string before = std::string(kLimit - end.size(), 'x') + end;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_edit->SetText(before);
        m_edit->EmptyUndoBuffer();
        m_edit->SetOvertype(c.overtype);
        m_edit->GotoPos(static_cast<int>(before.size()) - c.caretBack);
        Char(c.typed);
        m_edit->SetOvertype(false);
        EXPECT_EQ(c.after ? before.substr(0, before.size() - end.size()) + c.after : before, Text());
        EXPECT_EQ(c.after != nullptr, m_edit->CanUndo());
    }
}

// A rectangle pasted into a rectangular selection: the control pads the
// lines it reaches out to the caret's column, and adds lines past the end.
// At every length of the program below the limit, the paste either goes in
// whole within the limit or changes nothing and says why; it goes in
// exactly where there is room for what it adds.
TEST_F(DocLimitTest, ARectangularPasteStaysWithinTheLimit)
{
    const struct
    {
        const char* name;
        const char* tail;  // the program's end; its first line holds the rectangle copied
        int line;          // the caret's line, counted from the end's first
        int column;
    } cases[] = {
        {"on the last line, lines added and padded", "ab\ncd\nXYZW", 2, 4},
        {"into shorter lines below", "ab\ncd\nXYZW\nQ\n", 2, 3},
        {"at the start of a line", "ab\ncd\nXYZW\nQ", 3, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string tail = c.tail;
        // The program of the given length, the rectangle copied and the
        // caret where it is pasted.
        auto prepare = [&](size_t length) {
            const std::string text = std::string(length - tail.size() - 1, 'x') + "\n" + tail;
            m_edit->SetText(text);
            m_edit->EmptyUndoBuffer();
            const int first = m_edit->LineFromPosition(static_cast<int>(text.size() - tail.size()));
            m_edit->SetSelectionMode(wxSTC_SEL_RECTANGLE);
            m_edit->SetRectangularSelectionAnchor(m_edit->PositionFromLine(first));
            m_edit->SetRectangularSelectionCaret(m_edit->PositionFromLine(first + 1) + 2);
            Run(wxID_COPY);
            const int at = m_edit->PositionFromLine(first + c.line) + c.column;
            EXPECT_EQ(c.column, m_edit->GetColumn(at));
            m_edit->SetRectangularSelectionAnchor(at);
            m_edit->SetRectangularSelectionCaret(at);
            return text;
        };
        // What the paste adds, seen without a limit first.
        prepare(50);
        Run(wxID_PASTE);
        const size_t grows = static_cast<size_t>(m_edit->GetTextLength()) - 50;
        ASSERT_GT(grows, 4u) << "no rectangle was pasted: " << Text();
        std::string clip;
        ASSERT_TRUE(ReadClipboardText(false, clip));
        size_t lines = 1;
        for (char ch : clip)
            lines += ch == '\n';
        const size_t reserved = clip.size() + lines * static_cast<size_t>(c.column);

        const ScopedDocumentLimit limit(kLimit);
        for (size_t length = kLimit - reserved - 2; length <= kLimit; ++length) {
            SCOPED_TRACE(testing::Message() << "room for " << kLimit - length << " bytes, " << grows << " needed");
            const std::string before = prepare(length);
            wxTEST_DIALOG(Run(wxID_PASTE), ExpectMessage(RefusalMessage(), "Paste", wxID_OK).Optional());
            const bool refused = Text() == before;
            EXPECT_LE(static_cast<unsigned long long>(m_edit->GetTextLength()), kLimit);
            if (!refused) {
                EXPECT_EQ(length + grows, static_cast<size_t>(m_edit->GetTextLength()));
            }
            if (length + grows > kLimit) {
                EXPECT_TRUE(refused) << "grew past the limit: " << Text();
            }
            if (length + grows <= kLimit) {
                EXPECT_FALSE(refused) << "refused with room for all it adds";
            }
        }
    }
}

// A file of exactly the limit opens; one byte more is refused with the
// reason, before any text is read.
TEST_F(DocLimitTest, AFileOverTheLimitIsRefused)
{
    const ScopedDocumentLimit limit(kLimit);
    TempDir dir;
    for (const bool over : {false, true}) {
        SCOPED_TRACE(over ? "one byte over" : "exactly at the limit");
        const fs::path file = dir / (over ? "over.ngc" : "at.ngc");
        const std::string bytes = std::string(kLimit - 4 + (over ? 1 : 0), 'x') + "\nM30";
        WriteBytes(file, bytes);
        LogCapture log;
        m_edit->LoadFile(wxString::FromUTF8(file.string()));
        if (over) {
            EXPECT_EQ("", Text());
            EXPECT_TRUE(log.Contains("can't open file '" + file.string() + "' (too large to edit)")) << log.Text();
        } else {
            EXPECT_EQ(bytes, Text());
            EXPECT_EQ("", log.Text());
        }
    }
}

namespace {

// The most address space the process has had, in bytes.
unsigned long long PeakAddressSpace()
{
    std::ifstream status("/proc/self/status");
    std::string word;
    while (status >> word) {
        if (word == "VmPeak:") {
            unsigned long long kb = 0;
            status >> kb;
            return kb * 1024;
        }
    }
    return 0;
}

}  // namespace

// At the real limit: a file one byte over it (sparse, so it costs no disk)
// is refused without the gigabytes of its document being asked for first.
TEST_F(DocLimitTest, AFileOverTheRealLimitTakesNoMemory)
{
    TempDir dir;
    const fs::path file = dir / "huge.ngc";
    {
        std::ofstream out(file);
    }
    ASSERT_EQ(0, truncate(file.c_str(), static_cast<off_t>(kDocumentLimit + 1)));
    std::ifstream statm("/proc/self/statm");
    unsigned long long pages = 0;
    statm >> pages;
    const unsigned long long before = pages * static_cast<unsigned long long>(sysconf(_SC_PAGESIZE));
    LogCapture log;
    m_edit->LoadFile(wxString::FromUTF8(file.string()));
    EXPECT_EQ(0, m_edit->GetTextLength());
    EXPECT_TRUE(log.Contains("(too large to edit)")) << log.Text();
    EXPECT_LT(PeakAddressSpace(), before + (1ull << 30)) << "the document's memory was asked for";
}
