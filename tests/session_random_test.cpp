// No work is ever lost: a long random session of what people do with their
// programs, through the real main window (its menu commands, the file dialog
// through the chooser seam, every question answered at random), while other
// programs change the files (one of them on a clock of whole seconds), the
// disk fills up and a file-size limit bites. After every step the program is held against a small model kept from what
// the session sent: the text the editor must hold, whether it is modified,
// which file it belongs to, what the title and the remembered file are, and
// what every file on disk must hold.
//
// `make test` runs a fixed seed for a time budget. Longer, with other seeds:
//   SESSION_RUN_SEED=<number, or "random"> SESSION_RUN_SECONDS=<n>
//   ./gui_tests --gtest_filter='SessionRandomRun.*'
// A failure names the seed, the step and the last 40 actions; the same seed
// given time enough goes through the same steps again.
#include "gui_support.h"
#include "save_support.h"
#include "session_model.h"
#include "whole_second_disk.h"

#include "common/ids.h"
#include "editor/doclimits.h"
#include "editor/edit.h"
#include "editor/encoding.h"

#include <wx/fileconf.h>
#include <wx/stopwatch.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

wxString Wx(const fs::path& p)
{
    return wxString::FromUTF8(p.string());
}

// ---------------------------------------------------------------- the disk

// A file system of a few hundred kilobytes for the disk-full steps: a tmpfs
// in a mount namespace of the window thread's own (the saves run on that
// thread, and a reading thread it starts sees the same mounts). Only root
// may make one; elsewhere the file-size limit stands in for a full disk.
class SmallDisk : public ThreadMount
{
public:
    SmallDisk(const fs::path& where, unsigned long bytes)
    {
        if (!Enter())
            return;
        fs::create_directory(where);
        const std::string options = "size=" + std::to_string(bytes) + ",mode=755";
        if (::mount("tmpfs", where.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
            m_why = std::string("no tmpfs: ") + std::strerror(errno);
            fs::remove(where);
            return;
        }
        Mounted(where);
    }

    unsigned long Block() const
    {
        struct statvfs s {};
        ::statvfs(Path().c_str(), &s);
        return s.f_bsize;
    }
    unsigned long long FreeBytes() const
    {
        struct statvfs s {};
        ::statvfs(Path().c_str(), &s);
        return static_cast<unsigned long long>(s.f_bavail) * s.f_bsize;
    }
};

// A modal hook that reports what went wrong with the dialogs into the step's
// list of faults instead of failing at once, so that the failure can tell
// the whole story.
class SessionDialogs : public wxTestingModalHook
{
public:
    explicit SessionDialogs(std::vector<std::string>& faults) : m_faults(faults) {}

protected:
    // A dialog nobody expected is ended at once as if cancelled, after its
    // fault is noted: shown for real, it would wait for a click that never
    // comes, and the run would hang instead of failing.
    int Enter(wxDialog* dialog) override
    {
        const int answer = wxTestingModalHook::Enter(dialog);
        return answer == wxID_NONE ? wxID_CANCEL : answer;
    }
    void ReportFailure(const wxString& message) override { m_faults.push_back(message.utf8_string()); }

private:
    std::vector<std::string>& m_faults;
};

// A message box with one OK button.
std::unique_ptr<wxModalExpectation> Box(const char* message, const char* caption)
{
    return std::make_unique<ExpectMessage>(message, caption, wxID_OK);
}

// The ways a user can answer the question about unsaved text. Esc and the
// box's close button end the toolkit's message box the way Cancel does.
struct Answer
{
    const char* name;
    int id;
};
const Answer kAnswers[] = {{"Yes", wxID_YES}, {"No", wxID_NO}, {"Cancel", wxID_CANCEL},
                           {"Esc", wxID_CANCEL}, {"close box", wxID_CANCEL}};

unsigned long Seed()
{
    return SeedFrom("SESSION_RUN_SEED", 20270127);
}

// `make test` runs the fixed seed this long. The sanitizer build runs the
// same steps several times slower, so it gets less time rather than the
// same number of steps.
long BudgetMs()
{
    if (const char* seconds = std::getenv("SESSION_RUN_SECONDS"))
        return std::atol(seconds) * 1000;
#if defined(__SANITIZE_ADDRESS__)
    return 30 * 1000;
#else
    return 60 * 1000;
#endif
}

class SessionRandomRun : public FrameFixture
{
protected:
    void SetUp() override
    {
        FrameFixture::SetUp();
        m_log = std::make_unique<LogCapture>();
        m_root = geteuid() == 0;
        // The session's folders are searched by the other user too.
        ASSERT_EQ(0, chmod(m_work.path().c_str(), 0755));
        m_small = std::make_unique<SmallDisk>(m_work / "small", 512 * 1024);
        m_whole = std::make_unique<WholeSecondDisk>(m_work / "whole", 64 << 20);
        fs::create_directory(m_work / "locked");
        if (!m_root) {
            ASSERT_EQ(0, chmod((m_work / "locked").c_str(), 0555));
        }
        m_eolOfANewWindow = m_frame->m_edit->GetEOLMode();
        m_model.eolMode = m_eolOfANewWindow;
        if (m_root)
            m_otherUserWhy = FindNobody(m_other);
    }
    void TearDown() override
    {
        m_log.reset();
        FrameFixture::TearDown();
        m_whole.reset();
        m_small.reset();
        chmod((m_work / "locked").c_str(), 0755);
    }

    Edit* edit() { return m_frame->m_edit; }
    unsigned Pick(unsigned n) { return static_cast<unsigned>(m_random() % n); }
    bool Chance(unsigned percent) { return Pick(100) < percent; }
    std::string Path(const std::string& name) { return (m_work / name).string(); }

    // ---------------------------------------------------------- the programs

    std::string Lines(int count, const char* eol, const char* extra)
    {
        std::string text;
        char line[96];
        const int start = static_cast<int>(Pick(50)) * 10;
        for (int i = 0; i < count; ++i) {
            std::snprintf(line, sizeof line, "N%d G0%u X%u.%u Y-%u F600", start + i * 10, Pick(4),
                          Pick(500), Pick(10), Pick(90));
            text += line;
            if (i % 7 == 3)
                text += extra;
            text += eol;
        }
        return text;
    }

    void WritePool()
    {
        const char* ends[] = {"\r\n", "\n", "\r"};
        std::string mixed;
        for (int i = 0; i < 30; ++i)
            mixed += Lines(1, ends[Pick(3)], "");
        std::string big;
        while (big.size() < 3u << 20)
            big += Lines(500, "\n", " (PASS)");
        const std::pair<const char*, std::string> pool[] = {
            {"crlf.ngc", Lines(20 + static_cast<int>(Pick(40)), "\r\n", " (CUT)")},
            {"cr.ngc", Lines(20 + static_cast<int>(Pick(40)), "\r", " (CUT)")},
            {"lf.ngc", Lines(20 + static_cast<int>(Pick(40)), "\n", " (CUT)")},
            {"mixed.ngc", mixed + "M30"},
            {"latin1.ngc", Lines(20, "\r\n", " (45\xB0 FASE \xE4\xFF)")},
            {"nul.ngc", Lines(10, "\n", "") + std::string("G01\0X1\n", 7) + Lines(5, "\n", "")},
            {"empty.ngc", ""},
            {"big.ngc", big},
            {"protected.ngc", Lines(12, "\n", " (KEEP)")},
        };
        for (const auto& file : pool) {
            WriteBytes(m_work / file.first, file.second);
            m_model.files[Path(file.first)] = file.second;
        }
        ASSERT_EQ(0, chmod((m_work / "protected.ngc").c_str(), 0444));
        // Names that do not exist yet, and one in a folder that never will.
        for (const char* name : {"new-a.ngc", "new-b.ngc", "locked/new-c.ngc"})
            m_model.files[Path(name)] = std::nullopt;
        if (m_small->Ready()) {
            for (const char* name : {"small/part.ngc", "small/other.ngc", "small/filler"})
                m_model.files[Path(name)] = std::nullopt;
        }
        if (m_whole->Ready()) {
            const std::string text = Lines(20 + static_cast<int>(Pick(40)), "\n", " (WHOLE)");
            WriteBytes(m_whole->Path() / "part.ngc", text);
            m_model.files[Path("whole/part.ngc")] = text;
            m_model.files[Path("whole/new-d.ngc")] = std::nullopt;
        }
    }

    // Files the Open and Save-as dialogs may be given.
    std::vector<std::string> Targets(bool withMissingFolder)
    {
        std::vector<std::string> names;
        for (const auto& file : m_model.files)
            if (file.first.find("/filler") == std::string::npos)
                names.push_back(file.first);
        if (withMissingFolder)
            names.push_back(Path("gone/part.ngc"));
        return names;
    }

    bool Protected(const std::string& path)
    {
        return path == Path("protected.ngc") || path.rfind(Path("locked") + "/", 0) == 0;
    }
    bool OnSmallDisk(const std::string& path)
    {
        return m_small->Ready() && path.rfind(m_small->Path().string() + "/", 0) == 0;
    }
    bool OnWholeSecondDisk(const std::string& path)
    {
        return m_whole->Ready() && path.rfind(m_whole->Path().string() + "/", 0) == 0;
    }

    // ---------------------------------------------------------- one step

    // What a step expects besides the model's state: the dialogs in order,
    // how many times the file dialog is asked, what the log must say.
    struct Expect
    {
        std::vector<std::unique_ptr<wxModalExpectation>> dialogs;
        size_t fileRequests = 0;
        std::vector<std::string> messages;
        std::string note;  // added to the step's line in the story
    };

    // Runs code with the expected dialogs answered; any other dialog, or
    // one that does not come, is a fault of the step.
    void WithDialogs(Expect& expect, const std::function<void()>& code)
    {
        SessionDialogs hook(m_faults);
        for (const auto& dialog : expect.dialogs)
            hook.AddExpectation(*dialog);
        code();
        hook.CheckUnmetExpectations();
    }

    // A write the program is asked to make: whether it must succeed, and if
    // not, the reason the message must give.
    struct Write
    {
        bool ok = true;
        std::string reason;
    };

    Write PredictWrite(const std::string& path, const std::string& text)
    {
        if (path.rfind(Path("gone") + "/", 0) == 0)
            return {false, "No such file or directory"};
        if (m_sizeLimit && text.size() > m_sizeLimit)
            return {false, "File too large"};
        // Every file and folder of the session is root's: the other user may
        // write none of them.
        if (m_asOtherUser)
            return {false, "Permission denied"};
        // Root writes a write-protected file and into a folder without write
        // permission, as the system lets it; another user is refused.
        if (Protected(path) && !m_root)
            return {false, "Permission denied"};
        if (OnSmallDisk(path)) {
            const unsigned long block = m_small->Block();
            const unsigned long long needed = (text.size() + block - 1) / block * block;
            if (needed > m_small->FreeBytes())
                return {false, "No space left on device"};
        }
        return {};
    }

    // The save of the document to its own file (File > Save, and Yes to the
    // question), asking for a name when it has none. Queues the answer to
    // the file dialog; returns whether the text will be saved, and says what
    // the step must show. Apply the outcome with Saved().
    struct DocumentSave
    {
        bool asked = false;  // the file dialog came
        bool cancelled = false;
        bool keptOther = false;  // No to overwriting another program's change
        std::string path;
        Write write;
    };

    DocumentSave PlanDocumentSave(Expect& expect)
    {
        DocumentSave plan;
        if (!m_model.Modified())
            return plan;
        plan.path = m_model.bound;
        if (plan.path.empty()) {
            plan.asked = true;
            ++expect.fileRequests;
            if (Chance(25)) {
                plan.cancelled = true;
                m_chooser.Cancel();
                expect.note += " [Save file: Cancel]";
                return plan;
            }
            const std::vector<std::string> targets = Targets(true);
            plan.path = targets[Pick(static_cast<unsigned>(targets.size()))];
            m_chooser.Pick(plan.path);
            expect.note += " [Save file: " + Short(plan.path) + "]";
        }
        if (!MayOverwrite(plan.path, expect)) {
            plan.keptOther = true;
            return plan;
        }
        plan.write = PredictWrite(plan.path, m_model.FileForm());
        if (!plan.write.ok)
            expect.messages.push_back("can't save file '" + plan.path + "' (" + plan.write.reason + ")");
        return plan;
    }

    bool Succeeds(const DocumentSave& plan) const
    {
        return !plan.cancelled && !plan.keptOther && plan.write.ok;
    }

    // Whether the file another program changed since the editor last read
    // or wrote it is there to lose: a save over it asks first.
    bool AsksBeforeOverwriting(const std::string& path)
    {
        return path == m_model.stampPath && m_model.changedOnDisk && m_model.files[path].has_value();
    }

    // The question before a save over another program's change, answered at
    // random: false when the user keeps the file as it is (No, Esc or the
    // close box), and nothing is written then.
    bool MayOverwrite(const std::string& path, Expect& expect)
    {
        if (!AsksBeforeOverwriting(path))
            return true;
        const Answer& answer = kAnswers[Chance(50) ? 0 : 1 + Pick(4)];
        const int id = answer.id == wxID_YES ? wxID_YES : answer.id == wxID_NO ? wxID_NO : wxID_CANCEL;
        expect.dialogs.push_back(std::make_unique<ExpectMessage>(
            "'" + path + "' was changed by another program since it was opened or last saved.\n\n"
                         "Overwrite it with this text?",
            "Save file", id));
        expect.note += std::string(" [changed on disk: ") + answer.name + "]";
        return id == wxID_YES;
    }

    void Saved(const std::string& path)
    {
        m_model.files[path] = m_model.FileForm();
        m_model.savePoint = static_cast<long>(m_model.at);
        m_model.bound = path;
        m_model.stampPath = path;
        m_model.changedOnDisk = false;
    }

    // The question before unsaved text is dropped (Close, Open over it,
    // quitting): true when the caller goes on.
    bool PlanMayDrop(Expect& expect, std::function<void()>& after)
    {
        if (!m_model.Modified())
            return true;
        const Answer& answer = kAnswers[Pick(5)];
        expect.dialogs.push_back(std::make_unique<ExpectQuestion>(answer.id));
        expect.note += std::string(" [question: ") + answer.name + "]";
        if (answer.id == wxID_NO)
            return true;
        if (answer.id != wxID_YES)
            return false;
        const DocumentSave plan = PlanDocumentSave(expect);
        if (!Succeeds(plan)) {
            expect.dialogs.push_back(Box("Text could not be saved!", "Close abort"));
            return false;
        }
        after = [this, plan] { Saved(plan.path); };
        return true;
    }

    std::string Short(const std::string& path)
    {
        const std::string base = m_work.path().string() + "/";
        return path.rfind(base, 0) == 0 ? path.substr(base.size()) : path;
    }

    // A position at the start, the middle or the end of the text, never
    // inside a character or between the two bytes of a CR LF.
    int Position()
    {
        const std::string& text = m_model.Text();
        const unsigned where = Pick(3);
        size_t p = where == 0 ? 0 : where == 2 ? text.size() : Pick(static_cast<unsigned>(text.size() + 1));
        return static_cast<int>(Boundary(p));
    }
    size_t Boundary(size_t p)
    {
        const std::string& text = m_model.Text();
        while (p > 0 && p < text.size() &&
               ((static_cast<unsigned char>(text[p]) & 0xC0) == 0x80 ||
                (text[p] == '\n' && text[p - 1] == '\r')))
            --p;
        return p;
    }
    // A stretch of at least three bytes (so that the control never merges
    // two deletions into one undo step), or false when the text is shorter.
    bool Stretch(int& from, int& to, size_t most)
    {
        const std::string& text = m_model.Text();
        if (text.size() < 8)
            return false;
        const size_t a = Boundary(Pick(static_cast<unsigned>(text.size() - 4)));
        const size_t b = Boundary(std::min(text.size(), a + 3 + Pick(static_cast<unsigned>(most))));
        if (b < a + 3)
            return false;
        from = static_cast<int>(a);
        to = static_cast<int>(b);
        return true;
    }

    // ---------------------------------------------------------- the actions

    std::string Open(Expect& expect)
    {
        ++expect.fileRequests;
        if (Chance(10)) {
            m_chooser.Cancel();
            WithDialogs(expect, [&] { Command(wxID_OPEN); });
            return "File > Open, cancelled";
        }
        std::vector<std::string> targets = Targets(false);
        const std::string path = targets[Pick(static_cast<unsigned>(targets.size()))];
        m_chooser.Pick(path);
        std::function<void()> after;
        const bool goOn = PlanMayDrop(expect, after);
        // The text is saved before the file is read: it may be the same file.
        if (after)
            after();
        std::optional<std::string> bytes = m_model.files[path];
        if (goOn && !bytes)
            expect.messages.push_back("can't open file '" + path + "' (No such file or directory)");
        WithDialogs(expect, [&] { Command(wxID_OPEN); });
        if (goOn) {
            m_model.remembered = path;
            m_model.title = path + " - R850";
            m_model.bound = path;
            m_model.Loaded(bytes.value_or(""));
            m_model.stampPath = path;
            ++m_documents;
        }
        return "File > Open " + Short(path);
    }

    std::string Type(Expect&)
    {
        const char* snippets[] = {"G01 X1.5", "(NOTE)", "M30", "#1=2", "\xC2\xB0", "N5 G00 Y-2.25", "F300"};
        const std::string snippet = snippets[Pick(7)];
        const int at = Position();
        edit()->GotoPos(at);
        edit()->BeginUndoAction();
        edit()->AddTextRaw(snippet.c_str(), static_cast<int>(snippet.size()));
        edit()->EndUndoAction();
        if (!m_model.readOnly) {
            std::string text = m_model.Text();
            text.insert(static_cast<size_t>(at), snippet);
            m_model.Change(text);
        }
        return "type \"" + snippet + "\" at " + std::to_string(at);
    }

    std::string Enter(Expect&)
    {
        const int at = Position();
        edit()->GotoPos(at);
        edit()->BeginUndoAction();
        edit()->CmdKeyExecute(wxSTC_CMD_NEWLINE);
        edit()->EndUndoAction();
        if (!m_model.readOnly) {
            const std::string& old = m_model.Text();
            const std::string eol = m_model.eolMode == wxSTC_EOL_CRLF ? "\r\n"
                                    : m_model.eolMode == wxSTC_EOL_CR ? "\r"
                                                                      : "\n";
            const size_t p = static_cast<size_t>(at);
            std::string before = old.substr(0, p);
            std::string after = old.substr(p);
            // A new line takes the indentation of the one above (typed
            // through the line feed only).
            if (m_model.eolMode != wxSTC_EOL_CR) {
                const size_t lineStart = before.find_last_of("\r\n");
                const size_t first = lineStart == std::string::npos ? 0 : lineStart + 1;
                size_t indent = 0;
                while (first + indent < before.size() && before[first + indent] == ' ')
                    ++indent;
                if (indent > 0) {
                    const size_t keep = after.find_first_not_of(" \t");
                    after = std::string(indent, ' ') + after.substr(keep == std::string::npos ? after.size() : keep);
                }
            }
            m_model.Change(before + eol + after);
        }
        return "Enter at " + std::to_string(at);
    }

    std::string Delete(Expect&)
    {
        int from = 0;
        int to = 0;
        if (!Stretch(from, to, 200))
            return "nothing to delete";
        edit()->SelectQuietly(from, to);
        Command(wxID_CLEAR);
        if (!m_model.readOnly) {
            std::string text = m_model.Text();
            text.erase(static_cast<size_t>(from), static_cast<size_t>(to - from));
            m_model.Change(text);
        }
        return "select " + std::to_string(from) + ".." + std::to_string(to) + ", Delete";
    }

    std::string CutOrCopy(Expect&)
    {
        int from = 0;
        int to = 0;
        if (Chance(10) && m_model.Text().size() < (1u << 20) && !m_model.Text().empty()) {
            from = 0;
            to = static_cast<int>(m_model.Text().size());
        } else if (!Stretch(from, to, 2000)) {
            return "nothing to copy";
        }
        const bool cut = Chance(50);
        edit()->SelectQuietly(from, to);
        Command(cut ? wxID_CUT : wxID_COPY);
        if (!cut || !m_model.readOnly) {
            m_model.clipboard = m_model.Text().substr(static_cast<size_t>(from), static_cast<size_t>(to - from));
        }
        if (cut && !m_model.readOnly) {
            std::string text = m_model.Text();
            text.erase(static_cast<size_t>(from), static_cast<size_t>(to - from));
            m_model.Change(text);
        }
        return std::string(cut ? "Cut " : "Copy ") + std::to_string(from) + ".." + std::to_string(to);
    }

    std::string Paste(Expect&)
    {
        const int at = Position();
        edit()->GotoPos(at);
        Command(wxID_PASTE);
        if (!m_model.readOnly && m_model.clipboard && !m_model.clipboard->empty()) {
            std::string text = m_model.Text();
            text.insert(static_cast<size_t>(at), WithLineEnds(*m_model.clipboard, m_model.eolMode));
            m_model.Change(text);
        }
        return "Paste at " + std::to_string(at);
    }

    // A paste past the largest document the editor holds, made small for
    // the step through the tests' seam: exactly the limit goes in, one byte
    // more is refused with a word and changes nothing.
    std::string PasteAtTheLimit(Expect& expect)
    {
        if (m_model.readOnly || !m_model.clipboard || m_model.clipboard->empty())
            return "no paste to hold against the limit";
        const int at = Position();
        const std::string pasted = WithLineEnds(*m_model.clipboard, m_model.eolMode);
        const unsigned long long fits = m_model.Text().size() + pasted.size();
        // A limit of 0 means none is set: one byte pasted into an empty
        // document can only be held against a limit that lets it in.
        const bool over = fits > 1 && Chance(50);
        const unsigned long long limit = over ? fits - 1 : fits;
        ScopedDocumentLimit scoped(limit);
        edit()->GotoPos(at);
        if (over)
            expect.dialogs.push_back(std::make_unique<ExpectMessage>(
                "The program would grow past " + std::to_string(limit) +
                    " bytes, the most the editor can hold. Nothing was changed.",
                "Paste", wxID_OK));
        WithDialogs(expect, [&] { Command(wxID_PASTE); });
        if (!over) {
            std::string text = m_model.Text();
            text.insert(static_cast<size_t>(at), pasted);
            m_model.Change(text);
        }
        return "Paste at " + std::to_string(at) + " under a document limit of " + std::to_string(limit) +
               (over ? " bytes, refused" : " bytes, exactly");
    }

    // Cut or Copy of two or three selections at once, made in document
    // order: their text one after another on the clipboard, and a cut takes
    // every one of them away in one undo step.
    std::string SeveralSelections(Expect&)
    {
        const std::string& text = m_model.Text();
        std::vector<std::pair<int, int>> ranges;
        size_t from = 0;
        const unsigned count = 2 + Pick(2);
        for (unsigned n = 0; n < count && from + 8 < text.size(); ++n) {
            const size_t a = Boundary(from + 1 + Pick(static_cast<unsigned>(std::min<size_t>(200, text.size() - from - 4))));
            const size_t b = Boundary(std::min(text.size(), a + 3 + Pick(50)));
            if (b < a + 3 || a <= from)
                break;
            ranges.emplace_back(static_cast<int>(a), static_cast<int>(b));
            from = b;
        }
        if (ranges.size() < 2)
            return "no room for several selections";
        // Setting a selection by its ends moves only the main one of several.
        edit()->ClearSelections();
        edit()->SetSelection(ranges[0].first, ranges[0].second);
        for (size_t i = 1; i < ranges.size(); ++i)
            edit()->AddSelection(ranges[i].second, ranges[i].first);
        const bool cut = Chance(50);
        Command(cut ? wxID_CUT : wxID_COPY);
        std::string what = cut ? "Cut" : "Copy";
        for (const auto& r : ranges)
            what += " " + std::to_string(r.first) + ".." + std::to_string(r.second);
        if (cut && m_model.readOnly)
            return what;
        std::string copied;
        for (const auto& r : ranges)
            copied += text.substr(static_cast<size_t>(r.first), static_cast<size_t>(r.second - r.first));
        m_model.clipboard = copied;
        if (cut) {
            std::string next = m_model.Text();
            for (auto r = ranges.rbegin(); r != ranges.rend(); ++r)
                next.erase(static_cast<size_t>(r->first), static_cast<size_t>(r->second - r->first));
            m_model.Change(next);
        }
        return what;
    }

    // A rectangle cut and pasted back where it was: the cut takes its
    // columns out of every line it spans, the paste puts them back as a
    // rectangle, and each is one step of the history. It is chosen where
    // every line is long enough to reach its left edge and is plain ASCII
    // up to its right one, so that columns are bytes. A plain Copy at the
    // end leaves the clipboard holding what the model knows.
    std::string RectangleCutAndPaste(Expect&)
    {
        if (m_model.readOnly)
            return "no rectangle cut in read-only mode";
        const int lineCount = edit()->GetLineCount();
        if (lineCount < 2)
            return "no lines for a rectangle";
        const int top = static_cast<int>(Pick(static_cast<unsigned>(lineCount - 1)));
        const int bottom = std::min(lineCount - 1, top + 1 + static_cast<int>(Pick(3)));
        const int left = static_cast<int>(Pick(6));
        const int right = left + 1 + static_cast<int>(Pick(8));
        const std::string& text = m_model.Text();
        std::vector<std::pair<int, int>> pieces;  // each line's columns left..right, as positions
        for (int line = top; line <= bottom; ++line) {
            const int start = edit()->PositionFromLine(line);
            const int length = edit()->GetLineEndPosition(line) - start;
            if (length < left || (line == bottom && length < right))
                return "no rectangle of plain letters there";
            const int end = std::min(length, right);
            for (int i = 0; i < end; ++i) {
                const unsigned char c = static_cast<unsigned char>(text[static_cast<size_t>(start + i)]);
                if (c < 0x20 || c > 0x7e)
                    return "no rectangle of plain letters there";
            }
            pieces.emplace_back(start + left, start + end);
        }
        edit()->ClearSelections();
        edit()->SetSelectionMode(wxSTC_SEL_RECTANGLE);
        edit()->SetRectangularSelectionAnchor(pieces.front().first);
        edit()->SetRectangularSelectionCaret(pieces.back().second);
        Command(wxID_CUT);
        std::string cut = text;
        for (auto r = pieces.rbegin(); r != pieces.rend(); ++r)
            cut.erase(static_cast<size_t>(r->first), static_cast<size_t>(r->second - r->first));
        const std::string whole = text;
        m_model.Change(cut);
        ++m_rectangles;
        const std::string after = DocText(edit());
        if (after != cut)
            m_faults.push_back("a rectangle cut left " + std::to_string(after.size()) + " bytes instead of " +
                               std::to_string(cut.size()));
        edit()->SetSelectionMode(wxSTC_SEL_RECTANGLE);
        edit()->SetRectangularSelectionAnchor(pieces.front().first);
        edit()->SetRectangularSelectionCaret(pieces.front().first);
        Command(wxID_PASTE);
        m_model.Change(whole);
        edit()->ClearSelections();
        edit()->SetSelectionMode(wxSTC_SEL_STREAM);
        edit()->SetSelection(pieces.front().first, pieces.front().second);
        Command(wxID_COPY);
        m_model.clipboard = whole.substr(static_cast<size_t>(pieces.front().first),
                                         static_cast<size_t>(pieces.front().second - pieces.front().first));
        edit()->SetSelection(pieces.front().first, pieces.front().first);
        return "rectangle lines " + std::to_string(top) + ".." + std::to_string(bottom) + " columns " +
               std::to_string(left) + ".." + std::to_string(right) + " cut and pasted back";
    }

    // Paste at two carets: the clipboard's text at each.
    std::string PasteAtTwoCarets(Expect&)
    {
        const int first = Position();
        const int second = Position();
        if (first == second)
            return "one caret only";
        const int a = std::min(first, second);
        const int b = std::max(first, second);
        edit()->ClearSelections();
        edit()->SetSelection(a, a);
        edit()->AddSelection(b, b);
        Command(wxID_PASTE);
        if (!m_model.readOnly && m_model.clipboard && !m_model.clipboard->empty()) {
            const std::string pasted = WithLineEnds(*m_model.clipboard, m_model.eolMode);
            std::string text = m_model.Text();
            text.insert(static_cast<size_t>(b), pasted);
            text.insert(static_cast<size_t>(a), pasted);
            m_model.Change(text);
        }
        return "Paste at " + std::to_string(a) + " and " + std::to_string(b);
    }

    // View > Use code page of ..: the text reads its bytes as Windows-1252
    // from now on, and so does the program's own copy; chosen again, it
    // changes nothing. Whether the text is saved stays as it was, and the
    // undo history, which knew the old form, is gone.
    std::string CodePage(Expect&)
    {
        Command(Chance(50) ? ID_CHARSETANSI : ID_CHARSETMAC);
        if (m_model.codePage)
            return "code page chosen again";
        const std::string bytes = m_model.Text();
        const bool modified = m_model.Modified();
        m_model.codePage = true;
        m_model.history.assign(1, m_model.AsText(bytes));
        m_model.at = 0;
        m_model.savePoint = modified ? -1 : 0;
        if (m_model.clipboard)
            m_model.clipboard = m_model.AsText(*m_model.clipboard);
        return "View > Use code page of .. (Windows-1252)";
    }

    std::string UndoRedo(Expect&)
    {
        const bool undo = Chance(65);
        Command(undo ? wxID_UNDO : wxID_REDO);
        if (!m_model.readOnly) {
            if (undo && m_model.at > 0)
                --m_model.at;
            else if (!undo && m_model.at + 1 < m_model.history.size())
                ++m_model.at;
        }
        return undo ? "Undo" : "Redo";
    }

    std::string LineEnds(Expect&)
    {
        const int modes[] = {wxSTC_EOL_CRLF, wxSTC_EOL_CR, wxSTC_EOL_LF};
        const int ids[] = {ID_CONVERTCRLF, ID_CONVERTCR, ID_CONVERTLF};
        const char* names[] = {"CR LF", "CR", "LF"};
        const unsigned which = Pick(3);
        const std::string converted = WithLineEnds(m_model.Text(), modes[which]);
        // Converting to the line ends the text already has changes nothing
        // a user would see; the step is left out rather than guessing what
        // the control's history makes of it.
        if (converted == m_model.Text() && !m_model.readOnly)
            return std::string("line ends already ") + names[which];
        Command(ids[which]);
        m_model.eolMode = modes[which];
        if (!m_model.readOnly)
            m_model.Change(converted);
        return std::string("convert line ends to ") + names[which];
    }

    std::string ReadOnly(Expect&)
    {
        Command(ID_READONLY);
        m_model.readOnly = !m_model.readOnly;
        return m_model.readOnly ? "read-only on" : "read-only off";
    }

    std::string Save(Expect& expect)
    {
        if (!m_model.Modified()) {
            expect.dialogs.push_back(Box("There is nothing to save!", "Save file"));
            WithDialogs(expect, [&] { Command(wxID_SAVE); });
            return "File > Save, nothing to save";
        }
        const DocumentSave plan = PlanDocumentSave(expect);
        WithDialogs(expect, [&] { Command(wxID_SAVE); });
        if (Succeeds(plan))
            Saved(plan.path);
        if (plan.keptOther)
            return "File > Save, the other program's change kept";
        return "File > Save" + std::string(plan.write.ok ? "" : ", refused: " + plan.write.reason);
    }

    std::string SaveAs(Expect& expect)
    {
        ++expect.fileRequests;
        if (Chance(10)) {
            m_chooser.Cancel();
            WithDialogs(expect, [&] { Command(wxID_SAVEAS); });
            return "File > Save as, cancelled";
        }
        const std::vector<std::string> targets = Targets(true);
        const std::string path = targets[Pick(static_cast<unsigned>(targets.size()))];
        m_chooser.Pick(path);
        if (!MayOverwrite(path, expect)) {
            WithDialogs(expect, [&] { Command(wxID_SAVEAS); });
            return "File > Save as " + Short(path) + ", the other program's change kept";
        }
        const Write write = PredictWrite(path, m_model.FileForm());
        if (!write.ok)
            expect.messages.push_back("can't save file '" + path + "' (" + write.reason + ")");
        WithDialogs(expect, [&] { Command(wxID_SAVEAS); });
        if (write.ok) {
            Saved(path);
            m_model.remembered = path;
            m_model.title = path + " - R850";
        }
        return "File > Save as " + Short(path) + (write.ok ? "" : ", refused: " + write.reason);
    }

    std::string Close(Expect& expect)
    {
        std::function<void()> after;
        const bool goOn = PlanMayDrop(expect, after);
        WithDialogs(expect, [&] { Command(wxID_CLOSE); });
        if (after)
            after();
        if (goOn)
            Closed();
        return "File > Close";
    }

    void Closed()
    {
        m_model.bound.clear();
        if (!m_model.Text().empty())
            m_model.Change("");
        m_model.savePoint = static_cast<long>(m_model.at);
        ++m_documents;
    }

    // File > Quit or the window's close box; once the window is gone the
    // program is started again, as the user would.
    std::string Quit(Expect& expect)
    {
        const bool closeBox = Chance(50);
        std::function<void()> after;
        const bool goOn = PlanMayDrop(expect, after);
        const wxWindowID id = m_frame->GetId();
        bool closed = false;
        WithDialogs(expect, [&] {
            if (closeBox)
                closed = m_frame->Close(false);
            else
                Command(wxID_EXIT);
        });
        if (after)
            after();
        const std::string what = closeBox ? "close box" : "File > Quit";
        if (!goOn) {
            PumpPending();
            if (wxWindow::FindWindowById(id) != m_frame) {
                m_faults.push_back("the window went with the text the user kept");
                m_frame = nullptr;
                return what;
            }
            if (closeBox && closed)
                m_faults.push_back("the close was not refused");
            return what + ", window stays";
        }
        if (!PumpUntil([&] { return wxWindow::FindWindowById(id) == nullptr; })) {
            m_faults.push_back("the window did not go");
            return what;
        }
        m_frame = nullptr;
        // The program starts again and opens the file it remembers.
        StartFrame();
        m_model = Restarted(std::move(m_model), expect);
        ++m_documents;
        return what + ", started again";
    }

    Model Restarted(Model model, Expect& expect)
    {
        model.history.assign(1, "");
        model.at = 0;
        model.savePoint = 0;
        model.readOnly = false;
        model.eolMode = m_eolOfANewWindow;
        model.bound.clear();
        model.title = "VELDO";
        model.stampPath.clear();
        model.changedOnDisk = false;
        model.codePage = false;
        if (!model.remembered.empty()) {
            const std::optional<std::string> bytes = model.files[model.remembered];
            if (!bytes)
                expect.messages.push_back("can't open file '" + model.remembered +
                                          "' (No such file or directory)");
            model.bound = model.remembered;
            model.title = model.remembered + " - VELDO";
            model.Loaded(bytes.value_or(""));
            model.stampPath = model.remembered;
        }
        return model;
    }

    // Another program appends to, replaces or deletes a program, most often
    // the open one, or makes a file under a name the session will use.
    std::string OtherProgram(Expect&)
    {
        std::vector<std::string> names;
        for (const auto& file : m_model.files)
            if (!OnSmallDisk(file.first) && !Protected(file.first))
                names.push_back(file.first);
        std::string path = names[Pick(static_cast<unsigned>(names.size()))];
        if (!m_model.bound.empty() && !OnSmallDisk(m_model.bound) && !Protected(m_model.bound) && Chance(60))
            path = m_model.bound;
        std::optional<std::string>& bytes = m_model.files[path];
        std::string what;
        const unsigned how = Pick(3);
        if (!bytes || how == 0) {
            const std::string text = Lines(3 + static_cast<int>(Pick(10)), "\n", " (OTHER)");
            // Beside the file: a rename stays within one disk.
            const fs::path tmp = fs::path(path).parent_path() / ".other-program";
            WriteBytes(tmp, text);
            fs::rename(tmp, path);
            bytes = text;
            what = "replaces";
        } else if (how == 1) {
            const std::string line = "N9999 M30 (ADDED BY ANOTHER PROGRAM)\n";
            const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            if (fd < 0 || ::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
                m_faults.push_back("the other program could not append to " + path);
            if (fd >= 0)
                ::close(fd);
            *bytes += line;
            what = "appends to";
        } else {
            fs::remove(path);
            bytes = std::nullopt;
            what = "deletes";
        }
        if (path == m_model.stampPath)
            m_model.changedOnDisk = true;
        return "another program " + what + " " + Short(path);
    }

    // A second writer on the disk whose clock keeps whole seconds rewrites a
    // program there in place at its size, most often the one the editor
    // last read or wrote, and often at once after the editor's own save:
    // within the same second of the file's clock its stamp stays as it was,
    // and only its bytes can tell the editor that it changed.
    std::string SameSecondWriter(Expect& expect)
    {
        std::string what;
        if (m_model.Modified() && OnWholeSecondDisk(m_model.bound) && Chance(60))
            what = Save(expect) + ", then at once ";
        std::vector<std::string> names;
        for (const auto& file : m_model.files)
            if (OnWholeSecondDisk(file.first) && file.second && !file.second->empty())
                names.push_back(file.first);
        if (names.empty())
            return what + "nothing on the whole-second disk to rewrite";
        std::string path = names[Pick(static_cast<unsigned>(names.size()))];
        if (std::find(names.begin(), names.end(), m_model.stampPath) != names.end() && Chance(80))
            path = m_model.stampPath;
        // Bytes the file never held while this writer looked: never the
        // ones the editor last read or wrote there, which would be no change.
        std::set<size_t>& held = m_heldBefore[path];
        held.insert(std::hash<std::string>()(*m_model.files[path]));
        std::string wrote;
        const bool sameSecond = RewriteKeepingTheStamp(path, wrote, [&held](const std::string& bytes) {
            return held.count(std::hash<std::string>()(bytes)) == 0;
        });
        if (wrote.empty()) {
            // A file of a byte or two runs out of bytes it never held.
            if (ReadBytes(path) != *m_model.files[path])
                m_faults.push_back("the second writer could not rewrite " + path);
            return what + "no bytes left that " + Short(path) + " never held at its size";
        }
        held.insert(std::hash<std::string>()(wrote));
        m_model.files[path] = wrote;
        if (path == m_model.stampPath)
            m_model.changedOnDisk = true;
        m_sameSecondRewrites += sameSecond;
        return what + "another program rewrites " + Short(path) +
               (sameSecond ? " within its second, its stamp unchanged" : ", its time moved");
    }

    // Another program fills the small disk, or frees it.
    std::string FillDisk(Expect&)
    {
        const fs::path filler = m_small->Path() / "filler";
        fs::remove(filler);
        const unsigned long long block = m_small->Block();
        const unsigned long long free = m_small->FreeBytes();
        const unsigned long long keep[] = {0, block, 4 * block, 16 * block, free};
        const unsigned long long left = std::min(free, keep[Pick(5)]);
        m_model.files[filler.string()] = std::nullopt;
        if (left < free) {
            const std::string bytes(free - left, '\0');
            WriteBytes(filler, bytes);
            m_model.files[filler.string()] = bytes;
        }
        return "the small disk has " + std::to_string(m_small->FreeBytes()) + " bytes free";
    }

    // A save while the process may write no file larger than a limit near
    // the text's size.
    std::string SaveUnderSizeLimit(Expect& expect)
    {
        const size_t size = m_model.FileForm().size();
        const size_t around[] = {size / 2, size - (size > 0), size, size + 1, size * 2};
        m_sizeLimit = std::max<size_t>(4096, around[Pick(5)]);
        std::string what;
        {
            FileSizeLimit limit(m_sizeLimit);
            what = Chance(50) ? Save(expect) : SaveAs(expect);
        }
        what += " under a file-size limit of " + std::to_string(m_sizeLimit) + " bytes";
        m_sizeLimit = 0;
        return what;
    }

    // The save to a write-protected file or into a folder the user may not
    // write, as a user the permissions bind: a child of the session that
    // has become 'nobody', with the window, the document and its history as
    // they are, makes the save and ends. The session goes on from the state
    // the refusal leaves, which is the state before it.
    std::string AsOtherUser(Expect& expect)
    {
        std::string path = Chance(50) ? Path("protected.ngc") : Path("locked/new-c.ngc");
        const bool save = !m_model.bound.empty() && m_model.Modified() && Chance(40);
        if (save)
            path = m_model.bound;
        // The question about another program's change is the window's own
        // step (Save, Save as); here the refusal of the system is the point.
        if (AsksBeforeOverwriting(path))
            return "as another user: not tried, the file changed on disk";
        m_asOtherUser = true;
        const Write write = PredictWrite(path, m_model.FileForm());
        m_asOtherUser = false;
        if (write.ok) {
            m_faults.push_back("the model expected another user's save to succeed");
            return "as another user";
        }
        std::string report;
        const bool ran = RunAs(m_other, [&] {
            LogCapture log;
            std::vector<std::string> faults;
            {
                SessionDialogs hook(faults);
                if (!save)
                    m_chooser.Pick(path);
                Command(save ? wxID_SAVE : wxID_SAVEAS);
            }
            std::ostringstream out;
            out << edit()->Modified() << "\n"
                << edit()->m_filePath.utf8_string() << "\n"
                << m_frame->GetTitle().utf8_string() << "\n";
            for (std::string m : faults)
                out << "fault: " << m << "\n";
            for (std::string m : log.messages) {
                std::replace(m.begin(), m.end(), '\n', ' ');
                out << m << "\n";
            }
            return out.str();
        }, report);
        const std::string what = std::string("as another user: File > ") + (save ? "Save" : "Save as ") +
                                 (save ? "" : Short(path));
        if (!ran) {
            m_faults.push_back("the other user's save did not finish");
            return what;
        }
        std::istringstream in(report);
        std::string modified, bound, title, line, messages;
        std::getline(in, modified);
        std::getline(in, bound);
        std::getline(in, title);
        while (std::getline(in, line))
            messages += line + "\n";
        if (modified != (m_model.Modified() ? "1" : "0"))
            m_faults.push_back("after the refused save the text counts as " +
                               std::string(modified == "1" ? "unsaved" : "saved"));
        if (bound != m_model.bound)
            m_faults.push_back("after the refused save the document's file is '" + bound + "'");
        if (title != m_model.title)
            m_faults.push_back("after the refused save the title is '" + title + "'");
        const std::string said = "can't save file '" + path + "' (" + write.reason + ")";
        if (messages != said + "\n")
            m_faults.push_back("the refused save said:\n" + messages + "instead of: " + said);
        (void)expect;
        return what + ", refused";
    }

    // ---------------------------------------------------------- the checks

    std::set<std::string> Listing(const fs::path& dir)
    {
        std::set<std::string> names;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir, ec))
            if (!e.is_directory())
                names.insert(e.path().string());
        return names;
    }

    void Check(const Expect& expect, size_t requestsBefore, size_t messagesBefore)
    {
        if (!m_frame) {
            m_faults.push_back("no window");
            return;
        }
        // The window answers: an event posted now is handled.
        bool answered = false;
        m_frame->CallAfter([&answered] { answered = true; });
        if (!PumpUntil([&] { return answered; }))
            m_faults.push_back("the window does not answer");

        const std::string text = DocText(edit());
        const std::string& want = m_model.Text();
        if (text != want) {
            size_t i = 0;
            while (i < text.size() && i < want.size() && text[i] == want[i])
                ++i;
            m_faults.push_back("the editor holds " + std::to_string(text.size()) + " bytes instead of " +
                               std::to_string(want.size()) + ", first difference at " + std::to_string(i));
        }
        if (edit()->Modified() != m_model.Modified())
            m_faults.push_back(m_model.Modified() ? "unsaved text counts as saved" : "saved text counts as unsaved");
        if (edit()->GetReadOnly() != m_model.readOnly)
            m_faults.push_back(m_model.readOnly ? "read-only mode went off" : "read-only mode came on");
        if (edit()->m_filePath.utf8_string() != m_model.bound)
            m_faults.push_back("the document's file is '" + edit()->m_filePath.utf8_string() + "' instead of '" +
                               m_model.bound + "'");
        if (edit()->GetEOLMode() != m_model.eolMode)
            m_faults.push_back("new lines end in mode " + std::to_string(edit()->GetEOLMode()) + " instead of " +
                               std::to_string(m_model.eolMode));
        if (m_frame->GetTitle().utf8_string() != m_model.title)
            m_faults.push_back("the title is '" + m_frame->GetTitle().utf8_string() + "' instead of '" +
                               m_model.title + "'");
        if (m_chooser.requests.size() - requestsBefore != expect.fileRequests)
            m_faults.push_back("the file dialog came " + std::to_string(m_chooser.requests.size() - requestsBefore) +
                               " times instead of " + std::to_string(expect.fileRequests));

        // What the program said must be what the step expects: every failed
        // save says so, and nothing else is reported.
        std::vector<std::string> said;
        for (size_t i = messagesBefore; i < m_log->messages.size(); ++i) {
            // The test's program folder has no resource file; a started
            // window says so, which is the test's doing, not the program's.
            // Likewise the recovery journal's word that a file-size limit the
            // session set stopped it: that limit is there for the saves.
            if (m_log->messages[i].rfind("XRC error", 0) != 0 &&
                m_log->messages[i].rfind("Recovery is off", 0) != 0)
                said.push_back(m_log->messages[i]);
        }
        if (said != expect.messages) {
            std::string all;
            for (const std::string& m : said)
                all += "\n    " + m;
            std::string wanted;
            for (const std::string& m : expect.messages)
                wanted += "\n    " + m;
            m_faults.push_back("the program said:" + (all.empty() ? std::string(" nothing") : all) +
                               "\n  instead of:" + (wanted.empty() ? std::string(" nothing") : wanted));
        }

        // Every file holds what the model says: the bytes it had, or the text
        // of the last save that succeeded; never a mix, never empty by
        // accident.
        std::set<std::string> known;
        for (const auto& file : m_model.files) {
            std::error_code ec;
            const bool exists = fs::exists(file.first, ec);
            if (file.second)
                known.insert(file.first);
            if (exists != file.second.has_value()) {
                m_faults.push_back(Short(file.first) + (exists ? " exists" : " is missing"));
                continue;
            }
            if (exists && ReadBytes(file.first) != *file.second)
                m_faults.push_back(Short(file.first) + " holds " + std::to_string(fs::file_size(file.first)) +
                                   " bytes that are neither its old ones nor the saved text (" +
                                   std::to_string(file.second->size()) + " bytes)");
        }
        // No temporary file or copy is left behind.
        std::vector<fs::path> folders = {m_work.path(), m_work / "locked"};
        if (m_small->Ready())
            folders.push_back(m_small->Path());
        if (m_whole->Ready())
            folders.push_back(m_whole->Path());
        for (const fs::path& folder : folders)
            for (const std::string& name : Listing(folder))
                if (!known.count(name))
                    m_faults.push_back("left behind: " + Short(name));

        // The remembered file is the one the next start opens.
        wxFileConfig config(wxString(), wxString(), Wx(ConfigFile()), wxString(), wxCONFIG_USE_LOCAL_FILE);
        config.SetExpandEnvVars(false);
        const std::string remembered = config.Read("path", wxString()).utf8_string();
        if (remembered != m_model.remembered)
            m_faults.push_back("the remembered file is '" + remembered + "' instead of '" + m_model.remembered +
                               "'");
    }

    // ---------------------------------------------------------- the run

    using Action = std::string (SessionRandomRun::*)(Expect&);

    // One step: an action chosen by weight, then every check.
    std::string Step()
    {
        struct Weighted
        {
            unsigned weight;
            Action action;
            bool usable;
        };
        const bool otherUser = m_root && m_otherUserWhy.empty();
        const Weighted actions[] = {
            {12, &SessionRandomRun::Open, true},
            {14, &SessionRandomRun::Type, true},
            {5, &SessionRandomRun::Enter, true},
            {6, &SessionRandomRun::Delete, true},
            {6, &SessionRandomRun::CutOrCopy, true},
            {6, &SessionRandomRun::Paste, true},
            {10, &SessionRandomRun::UndoRedo, true},
            {3, &SessionRandomRun::LineEnds, true},
            {3, &SessionRandomRun::ReadOnly, true},
            {9, &SessionRandomRun::Save, true},
            {7, &SessionRandomRun::SaveAs, true},
            {4, &SessionRandomRun::Close, true},
            {3, &SessionRandomRun::Quit, true},
            {5, &SessionRandomRun::OtherProgram, true},
            {2, &SessionRandomRun::FillDisk, m_small->Ready()},
            {2, &SessionRandomRun::SaveUnderSizeLimit, true},
            {2, &SessionRandomRun::AsOtherUser, otherUser},
            {2, &SessionRandomRun::PasteAtTheLimit, true},
            {4, &SessionRandomRun::SameSecondWriter, m_whole->Ready()},
            {4, &SessionRandomRun::SeveralSelections, true},
            {3, &SessionRandomRun::PasteAtTwoCarets, true},
            {3, &SessionRandomRun::RectangleCutAndPaste, true},
            {1, &SessionRandomRun::CodePage, true},
        };
        unsigned total = 0;
        for (const Weighted& a : actions)
            total += a.usable ? a.weight : 0;
        unsigned roll = Pick(total);
        Action chosen = nullptr;
        for (const Weighted& a : actions) {
            if (!a.usable)
                continue;
            if (roll < a.weight) {
                chosen = a.action;
                break;
            }
            roll -= a.weight;
        }
        Expect expect;
        const size_t requests = m_chooser.requests.size();
        const size_t messages = m_log->messages.size();
        std::string what = (this->*chosen)(expect);
        Check(expect, requests, messages);
        return what + expect.note;
    }

    TempDir m_work;
    std::unique_ptr<SmallDisk> m_small;
    std::unique_ptr<WholeSecondDisk> m_whole;
    size_t m_sameSecondRewrites = 0;
    size_t m_rectangles = 0;
    std::map<std::string, std::set<size_t>> m_heldBefore;  // by the second writer's files
    std::unique_ptr<LogCapture> m_log;
    ScopedFileChooser m_chooser;
    std::mt19937 m_random;
    Model m_model;
    std::vector<std::string> m_faults;
    bool m_root = false;
    Account m_other;
    std::string m_otherUserWhy;
    bool m_asOtherUser = false;
    size_t m_sizeLimit = 0;
    int m_eolOfANewWindow = wxSTC_EOL_LF;
    size_t m_documents = 0;
};

}  // namespace

TEST_F(SessionRandomRun, NoWorkIsEverLost)
{
    const unsigned long seed = Seed();
    const long budgetMs = BudgetMs();
    m_random.seed(static_cast<std::mt19937::result_type>(seed));
    if (!m_small->Ready())
        std::printf("session run: no small disk (%s); the file-size limit stands in for a full disk\n",
                    m_small->Why().c_str());
    if (!m_whole->Ready())
        std::printf("session run: no whole-second disk (%s); no second writer within one second\n",
                    m_whole->Why().c_str());
    if (!m_root)
        std::printf("session run: not root; the write-protected file and the locked folder refuse this "
                    "user's own saves\n");
    else if (!m_otherUserWhy.empty())
        std::printf("session run: no saves as another user (%s)\n", m_otherUserWhy.c_str());
    WritePool();
    // The clipboard starts with a known text, whatever ran before.
    const std::string start = "(START)\n";
    edit()->SetText(start);
    edit()->SelectQuietly(0, static_cast<int>(start.size()));
    Command(wxID_COPY);
    edit()->ClearAll();
    edit()->EmptyUndoBuffer();
    edit()->SetSavePoint();
    m_model.clipboard = start;

    wxStopWatch watch;
    std::vector<std::string> done;
    do {
        done.push_back(Step());
        if (!m_faults.empty() || HasFailure()) {
            std::string story;
            for (size_t i = done.size() > 40 ? done.size() - 40 : 0; i < done.size(); ++i)
                story += "\n  " + std::to_string(i + 1) + ". " + done[i];
            std::string faults;
            for (const std::string& f : m_faults)
                faults += "\n  " + f;
            FAIL() << "seed " << seed << ", after step " << done.size() << ":" << faults
                   << "\nlast actions:" << story;
        }
    } while (watch.Time() < budgetMs);
    RecordProperty("seed", std::to_string(seed));
    std::printf("session run: seed %lu, %zu actions, %zu documents in %.0f s\n", seed, done.size(),
                m_documents, watch.Time() / 1000.0);
    std::printf("session run: %zu rewrites by the second writer within their file's second\n",
                m_sameSecondRewrites);
    std::printf("session run: %zu rectangles cut and pasted back\n", m_rectangles);
}

// ---------------------------------------------------------------- what the run found

// Ends the test program when a step has not returned after a generous
// deadline: a command that never returns would otherwise hold the suite
// until the runner gives up, without saying which step it was.
class Watchdog
{
public:
    explicit Watchdog(std::string what) : m_what(std::move(what)), m_thread([this] { Watch(); }) {}
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_done = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }

private:
    void Watch()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_wake.wait_for(lock, std::chrono::seconds(120), [this] { return m_done; })) {
            std::fprintf(stderr, "FAILED: the window hangs %s\n", m_what.c_str());
            std::abort();
        }
    }

    std::string m_what;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_done = false;
    std::thread m_thread;
};

// The shortest sequence of each fault the random session found, as a row.
class SessionFinding : public FrameFixture
{
protected:
    Edit* edit() { return m_frame->m_edit; }
    void Open(const fs::path& file)
    {
        m_chooser.Pick(file);
        Command(wxID_OPEN);
    }

    TempDir m_work;
    ScopedFileChooser m_chooser;
};

TEST_F(SessionFinding, ShortestSequences)
{
    const std::string lf = "N10 G01 X1\nN20 G02 X2\n";
    const struct
    {
        const char* name;
        std::function<void()> steps;
        std::function<void()> check;
    } rows[] = {
        // The control's conversion inserts the new line end and deletes the
        // old one, then looks at the same place again; with both refused it
        // looked there for ever, and the window never answered again.
        {"read-only on, then line ends converted",
         [&] {
             WriteBytes(m_work / "lf.ngc", lf);
             Open(m_work / "lf.ngc");
             Command(ID_READONLY);
             Watchdog watchdog("converting the line ends of a read-only document");
             Command(ID_CONVERTCR);
         },
         [&] {
             EXPECT_EQ(lf, DocText(edit()));
             EXPECT_FALSE(edit()->Modified());
             EXPECT_EQ(wxSTC_EOL_CR, edit()->GetEOLMode()) << "new lines end as chosen";
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        StartFrame();
        row.steps();
        row.check();
    }
}
