// The recovery journal through the main window: what a save, Close answered
// No and a clean end leave in the state folder, and the start-up question
// after a window that went with unsaved text (as a killed one does).
#include "gui_support.h"
#include "save_support.h"

#include "editor/edit.h"
#include "editor/journal.h"
#include "common/ids.h"

#include <wx/datetime.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

class JournalLifeTest : public FrameFixture
{
protected:
    Edit* edit() { return m_frame->m_edit; }
    static fs::path Folder() { return fs::path(std::getenv("XDG_STATE_HOME")) / "veldo"; }
    static std::vector<fs::path> Journals()
    {
        std::vector<fs::path> found;
        std::error_code ignored;
        for (const auto& e : fs::directory_iterator(Folder(), ignored))
            if (e.path().extension() == ".journal")
                found.push_back(e.path());
        return found;
    }
    static JournalContents Read(const fs::path& p)
    {
        const std::string bytes = ReadBytes(p);
        return ParseJournal(bytes.data(), bytes.size());
    }
    // The window goes without the Close question, its text unsaved: what a
    // kill leaves, less the kill.
    void GoWithUnsavedText()
    {
        ASSERT_TRUE(edit()->Modified());
        // Not DestroyFrame, which marks the text saved first.
        delete m_frame;
        m_frame = nullptr;
        PumpPending();
        ASSERT_EQ(1u, Journals().size());
    }
    static wxString Question(const fs::path& file, const JournalContents& c)
    {
        const wxDateTime when(static_cast<wxLongLong>(c.changes.back().time));
        return wxString::Format("VELDO was ended while \"%s\" had unsaved changes.\n\n"
                                "%zu changes, the last made %s, can be recovered.\n\n"
                                "Recover them? No deletes them: those changes are then lost.",
                                file.string(), c.changes.size(), when.FormatDate() + " " + when.FormatTime());
    }
};

}  // namespace

TEST_F(JournalLifeTest, KeptOnlyWhileThereAreUnsavedChanges)
{
    const fs::path file = m_appDir / "part.ngc";
    WriteBytes(file, "G01 X1\n");
    StartFrame({wxString::FromUTF8(file.string())});
    EXPECT_TRUE(Journals().empty()) << "a journal before the first change";

    edit()->GotoPos(0);
    edit()->AddText("N10 ");
    ASSERT_TRUE(edit()->SyncJournal());
    ASSERT_EQ(1u, Journals().size());
    JournalContents c = Read(Journals()[0]);
    EXPECT_EQ(file.string(), c.header.name);
    EXPECT_EQ(std::string("G01 X1\n"), c.header.text);
    ASSERT_EQ(1u, c.changes.size());
    EXPECT_EQ("N10 ", c.changes[0].bytes);

    // Saved: the journal starts afresh on the saved text.
    Command(wxID_SAVE);
    ASSERT_EQ("N10 G01 X1\n", ReadBytes(file));
    ASSERT_TRUE(edit()->SyncJournal());
    c = Read(Journals().at(0));
    EXPECT_TRUE(c.changes.empty());
    EXPECT_EQ(std::string("N10 G01 X1\n"), c.header.text);

    // Close, answered No: the dropped text is not kept anywhere.
    edit()->AddText("M30\n");
    wxTEST_DIALOG(Command(wxID_CLOSE),
                  ExpectMessage("Text is not saved, save before closing?", "Close", wxID_NO));
    EXPECT_TRUE(Journals().empty());

    // A clean end with everything saved leaves nothing.
    edit()->AddText("G00\n");
    EXPECT_EQ(1u, Journals().size());
    edit()->SetSavePoint();
    DestroyFrame();
    EXPECT_TRUE(Journals().empty());
}

TEST_F(JournalLifeTest, TheNextStartOffersTheChanges)
{
    const fs::path file = m_appDir / "part.ngc";
    WriteBytes(file, "G01 X1\nG01 X2\n");
    StartFrame({wxString::FromUTF8(file.string())});
    edit()->GotoPos(edit()->GetTextLength());
    edit()->AddText("M30\n");
    edit()->SetSelection(0, 3);
    edit()->ReplaceSelection("G00");
    GoWithUnsavedText();

    // Yes: the changes are on the file's text, unsaved; the file is as it was.
    const JournalContents c = Read(Journals()[0]);
    wxTEST_DIALOG(StartFrame({wxString::FromUTF8(file.string())}),
                  ExpectMessage(Question(file, c), "Recover unsaved changes", wxID_YES));
    EXPECT_EQ("G00 X1\nG01 X2\nM30\n", DocText(edit()));
    EXPECT_TRUE(edit()->Modified());
    EXPECT_EQ("G01 X1\nG01 X2\n", ReadBytes(file));
    ASSERT_EQ(1u, Journals().size()) << "the old journal went, the new one holds the recovered text";
    EXPECT_EQ(Journals()[0].string(), edit()->JournalPath());

    // No: the journal goes, the file opens as it is.
    GoWithUnsavedText();
    const JournalContents again = Read(Journals()[0]);
    wxTEST_DIALOG(StartFrame({wxString::FromUTF8(file.string())}),
                  ExpectMessage(Question(file, again), "Recover unsaved changes", wxID_NO));
    EXPECT_EQ("G01 X1\nG01 X2\n", DocText(edit()));
    EXPECT_FALSE(edit()->Modified());
    EXPECT_TRUE(Journals().empty());
}

TEST_F(JournalLifeTest, NeverPutOnAFileChangedSince)
{
    const fs::path file = m_appDir / "part.ngc";
    WriteBytes(file, "G01 X1\n");
    StartFrame({wxString::FromUTF8(file.string())});
    edit()->GotoPos(0);
    edit()->AddText("N5 ");
    GoWithUnsavedText();
    WriteBytes(file, "G01 X9\n(colleague)\n");

    const JournalContents c = Read(Journals()[0]);
    const wxString changed = "\"" + wxString::FromUTF8(file.string()) +
                             "\" changed or went since the changes were made, so they can't be put on it. "
                             "The recovered text is opened as a new document; use Save as to keep it.";
    wxTEST_DIALOG(StartFrame({wxString::FromUTF8(file.string())}),
                  ExpectMessage(Question(file, c), "Recover unsaved changes", wxID_YES),
                  ExpectMessage(changed, "Recover unsaved changes", wxID_OK));
    EXPECT_EQ("N5 G01 X1\n", DocText(edit()));
    EXPECT_TRUE(edit()->m_filePath.empty()) << "the recovered text is a document of its own";
    EXPECT_EQ("G01 X9\n(colleague)\n", ReadBytes(file));
}

// With the Windows code page the document no longer holds the file's bytes
// as they are, which the journal's changes apply to: recording stops, and
// the user hears so once rather than finding out after a crash.
TEST_F(JournalLifeTest, TheCodePageStopsRecoveryAndSaysSo)
{
    const fs::path file = m_appDir / "part.ngc";
    WriteBytes(file, "G01 X1\n");
    StartFrame({wxString::FromUTF8(file.string())});
    edit()->GotoPos(0);
    edit()->AddText("N10 ");
    ASSERT_TRUE(edit()->SyncJournal());
    LogCapture log;
    Command(ID_CHARSETANSI);
    Command(ID_CHARSETMAC);
    ASSERT_EQ(1u, log.messages.size()) << log.Text();
    EXPECT_EQ(0u, log.messages[0].rfind("Recovery is off for this document", 0)) << log.Text();
    EXPECT_TRUE(log.Contains("Windows code page")) << log.Text();
}

// A save in place cut short leaves the file part new, part old, and the copy
// of its old bytes beside it: the next start offers the copy before it reads
// the file. Yes puts the old bytes back; No leaves the file and deletes the
// copy. Either way no copy is left behind.
TEST_F(JournalLifeTest, ASaveThatDidNotFinishIsOffered)
{
    for (const bool putBack : {true, false}) {
        SCOPED_TRACE(putBack ? "Yes" : "No");
        const fs::path file = m_appDir / "part.ngc";
        const fs::path copy = m_appDir / ".part.ngc.old-AbCdEf";
        const std::string old = "G01 X1\nG01 X2\nG01 X3\n";
        const std::string half = "NNNNNNNNNNX2\nG01 X3\n";
        WriteBytes(file, half);
        WriteBytes(copy, old);
        const wxString question = wxString::Format(
            "The save of \"%s\" did not finish: VELDO was ended while it wrote the file, which may now hold part "
            "old, part new text. Its old text is kept in '%s'.\n\nPut the old text back? No leaves the file as it "
            "is and deletes the copy.",
            file.string(), copy.string());
        wxTEST_DIALOG(StartFrame({wxString::FromUTF8(file.string())}),
                      ExpectMessage(question, "Save did not finish", putBack ? wxID_YES : wxID_NO));
        EXPECT_EQ(putBack ? old : half, ReadBytes(file));
        EXPECT_FALSE(fs::exists(copy));
        EXPECT_EQ(putBack ? old : half, DocText(edit()));
        DestroyFrame();
    }
}
