// journal_kill_helper session PROGRAM SEED LOG
// journal_kill_helper recover PROGRAM OUT
//
// The child VELDO of the kill test (journal_kill_test.cpp). Needs an X
// display.
//
// session: the main window opens PROGRAM and goes through a random editing
// session until it is killed: typing, deleting, a large block inserted, undo
// and redo, line-end conversion, case change, now and then a save. Before
// each step it appends to LOG the time (ms since the epoch) and the hash
// and length of the text the step leads to, as the session's model has it,
// and "save" or "step"
// (tests/session_model.h); a step whose text differs from the model's writes
// "mismatch" and ends the helper with status 4.
//
// recover: starts the main window on PROGRAM as a user does after the kill,
// answers Yes to the recovery question and OK to every message, then writes
// to OUT the text the editor shows; OUT.info gets whether it is modified, the
// document's file and every message shown, one a line.
#include "app/veldo.h"
#include "common/ids.h"
#include "editor/contenthash.h"
#include "editor/edit.h"
#include "editor/prefs.h"
#include "session_model.h"

#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

long long NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Answers every box as the user after a kill does: Yes to recovering.
class AnswerYes : public wxModalDialogHook
{
public:
    std::vector<std::string> messages;

protected:
    int Enter(wxDialog* dialog) override
    {
        if (auto* box = dynamic_cast<wxMessageDialog*>(dialog)) {
            std::string m = box->GetMessage().utf8_string();
            std::replace(m.begin(), m.end(), '\n', ' ');
            messages.push_back(m);
            return (box->GetMessageDialogStyle() & wxYES_NO) ? wxID_YES : wxID_OK;
        }
        messages.push_back("unexpected dialog");
        return wxID_CANCEL;
    }
    void Exit(wxDialog*) override {}
};

// What the program reports through the log, kept with the boxes' messages.
class LogToList : public wxLog
{
public:
    explicit LogToList(std::vector<std::string>& to) : m_to(to) {}

protected:
    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo&) override
    {
        if (level > wxLOG_Message)
            return;
        std::string m = msg.utf8_string();
        std::replace(m.begin(), m.end(), '\n', ' ');
        m_to.push_back(m);
    }

private:
    std::vector<std::string>& m_to;
};

void Pump()
{
    wxTheApp->ProcessPendingEvents();
    // Where the program's loop would go idle: the journal takes whole
    // actions there.
    wxTheApp->ProcessIdle();
}

class Session
{
public:
    Session(AppFrame* frame, unsigned seed, int log) : m_frame(frame), m_rng(seed), m_log(log)
    {
        const int length = edit()->GetTextLength();
        m_model.Loaded(std::string(length > 0 ? edit()->GetCharacterPointer() : "", static_cast<size_t>(length)));
        m_model.eolMode = edit()->GetEOLMode();
        Log(m_model.Text());
    }

    [[noreturn]] void Run()
    {
        for (;;) {
            Forget();
            Step();
            const int length = edit()->GetTextLength();
            const std::string shown(length > 0 ? edit()->GetCharacterPointer() : "", static_cast<size_t>(length));
            if (shown != m_model.Text()) {
                const std::string line = "mismatch after " + m_last + "\n";
                (void)::write(m_log, line.data(), line.size());
                _exit(4);
            }
            Pump();
        }
    }

private:
    Edit* edit() { return m_frame->m_edit; }
    unsigned Pick(unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(m_rng); }
    bool Chance(unsigned percent) { return Pick(100) < percent; }
    // A place between characters: the control moves one inside a character
    // to its start.
    int Position()
    {
        const std::string& text = m_model.Text();
        size_t at = Pick(static_cast<unsigned>(text.size()) + 1);
        while (at > 0 && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
            --at;
        return static_cast<int>(at);
    }
    int End(int from, unsigned most)
    {
        int to = std::min<int>(static_cast<int>(m_model.Text().size()), from + static_cast<int>(Pick(most)));
        while (to > from && to < static_cast<int>(m_model.Text().size()) &&
               (static_cast<unsigned char>(m_model.Text()[static_cast<size_t>(to)]) & 0xC0) == 0x80)
            --to;
        return to;
    }
    void Command(int id)
    {
        wxCommandEvent event(wxEVT_MENU, id);
        m_frame->GetEventHandler()->ProcessEvent(event);
    }

    // One write a line, before the step: a kill at any moment finds every
    // text the editor may have held in the log.
    void Log(const std::string& text, const char* kind = "step")
    {
        char line[128];
        const int n = std::snprintf(line, sizeof line, "%lld %016llx %zu %s\n", NowMs(),
                                    static_cast<unsigned long long>(ContentHash::Of(text.data(), text.size())),
                                    text.size(), kind);
        if (::write(m_log, line, static_cast<size_t>(n)) != n)
            _exit(5);
    }

    void Change(const std::string& next)
    {
        Log(next);
        m_model.Change(next);
    }

    // The history is let go once it holds more than 256 MB, in the control
    // and in the model alike: a hundred states of 100 MB would not fit.
    void Forget()
    {
        if (m_model.history.size() < 4 || m_model.Text().size() * m_model.history.size() < (256u << 20))
            return;
        edit()->EmptyUndoBuffer();
        const bool saved = !m_model.Modified();
        m_model.history.assign(1, m_model.Text());
        m_model.at = 0;
        m_model.savePoint = saved ? 0 : -1;
    }

    void Step()
    {
        const unsigned roll = Pick(100);
        std::string text = m_model.Text();
        if (roll < 40) {
            const char* snippets[] = {"G01 X1.5", "(NOTE)", "M30", "#1=2", "\xC2\xB0", "N5 G00 Y-2.25", "F300", "x"};
            const std::string snippet = snippets[Pick(8)];
            const int at = Position();
            text.insert(static_cast<size_t>(at), snippet);
            Change(text);
            edit()->GotoPos(at);
            // One undo step each, as the model has it, not merged with the
            // typing before.
            edit()->BeginUndoAction();
            edit()->AddTextRaw(snippet.c_str(), static_cast<int>(snippet.size()));
            edit()->EndUndoAction();
            m_last = "type at " + std::to_string(at);
        } else if (roll < 55) {
            if (text.empty())
                return;
            const int from = Position();
            const int to = End(from, 300);
            if (from >= to)
                return;
            text.erase(static_cast<size_t>(from), static_cast<size_t>(to - from));
            Change(text);
            edit()->SelectQuietly(from, to);
            Command(wxID_CLEAR);
            m_last = "delete " + std::to_string(from) + ".." + std::to_string(to);
        } else if (roll < 60) {
            // A large block at once, as a paste brings it, in lines of 64 KB:
            // a caret move into a line of megabytes costs the control
            // seconds, and the session would no longer reach its kill.
            std::string lines(static_cast<size_t>(1 + Pick(3u << 20)), 'G');
            for (size_t i = 65535; i < lines.size(); i += 65536)
                lines[i] = '\n';
            const std::string block = WithLineEnds(lines, m_model.eolMode);
            const int at = Position();
            text.insert(static_cast<size_t>(at), block);
            Change(text);
            edit()->GotoPos(at);
            edit()->BeginUndoAction();
            edit()->AddTextRaw(block.data(), static_cast<int>(block.size()));
            edit()->EndUndoAction();
            m_last = "large insertion at " + std::to_string(at);
        } else if (roll < 80) {
            const bool undo = Chance(65);
            size_t at = m_model.at;
            if (undo && at > 0)
                --at;
            else if (!undo && at + 1 < m_model.history.size())
                ++at;
            Log(m_model.history[at]);
            m_model.at = at;
            Command(undo ? wxID_UNDO : wxID_REDO);
            m_last = undo ? "undo" : "redo";
        } else if (roll < 88) {
            const int modes[] = {wxSTC_EOL_CRLF, wxSTC_EOL_CR, wxSTC_EOL_LF};
            const int ids[] = {ID_CONVERTCRLF, ID_CONVERTCR, ID_CONVERTLF};
            const unsigned which = Pick(3);
            const std::string converted = WithLineEnds(text, modes[which]);
            if (converted == text)
                return;
            Change(converted);
            Command(ids[which]);
            m_model.eolMode = modes[which];
            m_last = "line ends";
        } else if (roll < 94) {
            const int from = Position();
            const int to = End(from, 400);
            const bool upper = Chance(50);
            std::string changed = text;
            for (int i = from; i < to; ++i) {
                char& c = changed[static_cast<size_t>(i)];
                if (upper && c >= 'a' && c <= 'z')
                    c = static_cast<char>(c - 'a' + 'A');
                else if (!upper && c >= 'A' && c <= 'Z')
                    c = static_cast<char>(c - 'A' + 'a');
            }
            if (changed == text)
                return;
            Change(changed);
            edit()->SelectQuietly(from, to);
            Command(upper ? ID_CHANGEUPPER : ID_CHANGELOWER);
            m_last = "case";
        } else {
            if (!m_model.Modified())
                return;
            // The text the save leads to is the one shown: logged again, as
            // its time is the save's.
            Log(text, "save");
            Command(wxID_SAVE);
            m_model.savePoint = static_cast<long>(m_model.at);
            m_last = "save";
        }
    }

    AppFrame* m_frame;
    std::mt19937 m_rng;
    int m_log;
    Model m_model;
    std::string m_last;
};

}  // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (!((mode == "session" && argc == 5) || (mode == "recover" && argc == 4))) {
        std::fprintf(stderr, "usage: journal_kill_helper session PROGRAM SEED LOG | recover PROGRAM OUT\n");
        return 2;
    }
    wxApp::SetInstance(new App);
    int wxArgc = 1;
    if (!wxEntryStart(wxArgc, argv)) {
        std::fprintf(stderr, "journal_kill_helper: cannot start the toolkit (is DISPLAY set?)\n");
        return 2;
    }
    InitLanguageNames();
    CreateGlobals();
    wxArrayString args;
    args.Add("veldo");
    args.Add(wxString::FromUTF8(argv[2]));

    if (mode == "session") {
        const int log = ::open(argv[4], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (log < 0)
            return 3;
        AnswerYes answers;
        answers.Register();
        auto* frame = new AppFrame("VELDO", args);
        frame->Show();
        Pump();
        Session(frame, static_cast<unsigned>(std::stoul(argv[3])), log).Run();
    }

    AnswerYes answers;
    answers.Register();
    delete wxLog::SetActiveTarget(new LogToList(answers.messages));
    auto* frame = new AppFrame("VELDO", args);
    Pump();
    Edit* edit = frame->m_edit;
    const int length = edit->GetTextLength();
    {
        std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
        out.write(length > 0 ? edit->GetCharacterPointer() : "", length);
    }
    std::ofstream info(std::string(argv[3]) + ".info", std::ios::trunc);
    info << edit->Modified() << "\n" << edit->m_filePath.utf8_string() << "\n";
    for (const std::string& m : answers.messages)
        info << m << "\n";
    info.close();
    // Straight out, as a kill would: what matters is on disk.
    _exit(0);
}
