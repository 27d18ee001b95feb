// Document files through the editor and the File commands of the main
// window: exact bytes, the state rules, the dialogs and the configuration.
#include "gui_support.h"
#include "save_support.h"

#include "editor/edit.h"

#include <wx/fileconf.h>
#include <wx/sstream.h>

#include <sys/resource.h>

namespace {

// Drives the main window's editor and File commands against real files in a temporary program
// directory, then compares bytes on disk, editor state, window title and stored configuration. The
// document tests call the editor's own load and save, while the command tests send menu ids to the
// window, so that title and configuration take part. Dialogs are answered by script: a file
// chooser takes answers queued beforehand, and message boxes are matched by expectations wrapped
// around the command. An answer therefore has to be queued before the command that uses it, and a
// window that may be destroyed is looked up by its id afterwards.
wxString Wx(const fs::path& p)
{
    return wxString::FromUTF8(p.string());
}

// The entries of a configuration file at its root, as the program reads them.
std::map<std::string, std::string> ConfigEntries(const fs::path& file)
{
    // Keys and values are returned as UTF-8, so tests can compare them directly with the
    // std::string form of a path.
    std::map<std::string, std::string> entries;
    wxFileConfig config(wxString(), wxString(), Wx(file), wxString(), wxCONFIG_USE_LOCAL_FILE);
    // Without this, wxFileConfig would replace environment references such as $HOME in a value
    // when reading it, and the map would no longer show what the file holds.
    config.SetExpandEnvVars(false);
    wxString key;
    long cookie = 0;
    // The enumeration covers the entries of the current group, here the root, and does not descend
    // into subgroups. The cookie holds its position between calls and must be passed on unchanged.
    for (bool more = config.GetFirstEntry(key, cookie); more; more = config.GetNextEntry(key, cookie))
        entries[key.utf8_string()] = config.Read(key, wxString()).utf8_string();
    return entries;
}

}  // namespace

// ---------------------------------------------------------------- exact bytes

using DocumentFileTest = FrameFixture;

TEST_F(DocumentFileTest, LoadAndSaveKeepEveryByte)
{
    std::string fewMegabytes;
    // The shift binds tighter than the comparison, so the loop runs until the text reaches 3 *
    // 1048576 = 3145728 bytes. It ends on a complete line, so the result may be a little longer
    // than that.
    for (int i = 0; fewMegabytes.size() < 3u << 20; ++i)
        fewMegabytes += "N" + std::to_string(i) + " G01 X" + std::to_string(i % 97) + ".5 (pass)\r\n";

    // The bytes are a std::string because some cases contain NUL. The first gives its length
    // explicitly, since construction from a bare literal would stop after "G01"; the 13 covers the
    // 12 characters written and the literal's own terminator, so that document also ends in a NUL.
    const struct
    {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"NUL bytes", std::string("G01\0X1\n\0\0M30", 13)},
        {"Latin-1 degree sign", "(45\xB0 chamfer)\nG01 X1\n"},
        {"0xFF 0xFE", "\xFF\xFE G01\n"},
        {"UTF-8 byte-order mark", "\xEF\xBB\xBFN10 G00 X0\n"},
        {"mixed line ends, no final one", "G01\r\nG02\nG03\rM30"},
        {"empty file", ""},
        {"a few megabytes", fewMegabytes},
    };
    Edit* edit = m_frame->m_edit;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path source = m_appDir / "source.ngc";
        const fs::path target = m_appDir / "target.ngc";
        WriteBytes(source, c.bytes);
        ASSERT_TRUE(edit->LoadFile(Wx(source)));
        // The editor's length counts bytes, not characters, so this holds for the invalid UTF-8
        // cases too and shows that nothing was converted or cut at a NUL.
        EXPECT_EQ(c.bytes.size(), static_cast<size_t>(edit->GetTextLength()));
        // Compared inside EXPECT_TRUE because EXPECT_EQ would print both operands on failure,
        // which for the largest case means megabytes of output.
        EXPECT_TRUE(DocText(edit) == c.bytes);
        // The document is unmodified here, yet naming a target still writes it. Only the call
        // without a name skips a clean document, as StateRules checks.
        ASSERT_TRUE(edit->SaveFile(Wx(target)));
        EXPECT_TRUE(ReadBytes(target) == c.bytes) << "saved bytes differ";
    }
}

TEST_F(DocumentFileTest, StateRules)
{
    Edit* edit = m_frame->m_edit;
    ScopedFileChooser chooser;

    // A missing file gives an empty, clean document under that name.
    edit->SetText("old text");
    const fs::path missing = m_appDir / "missing.ngc";
    EXPECT_TRUE(edit->LoadFile(Wx(missing)));
    EXPECT_EQ(0, edit->GetTextLength());
    EXPECT_FALSE(edit->Modified());
    EXPECT_EQ(Wx(missing), edit->m_filePath);
    // Undo must not bring back "old text", which belonged to the document before the load.
    EXPECT_FALSE(edit->CanUndo());

    // Saving a clean document writes nothing and asks nothing.
    EXPECT_TRUE(edit->SaveFile());
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_TRUE(chooser.requests.empty());

    // Read-only mode stops editing, not saving: the changes are still unsaved.
    edit->AddText("G01");
    EXPECT_TRUE(edit->Modified());
    edit->SetReadOnly(true);
    EXPECT_TRUE(edit->Modified());
    edit->SetReadOnly(false);

    // The history never reaches back past a load, even a read-only one.
    WriteBytes(m_appDir / "a.ngc", "G01 X1\n");
    // Scintilla ignores text changes while read-only, so the load has to lift the mode itself
    // before it can replace the text. The unsaved "G01" is still there at this point, and LoadFile
    // drops it without asking; the question belongs to the window's commands.
    edit->SetReadOnly(true);
    EXPECT_TRUE(edit->LoadFile(Wx(m_appDir / "a.ngc")));
    EXPECT_EQ("G01 X1\n", DocText(edit)) << "a load replaces the text in read-only mode too";
    EXPECT_FALSE(edit->CanUndo());
    EXPECT_FALSE(edit->GetReadOnly()) << "the load's language application resets the mode";
}

TEST_F(DocumentFileTest, UnnamedSaveAsksForAFileAndCancelChangesNothing)
{
    Edit* edit = m_frame->m_edit;
    ScopedFileChooser chooser;
    edit->AddText("G01");
    // No answer is queued, so the chooser records the request and reports a cancel, which makes
    // the save return false.
    EXPECT_FALSE(edit->SaveFile());
    ASSERT_EQ(1u, chooser.requests.size());
    EXPECT_EQ("Save file", chooser.requests[0].message);
    EXPECT_TRUE(edit->Modified());
    EXPECT_TRUE(edit->m_filePath.empty());

    // The same document is saved again, this time with an answer: the name, the bytes on disk and
    // the clean state must all change together.
    chooser.Pick(m_appDir / "new.ngc");
    EXPECT_TRUE(edit->SaveFile());
    EXPECT_EQ("G01", ReadBytes(m_appDir / "new.ngc"));
    EXPECT_EQ(Wx(m_appDir / "new.ngc"), edit->m_filePath);
    EXPECT_FALSE(edit->Modified());
}

TEST_F(DocumentFileTest, AFailedSaveLeavesTheOldFileAndTheDocumentModified)
{
    Edit* edit = m_frame->m_edit;
    const fs::path file = m_appDir / "part.ngc";
    const std::string old = "G01 X1\n";
    WriteBytes(file, old);
    ASSERT_TRUE(edit->LoadFile(Wx(file)));
    // The text becomes 7 + 65536 = 65543 bytes, well above the 16384 allowed below, so writing
    // fails partway instead of at opening the file.
    edit->AppendText(std::string(64 * 1024, 'X'));
    ASSERT_TRUE(edit->Modified());

    LogCapture log;
    {
        // The limit lasts only for this block. It has to be gone before the checks and later
        // steps, which may need to write files themselves.
        FileSizeLimit limit(16 * 1024);
        wxCommandEvent save(wxEVT_MENU, wxID_SAVE);
        m_frame->OnFileSave(save);
    }
    EXPECT_EQ(old, ReadBytes(file));
    EXPECT_TRUE(edit->Modified());
    // The directory must hold exactly one entry, the old part.ngc. That also shows that neither
    // the editor's load nor the failed save created a configuration file.
    EXPECT_EQ(1, std::distance(fs::directory_iterator(m_appDir.path()), fs::directory_iterator()))
        << "no temporary file may be left behind";
    EXPECT_TRUE(log.Contains("can't save file '" + file.string() + "' (File too large)")) << log.Text();

    const fs::path nowhere = m_appDir / "no-such-dir" / "part.ngc";
    EXPECT_FALSE(edit->SaveFile(Wx(nowhere)));
    EXPECT_TRUE(edit->Modified());
    EXPECT_FALSE(fs::exists(m_appDir / "no-such-dir"));
    EXPECT_TRUE(log.Contains("can't save file '" + nowhere.string() + "' (No such file or directory)"))
        << log.Text();

    // A name chosen for an unnamed document becomes its name only once the
    // file is written.
    ScopedFileChooser chooser;
    // Clearing the name while the text is still modified turns it into an unnamed document, so the
    // next save has to go through the chooser.
    edit->m_filePath.clear();
    chooser.Pick(nowhere);
    EXPECT_FALSE(edit->SaveFile());
    EXPECT_TRUE(edit->m_filePath.empty());
    EXPECT_TRUE(edit->Modified());
}

// ---------------------------------------------------------------- commands

class FileCommandTest : public FrameFixture
{
protected:
    // Loads straight into the editor, bypassing File > Open. The window title and the
    // configuration are left alone, so tests that check those must open the file with the command
    // instead.
    void Load(const fs::path& file, const std::string& bytes)
    {
        WriteBytes(file, bytes);
        // A failed assertion returns from this helper only; the calling test carries on.
        ASSERT_TRUE(m_frame->m_edit->LoadFile(Wx(file)));
    }
    Edit* edit() { return m_frame->m_edit; }

    // Lives as long as the test, so its recorded requests add up over all commands in it, and
    // counts checked later include earlier dialogs.
    ScopedFileChooser m_chooser;
};

TEST_F(FileCommandTest, OpenLoadsRemembersAndRetitles)
{
    // Written after the fixture has started its window, so the entry survives only if Open updates
    // the file as it is on disk and does not replace it.
    WriteBytes(ConfigFile(), "ip_address=127.0.0.5\n");
    const fs::path file = m_appDir / "part.ngc";
    WriteBytes(file, "N10 G00 X0\n");
    m_chooser.Pick(file);
    Command(wxID_OPEN);

    ASSERT_EQ(1u, m_chooser.requests.size());
    EXPECT_EQ("Open a GCode file", m_chooser.requests[0].message);
    EXPECT_EQ("GCode Files(*.ngc)|*.ngc|All files(*.*)|*.*", m_chooser.requests[0].wildcard);
    EXPECT_EQ("N10 G00 X0\n", DocText(edit()));
    EXPECT_EQ(Wx(file) + " - R850", m_frame->GetTitle());
    EXPECT_FALSE(edit()->Modified());

    const auto entries = ConfigEntries(ConfigFile());
    EXPECT_EQ("part.ngc", entries.at("filename"));
    EXPECT_EQ(m_appDir.path().string(), entries.at("dir"));
    EXPECT_EQ(file.string(), entries.at("path"));
    EXPECT_EQ("127.0.0.5", entries.at("ip_address")) << "other entries are kept";

    // The next start reopens the remembered file.
    StartFrame();
    EXPECT_EQ("N10 G00 X0\n", DocText(m_frame->m_edit));
    // A file opened at start is titled with "VELDO", whereas the same file opened by the command
    // above was titled with "R850".
    EXPECT_EQ(Wx(file) + " - VELDO", m_frame->GetTitle());
}

TEST_F(FileCommandTest, OpenCancelledChangesNothing)
{
    Load(m_appDir / "a.ngc", "G01\n");
    m_chooser.Cancel();
    Command(wxID_OPEN);
    EXPECT_EQ("G01\n", DocText(edit()));
    // The title names no file although a.ngc is loaded, because Load does not go through the
    // window.
    EXPECT_EQ("VELDO", m_frame->GetTitle());
    EXPECT_FALSE(fs::exists(ConfigFile()));
}

TEST_F(FileCommandTest, OpenOverUnsavedTextAsksFirst)
{
    const fs::path a = m_appDir / "a.ngc";
    const fs::path b = m_appDir / "b.ngc";
    WriteBytes(b, "M30\n");

    // Yes: the changes are saved, then the other file opens.
    Load(a, "G01\n");
    edit()->AppendText("G02\n");
    m_chooser.Pick(b);
    // wxTEST_DIALOG runs the command and fails the test if an expected dialog does not appear or
    // another one does, so it checks the number and order of questions as well as their texts.
    wxTEST_DIALOG(Command(wxID_OPEN),
                  ExpectMessage("Text is not saved, save before closing?", "Close", wxID_YES));
    EXPECT_EQ("G01\nG02\n", ReadBytes(a));
    EXPECT_EQ("M30\n", DocText(edit()));

    // No: the changes are dropped and the other file opens.
    Load(a, "G01\n");
    edit()->AppendText("G03\n");
    m_chooser.Pick(b);
    wxTEST_DIALOG(Command(wxID_OPEN),
                  ExpectMessage("Text is not saved, save before closing?", "Close", wxID_NO));
    EXPECT_EQ("G01\n", ReadBytes(a));
    EXPECT_EQ("M30\n", DocText(edit()));

    // Yes, but the save fails: nothing changes.
    edit()->SetText("unsaved");
    edit()->m_filePath.clear();
    // The answers are queued in the order the dialogs come: the file to open first, then the
    // cancelled save that follows the answer Yes.
    m_chooser.Pick(b);
    m_chooser.Cancel();  // the "Save file" dialog of the unnamed document
    wxTEST_DIALOG(Command(wxID_OPEN),
                  ExpectMessage("Text is not saved, save before closing?", "Close", wxID_YES),
                  ExpectMessage("Text could not be saved!", "Close abort", wxID_OK));
    EXPECT_EQ("unsaved", DocText(edit()));
    EXPECT_TRUE(edit()->Modified());
    EXPECT_TRUE(edit()->m_filePath.empty());
}

TEST_F(FileCommandTest, Save)
{
    // Nothing to save.
    wxTEST_DIALOG(Command(wxID_SAVE), ExpectMessage("There is nothing to save!", "Save file", wxID_OK));

    // Changes made before read-only mode was switched on are saved.
    const fs::path a = m_appDir / "a.ngc";
    Load(a, "G01\n");
    edit()->AppendText("G02\n");
    // The edit has to come before this, as AppendText has no effect in read-only mode.
    edit()->SetReadOnly(true);
    Command(wxID_SAVE);
    EXPECT_EQ("G01\nG02\n", ReadBytes(a));
    EXPECT_FALSE(edit()->Modified());
    edit()->SetReadOnly(false);

    // A named document is written to its file.
    edit()->AppendText("G03\n");
    Command(wxID_SAVE);
    EXPECT_EQ("G01\nG02\nG03\n", ReadBytes(a));
    EXPECT_FALSE(edit()->Modified());

    // An unnamed one asks for a file; cancelling shows nothing more.
    edit()->m_filePath.clear();
    edit()->AppendText("M30\n");
    m_chooser.Cancel();
    Command(wxID_SAVE);
    // One request in the whole test: the saves of the named document above did not ask.
    EXPECT_EQ(1u, m_chooser.requests.size());
    EXPECT_TRUE(edit()->Modified());
}

TEST_F(FileCommandTest, SaveAsWritesEvenACleanDocumentAndBecomesTheFile)
{
    const fs::path a = m_appDir / "a.ngc";
    const fs::path copy = m_appDir / "copy.ngc";
    Load(a, "G01\n");
    m_chooser.Pick(copy);
    Command(wxID_SAVEAS);
    ASSERT_EQ(1u, m_chooser.requests.size());
    EXPECT_EQ("Save a file", m_chooser.requests[0].message);
    EXPECT_EQ("G01\n", ReadBytes(copy));
    EXPECT_EQ(Wx(copy) + " - R850", m_frame->GetTitle());
    EXPECT_EQ(copy.string(), ConfigEntries(ConfigFile()).at("path"));

    // The next Save goes to the new file, not the one saved away from.
    edit()->AppendText("G02\n");
    Command(wxID_SAVE);
    EXPECT_EQ("G01\nG02\n", ReadBytes(copy));
    EXPECT_EQ("G01\n", ReadBytes(a));
}

TEST_F(FileCommandTest, SaveAsThatFailsChangesNothing)
{
    const fs::path a = m_appDir / "a.ngc";
    WriteBytes(a, "G01\n");
    m_chooser.Pick(a);
    // Opened through the command, not Load, so that title and configuration already name a.ngc and
    // a wrong change to either would be visible.
    Command(wxID_OPEN);
    edit()->AppendText("G02\n");
    // Taken as raw bytes after the Open, so that the later comparison catches any rewriting, not
    // just a changed path entry.
    const std::string config = ReadBytes(ConfigFile());

    LogCapture log;
    const fs::path nowhere = m_appDir / "no-such-dir" / "copy.ngc";
    m_chooser.Pick(nowhere);
    Command(wxID_SAVEAS);
    EXPECT_TRUE(log.Contains("can't save file '" + nowhere.string() + "' (No such file or directory)"))
        << log.Text();
    EXPECT_EQ(Wx(a) + " - R850", m_frame->GetTitle());
    EXPECT_EQ(config, ReadBytes(ConfigFile()));
    EXPECT_EQ(Wx(a), edit()->m_filePath);
    EXPECT_TRUE(edit()->Modified());

    // The next Save still goes to the document's own file.
    Command(wxID_SAVE);
    EXPECT_EQ("G01\nG02\n", ReadBytes(a));
}

// Cancel, Esc and the question's close button, on each way the question
// comes: nothing at all changes, and the window stays.
TEST_F(FileCommandTest, CancellingTheQuestionChangesNothing)
{
    const fs::path a = m_appDir / "a.ngc";
    const fs::path b = m_appDir / "b.ngc";
    WriteBytes(b, "M30\n");

    const struct
    {
        const char* name;
        std::function<void()> ask;
    } ways[] = {
        {"File > Close", [&] { Command(wxID_CLOSE); }},
        {"File > Open", [&] {
             // Queued inside the function because it runs twice, once for each read-only setting,
             // and each run uses up one answer.
             m_chooser.Pick(b);
             Command(wxID_OPEN);
         }},
        {"File > Quit", [&] { Command(wxID_EXIT); }},
        {"the window's close box", [&] { EXPECT_FALSE(m_frame->Close(false)); }},
    };
    for (const auto& way : ways) {
        for (const bool readOnly : {false, true}) {
            SCOPED_TRACE(std::string(way.name) + (readOnly ? ", read-only" : ""));
            // Each of the 4 * 2 = 8 rounds starts from the same file, title and configuration,
            // whatever the previous round did.
            WriteBytes(a, "G01\n");
            m_chooser.Pick(a);
            Command(wxID_OPEN);
            edit()->AppendText("G02\n");
            edit()->SetReadOnly(readOnly);
            const std::string config = ReadBytes(ConfigFile());
            // Taken while the window surely exists. If it were destroyed, m_frame would dangle,
            // whereas looking up an id is still valid and gives null.
            const wxWindowID id = m_frame->GetId();

            wxTEST_DIALOG(way.ask(), ExpectQuestion(wxID_CANCEL));
            // wxWidgets defers the destruction of a top-level window, so a wrongly accepted close
            // would only show once pending events have run.
            PumpPending();

            // Fatal on purpose: the checks below reach through m_frame and the editor, which must
            // not be touched if the window is gone.
            ASSERT_EQ(m_frame, wxWindow::FindWindowById(id)) << "the window must stay";
            EXPECT_EQ("G01\nG02\n", DocText(edit()));
            EXPECT_TRUE(edit()->Modified());
            EXPECT_EQ(Wx(a), edit()->m_filePath);
            EXPECT_EQ(Wx(a) + " - R850", m_frame->GetTitle());
            EXPECT_EQ(config, ReadBytes(ConfigFile()));
            EXPECT_EQ("G01\n", ReadBytes(a));
            EXPECT_EQ(readOnly, edit()->GetReadOnly());
            edit()->SetReadOnly(false);
            // Marks the text as saved without writing it. Otherwise the next round's Open would
            // find unsaved changes and raise a question that no expectation covers.
            edit()->SetSavePoint();
        }
    }
}

// Read-only mode does not hide unsaved changes from the question; Yes saves
// them.
TEST_F(FileCommandTest, ReadOnlyChangesAreAskedForAndSaved)
{
    const fs::path a = m_appDir / "a.ngc";
    const fs::path b = m_appDir / "b.ngc";
    WriteBytes(b, "M30\n");
    auto editReadOnly = [&]() {
        Load(a, "G01\n");
        edit()->AppendText("G02\n");
        edit()->SetReadOnly(true);
    };

    editReadOnly();
    wxTEST_DIALOG(Command(wxID_CLOSE), ExpectQuestion(wxID_YES));
    EXPECT_EQ("G01\nG02\n", ReadBytes(a));
    // The text is emptied although read-only mode was on when the command came.
    EXPECT_EQ(0, edit()->GetTextLength());

    editReadOnly();
    m_chooser.Pick(b);
    wxTEST_DIALOG(Command(wxID_OPEN), ExpectQuestion(wxID_YES));
    EXPECT_EQ("G01\nG02\n", ReadBytes(a));
    EXPECT_EQ("M30\n", DocText(edit()));

    editReadOnly();
    const wxWindowID id = m_frame->GetId();
    wxTEST_DIALOG(Command(wxID_EXIT), ExpectQuestion(wxID_YES));
    PumpPending();
    EXPECT_EQ("G01\nG02\n", ReadBytes(a));
    EXPECT_EQ(nullptr, wxWindow::FindWindowById(id)) << "saved, so Quit quits";
    // The window no longer exists, so the fixture must not be left with a pointer to it.
    m_frame = nullptr;
}

TEST_F(FileCommandTest, Close)
{
    const fs::path a = m_appDir / "a.ngc";

    // Clean: emptied and unnamed without a question.
    Load(a, "G01\n");
    Command(wxID_CLOSE);
    EXPECT_EQ(0, edit()->GetTextLength());
    EXPECT_TRUE(edit()->m_filePath.empty());

    // No: the changes are dropped.
    Load(a, "G01\n");
    edit()->AppendText("G02\n");
    wxTEST_DIALOG(Command(wxID_CLOSE),
                  ExpectMessage("Text is not saved, save before closing?", "Close", wxID_NO));
    EXPECT_EQ(0, edit()->GetTextLength());
    EXPECT_FALSE(edit()->Modified());
    EXPECT_EQ("G01\n", ReadBytes(a));

    // Yes with the file dialog cancelled: the text stays.
    edit()->AddText("unsaved");
    m_chooser.Cancel();
    wxTEST_DIALOG(Command(wxID_CLOSE),
                  ExpectMessage("Text is not saved, save before closing?", "Close", wxID_YES),
                  ExpectMessage("Text could not be saved!", "Close abort", wxID_OK));
    EXPECT_EQ("unsaved", DocText(edit()));
    EXPECT_TRUE(edit()->Modified());

    // Read-only mode never leaves stale text behind.
    Load(a, "G01\n");
    edit()->SetReadOnly(true);
    Command(wxID_CLOSE);
    EXPECT_EQ(0, edit()->GetTextLength());
    // Closing empties the text but keeps the mode, unlike a load, which switches it off.
    EXPECT_TRUE(edit()->GetReadOnly());
}

TEST_F(FileCommandTest, ClosingTheWindowWithTextThatCannotBeSavedKeepsIt)
{
    const fs::path a = m_appDir / "a.ngc";
    Load(a, "G01\n");
    // With the 4 bytes loaded this makes 65540, more than the 16384 permitted below, so the save
    // that follows Yes has to fail.
    edit()->AppendText(std::string(64 * 1024, 'X'));
    const wxWindowID id = m_frame->GetId();
    {
        FileSizeLimit limit(16 * 1024);
        // Close(false) lets the handler veto, and its false result reports that veto. Both dialogs
        // must appear: the question, then the notice that saving failed.
        wxTEST_DIALOG(EXPECT_FALSE(m_frame->Close(false)),
                      ExpectMessage("Text is not saved, save before closing?", "Close", wxID_YES),
                      ExpectMessage("Text could not be saved!", "Close abort", wxID_OK));
    }
    PumpPending();
    ASSERT_EQ(m_frame, wxWindow::FindWindowById(id)) << "the window must stay";
    EXPECT_EQ("G01\n", ReadBytes(a));
    EXPECT_TRUE(edit()->Modified());

    // Answering No lets it go.
    wxTEST_DIALOG(EXPECT_TRUE(m_frame->Close(false)),
                  ExpectMessage("Text is not saved, save before closing?", "Close", wxID_NO));
    // A true result from Close only means that the close was accepted. The window disappears later
    // in the event loop, so the test waits for its id to vanish before dropping the pointer.
    EXPECT_TRUE(PumpUntil([&] { return wxWindow::FindWindowById(id) == nullptr; }));
    m_frame = nullptr;
}
