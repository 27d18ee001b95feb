// Files at the edges, through the main window: names that are no program
// (pipes, devices, sockets, folders), names that are not UTF-8, and a file
// that someone else changed since it was read, made meanwhile or rewrote
// within one tick of a coarse clock.
#include "gui_support.h"
#include "save_support.h"
#include "whole_second_disk.h"

#include "editor/docfile.h"
#include "editor/edit.h"
#include "editor/filechooser.h"
#include "editor/filenames.h"

#include <wx/filedlg.h>
#include <wx/strconv.h>

#include <gtk/gtk.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

namespace {

wxString Name(const fs::path& p)
{
    wxString name;
    EXPECT_TRUE(FileNameFromBytes(p.string(), name)) << p;
    return name;
}

// Turns a load that waits for ever on a pipe into a failure: unless the test
// is done by the deadline, it opens the pipe for writing once, which lets a
// reader waiting in open() go on.
class PipeWatchdog
{
public:
    explicit PipeWatchdog(const fs::path& pipe)
        : m_thread([this, pipe] {
              std::unique_lock<std::mutex> hold(m_lock);
              if (m_changed.wait_for(hold, std::chrono::seconds(60), [this] { return m_done; }))
                  return;
              m_fired = true;
              const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
              if (fd >= 0)
                  ::close(fd);
          })
    {
    }
    ~PipeWatchdog()
    {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_done = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    bool Fired() const { return m_fired; }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_done = false;
    std::atomic<bool> m_fired{false};
    std::thread m_thread;
};

class FileEdgeTest : public FrameFixture
{
protected:
    Edit* edit() { return m_frame->m_edit; }
    ScopedFileChooser m_chooser;
};

}  // namespace

TEST_F(FileEdgeTest, WhatIsNoProgramIsRefusedAtOnceWhereverItIsNamed)
{
    const fs::path pipe = m_appDir / "pipe.ngc";
    ASSERT_EQ(0, mkfifo(pipe.c_str(), 0644));
    const fs::path folder = m_appDir / "folder.ngc";
    fs::create_directory(folder);
    const fs::path socketFile = m_appDir / "socket.ngc";
    const int sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::strncpy(sa.sun_path, socketFile.c_str(), sizeof sa.sun_path - 1);
    ASSERT_EQ(0, bind(sock, reinterpret_cast<sockaddr*>(&sa), sizeof sa));
    // A device of its own (the one /dev/zero is), so that no other opener
    // of the system's node can be mistaken for the program.
    fs::path device = m_appDir / "device.ngc";
    if (mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 5)) != 0)
        device = "/dev/zero";

    const struct
    {
        const char* name;
        fs::path path;
        const char* reason;
    } kinds[] = {
        {"a named pipe", pipe, "a named pipe, not a file"},
        {"a device", device, "a device, not a file"},
        {"a socket", socketFile, "a socket, not a file"},
        {"a folder", folder, "a folder, not a file"},
    };
    const struct
    {
        const char* name;
        std::function<void(const fs::path&)> name_it;
    } ways[] = {
        {"the command line", [&](const fs::path& p) { StartFrame({Name(p)}); }},
        {"File > Open", [&](const fs::path& p) {
             StartFrame();
             m_chooser.Pick(p);
             Command(wxID_OPEN);
         }},
        {"the remembered program", [&](const fs::path& p) {
             WriteBytes(ConfigFile(), "path=" + p.string() + "\n");
             StartFrame();
         }},
    };
    for (const auto& kind : kinds) {
        for (const auto& way : ways) {
            SCOPED_TRACE(std::string(kind.name) + " from " + way.name);
            fs::remove(ConfigFile());
            DestroyFrame();
            LogCapture log;
            bool hung = false;
            bool opened = false;
            {
                OpenWatch watch(kind.path);
                PipeWatchdog watchdog(pipe);
                way.name_it(kind.path);
                hung = watchdog.Fired();
                opened = kind.path != "/dev/zero" && watch.Opened();
            }
            EXPECT_FALSE(hung) << "the window waited on the pipe";
            EXPECT_FALSE(opened) << "looked at, never opened";
            EXPECT_TRUE(log.Contains("can't open file '" + kind.path.string() + "' (" + kind.reason + ")"))
                << log.Text();
            EXPECT_EQ(0, edit()->GetTextLength());
            EXPECT_TRUE(edit()->m_filePath.empty()) << "a save must ask for a name";
            EXPECT_EQ("VELDO", m_frame->GetTitle()) << "the title names no file that did not open";
            if (std::string(way.name) == "File > Open") {
                EXPECT_EQ(std::string::npos, ReadBytes(ConfigFile()).find(kind.path.filename().string()))
                    << "remembered though it did not open";
                EXPECT_TRUE(m_frame->m_lastPath.empty());
            }
        }
    }
    close(sock);
}

TEST_F(FileEdgeTest, ANameThatIsNotUtf8OpensShowsAndSavesUnderItsOwnName)
{
    const fs::path dir = m_appDir.path();
    const fs::path part = dir / "Teil\xe4.ngc";  // Latin-1, as on a shop's file server
    const wxString shown = wxString::FromUTF8(dir.string() + "/Teil\xc3\xa4.ngc");
    WriteBytes(part, "G01\n");

    // From the command line, whose bytes the toolkit would drop.
    wxArrayString toolkitWords;
    toolkitWords.Add("veldo");
    if (wxConvLocal.cMB2WC(part.c_str()).data())
        toolkitWords.Add(wxString(wxConvLocal.cMB2WC(part.c_str())));
    const std::vector<CommandWord> words = WordsFromBytes({"veldo", part.string()}, toolkitWords);
    ASSERT_EQ(2u, words.size());
    ASSERT_TRUE(words[1].usable);
    StartFrame(std::vector<CommandWord>{words[1]});
    EXPECT_EQ("G01\n", DocText(edit()));
    EXPECT_EQ(shown + " - VELDO", m_frame->GetTitle());
    edit()->AppendText("G02\n");
    Command(wxID_SAVE);
    EXPECT_EQ("G01\nG02\n", ReadBytes(part));
    EXPECT_FALSE(edit()->Modified());

    // From File > Open, remembered for the next start.
    const fs::path other = dir / "Ma\xdf.ngc";
    WriteBytes(other, "M30\n");
    LogCapture log;
    m_chooser.Pick(other);
    Command(wxID_OPEN);
    EXPECT_EQ("M30\n", DocText(edit()));
    EXPECT_EQ(wxString::FromUTF8(dir.string() + "/Ma\xc3\x9f.ngc") + " - R850", m_frame->GetTitle());
    StartFrame();
    EXPECT_EQ("M30\n", DocText(edit())) << "the remembered name is the file's own";

    // Save as, and a failure that names the file readably.
    const fs::path copy = dir / "Kopie\xe4.ngc";
    m_chooser.Pick(copy);
    Command(wxID_SAVEAS);
    EXPECT_EQ("M30\n", ReadBytes(copy));
    m_chooser.Pick(dir / "gone" / "Teil\xe4.ngc");
    Command(wxID_SAVEAS);
    EXPECT_TRUE(log.Contains("can't save file '" + dir.string() + "/gone/Teil\xc3\xa4.ngc' (No such file"))
        << log.Text();

    size_t programs = 0;
    for (const auto& entry : fs::directory_iterator(dir))
        programs += entry.path().extension() == ".ngc";
    EXPECT_EQ(3u, programs) << "no file of another name was written";
}

TEST_F(FileEdgeTest, ANameThatCannotBeCarriedOpensNothingInItsPlace)
{
    // Where file names are UTF-8 every name is carried (the test above);
    // under a multi-byte encoding some byte strings are no name at all.
    const wxCSConv japanese("EUC-JP");
    wxString name;
    EXPECT_TRUE(FileNameFromBytes("Teil.ngc", name, japanese));
    EXPECT_FALSE(FileNameFromBytes("Teil\xff.ngc", name, japanese));

    // Such a word on the command line opens nothing, least of all the
    // remembered program, and says so.
    WriteBytes(m_appDir / "remembered.ngc", "G01\n");
    WriteBytes(ConfigFile(), "path=" + (m_appDir.path() / "remembered.ngc").string() + "\n");
    const wxString shown = wxString::FromUTF8(ReadableFileName("Teil\xff.ngc"));
    const wxString message = "The file name '" + shown +
                             "' given on the command line can't be used on this system. No file was opened.";
    wxTEST_DIALOG(StartFrame(std::vector<CommandWord>{CommandWord{shown, false}}),
                  ExpectMessage(message, "Open file", wxID_OK));
    EXPECT_EQ(0, edit()->GetTextLength()) << "not the remembered program";
    EXPECT_TRUE(edit()->m_filePath.empty());
    EXPECT_EQ("VELDO", m_frame->GetTitle());

    // The other way round: a name from the dialog with a character the
    // encoding lacks (EUC-JP has no euro sign) is named in the message as it
    // was given, and nothing is opened under some other name.
    const std::string euro = (m_appDir.path() / "Teil\xe2\x82\xac.ngc").string();
    WriteBytes(euro, "G01\n");
    struct Conversion
    {
        wxMBConv* old = wxConvFileName;
        ~Conversion() { wxConvFileName = old; }
    } restore;
    wxConvFileName = const_cast<wxCSConv*>(&japanese);
    LogCapture log;
    m_chooser.Pick(euro);
    Command(wxID_OPEN);
    EXPECT_TRUE(log.Contains("can't open file '" + euro + "' (the name can't be used on this system)"))
        << log.Text();
    EXPECT_EQ(0, edit()->GetTextLength());
    EXPECT_TRUE(edit()->m_filePath.empty());
    EXPECT_EQ("VELDO", m_frame->GetTitle());
}

TEST_F(FileEdgeTest, TheOpenDialogListsProgramsWhoseNamesAreNotUtf8)
{
    const wxString wildcard = "GCode Files(*.ngc)|*.ngc|All files(*.*)|*.*";
    wxFileDialog dialog(nullptr, "Open a GCode file", m_appDir.wx(), wxString(), wildcard, wxFD_OPEN);
    MatchNameBytes(dialog, wildcard);
    GSList* filters = gtk_file_chooser_list_filters(reinterpret_cast<GtkFileChooser*>(dialog.GetHandle()));
    ASSERT_NE(nullptr, filters);
    auto* gcode = static_cast<GtkFileFilter*>(filters->data);
    // What GTK knows of such a file: its bytes, and a display name that is
    // no longer the name.
    const std::string program = (m_appDir.path() / "Teil\xe4.NGC").string();
    GtkFileFilterInfo info{};
    info.contains = static_cast<GtkFileFilterFlags>(GTK_FILE_FILTER_FILENAME | GTK_FILE_FILTER_DISPLAY_NAME);
    info.filename = program.c_str();
    info.display_name = "Teil\xef\xbf\xbd.NGC (invalid encoding)";
    EXPECT_TRUE(gtk_file_filter_filter(gcode, &info));
    const std::string text = (m_appDir.path() / "Teil\xe4.txt").string();
    info.filename = text.c_str();
    info.display_name = "Teil\xef\xbf\xbd.txt (invalid encoding)";
    EXPECT_FALSE(gtk_file_filter_filter(gcode, &info)) << "the filter still filters";
    g_slist_free(filters);
}

TEST_F(FileEdgeTest, ASaveOverAFileChangedOnDiskAsksFirst)
{
    const fs::path file = m_appDir / "part.ngc";
    WriteBytes(file, "G01\n");
    ASSERT_TRUE(edit()->LoadFile(Name(file)));
    edit()->AppendText("G02\n");
    {
        std::ofstream colleague(file, std::ios::binary | std::ios::app);
        colleague << "(colleague)\n";
    }
    const wxString question = "'" + Name(file) +
                              "' was changed by another program since it was opened or last saved.\n\n"
                              "Overwrite it with this text?";

    // No: the colleague's line stays, and so does the unsaved text.
    wxTEST_DIALOG(Command(wxID_SAVE), ExpectMessage(question, "Save file", wxID_NO));
    EXPECT_EQ("G01\n(colleague)\n", ReadBytes(file));
    EXPECT_TRUE(edit()->Modified());
    EXPECT_EQ("G01\nG02\n", DocText(edit()));

    // Yes writes.
    wxTEST_DIALOG(Command(wxID_SAVE), ExpectMessage(question, "Save file", wxID_YES));
    EXPECT_EQ("G01\nG02\n", ReadBytes(file));
    EXPECT_FALSE(edit()->Modified());

    // The program's own save is no change, nor is a new mode; a file put in
    // its place is.
    ASSERT_EQ(0, chmod(file.c_str(), 0600));
    edit()->AppendText("G03\n");
    Command(wxID_SAVE);
    EXPECT_EQ("G01\nG02\nG03\n", ReadBytes(file));
    WriteBytes(m_appDir / "other.ngc", "G01\nG02\nG03\n");
    fs::rename(m_appDir / "other.ngc", file);
    edit()->AppendText("G04\n");
    wxTEST_DIALOG(Command(wxID_SAVE), ExpectMessage(question, "Save file", wxID_NO));
    EXPECT_EQ("G01\nG02\nG03\n", ReadBytes(file));

    // A new program's name that someone else has used meanwhile.
    const fs::path fresh = m_appDir / "fresh.ngc";
    ASSERT_TRUE(edit()->LoadFile(Name(fresh)));
    edit()->AppendText("N10\n");
    WriteBytes(fresh, "(theirs)\n");
    const wxString freshQuestion = "'" + Name(fresh) +
                                   "' was changed by another program since it was opened or last saved.\n\n"
                                   "Overwrite it with this text?";
    wxTEST_DIALOG(Command(wxID_SAVE), ExpectMessage(freshQuestion, "Save file", wxID_NO));
    EXPECT_EQ("(theirs)\n", ReadBytes(fresh));
}

// What another program does meanwhile is asked about, and only that: on a
// clock of whole seconds a rewrite within the second of the editor's own
// read or save, at the same size, keeps every mark of the file's stamp, and
// the bytes must tell; where nothing happened, nothing is asked.
TEST_F(FileEdgeTest, AChangeWithinOneSecondOfAWholeSecondClockIsAskedAbout)
{
    WholeSecondDisk disk(m_appDir / "whole");
    if (!disk.Ready())
        GTEST_SKIP() << "no file system of whole seconds here: " << disk.Why();
    const fs::path file = disk.Path() / "part.ngc";
    const wxString question = "'" + Name(file) +
                              "' was changed by another program since it was opened or last saved.\n\n"
                              "Overwrite it with this text?";
    const struct
    {
        const char* name;
        bool saved;  // the editor last wrote the file; else it read it
        bool rewritten;
    } rows[] = {
        {"opened, rewritten within its second", false, true},
        {"saved, rewritten within its second", true, true},
        {"opened, left alone", false, false},
        {"saved, left alone", true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::string theirs;
        bool sameSecond = false;
        // A second that turns between the editor's look and the rewrite
        // leaves a stamp that tells by itself, which is not the case here:
        // the row goes again.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        do {
            WriteBytes(file, "N10 G01 X1\nN20 G01 Y2\n");
            ASSERT_TRUE(edit()->LoadFile(Name(file)));
            if (row.saved) {
                edit()->AppendText("N30 M30\n");
                Command(wxID_SAVE);
                ASSERT_FALSE(edit()->Modified());
            }
            if (!row.rewritten)
                break;
            sameSecond = RewriteKeepingTheStamp(file, theirs);
            ASSERT_FALSE(theirs.empty()) << "the other program could not rewrite the file";
        } while (!sameSecond && std::chrono::steady_clock::now() < deadline);
        ASSERT_EQ(row.rewritten, sameSecond) << "no rewrite fell within the second of the file's clock";
        edit()->AppendText("G04\n");
        const std::string ours = DocText(edit());
        if (row.rewritten) {
            wxTEST_DIALOG(Command(wxID_SAVE), ExpectMessage(question, "Save file", wxID_NO));
            EXPECT_EQ(theirs, ReadBytes(file));
            EXPECT_TRUE(edit()->Modified());
        } else {
            Command(wxID_SAVE);
            EXPECT_EQ(ours, ReadBytes(file));
            EXPECT_FALSE(edit()->Modified());
        }
    }
}

// A name that led to no file when the save began and that another program
// took before the new file could: the user is asked, as over any file of
// that name, and No leaves the other program's file and the text unsaved.
TEST_F(FileEdgeTest, ANameTakenWhileTheTextWasSavedIsAskedAbout)
{
    const fs::path start = m_appDir / "start.ngc";
    const std::string theirs = "(theirs)\n";
    const struct
    {
        const char* name;
        bool saveAs;  // Save as to a free name; else Save of a new program
        int answer;
    } rows[] = {
        {"Save as, No", true, wxID_NO},
        {"Save as, Yes", true, wxID_YES},
        {"Save of a new program, No", false, wxID_NO},
        {"Save of a new program, Yes", false, wxID_YES},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path fresh = m_appDir / ("fresh" + std::to_string(n++) + ".ngc");
        WriteBytes(start, "G01\n");
        ASSERT_TRUE(edit()->LoadFile(Name(row.saveAs ? start : fresh)));
        edit()->AppendText("N10 G01 X1\n");
        const std::string ours = DocText(edit());
        bool taken = false;
        struct Hook
        {
            explicit Hook(std::function<void(const std::string&)> f) { SetBeforeRenameHookForTests(std::move(f)); }
            ~Hook() { SetBeforeRenameHookForTests(nullptr); }
        } hook([&](const std::string& target) {
            if (target == fresh.string() && !taken) {
                WriteBytes(target, theirs);
                taken = true;
            }
        });
        const wxString question = "Another program made a file named '" + Name(fresh) +
                                  "' while this text was saved.\n\nReplace it with this text?";
        if (row.saveAs)
            m_chooser.Pick(fresh);
        wxTEST_DIALOG(Command(row.saveAs ? wxID_SAVEAS : wxID_SAVE), ExpectMessage(question, "Save file", row.answer));
        const bool yes = row.answer == wxID_YES;
        EXPECT_TRUE(taken) << "the other program made no file";
        EXPECT_EQ(yes ? ours : theirs, ReadBytes(fresh));
        EXPECT_EQ(!yes, edit()->Modified());
        EXPECT_EQ(Name(row.saveAs && !yes ? start : fresh), edit()->m_filePath);
        for (const auto& e : fs::directory_iterator(m_appDir.path()))
            EXPECT_NE('.', e.path().filename().string()[0]) << "left behind: " << e.path();
    }
}

// A save that failed part-way and put the old bytes back moved the file's
// time; the file holds what the editor knew of it, so the next save has
// nothing to ask.
TEST_F(FileEdgeTest, AFailedSaveThatPutTheOldBytesBackAsksNothingNext)
{
    const fs::path file = m_appDir / "part.ngc";
    const std::string old = "N10 G01 X1\nN20 G01 Y2\n";
    WriteBytes(file, old);
    // A second name keeps the file from being replaced: it is written in
    // place, after a copy of its old bytes.
    fs::create_hard_link(file, m_appDir / "other.ngc");
    ASSERT_TRUE(edit()->LoadFile(Name(file)));
    edit()->AppendText("N30 M30\n");
    {
        LogCapture log;
        InjectInPlaceWriteFault(7, EIO, 1);
        Command(wxID_SAVE);
        InjectInPlaceWriteFault(0, 0, 0);
        EXPECT_TRUE(log.Contains("can't save file '" + file.string() + "' (Input/output error)")) << log.Text();
    }
    ASSERT_EQ(old, ReadBytes(file)) << "the old bytes went back";
    ASSERT_TRUE(edit()->Modified());
    Command(wxID_SAVE);
    EXPECT_EQ(old + "N30 M30\n", ReadBytes(file));
    EXPECT_FALSE(edit()->Modified());
}
