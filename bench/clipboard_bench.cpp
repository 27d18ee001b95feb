// Select all, copy, cut, paste, delete, undo and selecting with the keys on a
// large program, in VELDO and in a peer editor, both started as a user
// starts them and driven by key presses through the X server.
//
//   clipboard_bench VELDO SOURCE_DIR PROGRAM WORK_DIR REPETITIONS [PEER]
//
// Each action is timed from the key press until the program has gone idle:
// it has answered two window-manager pings in a row (the second sent after
// the first came back, so the drawing the action queued is done too). The
// two programs take turns, one run each per repetition. Peak memory is the
// process's peak resident size over the whole run, per byte of the program.
// What other programs read from the clipboard and the primary selection is
// read back over X and compared with the file's bytes.
#include "figures.h"

#include "../tests/xselection.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

[[noreturn]] void Fail(const std::string& what)
{
    std::fprintf(stderr, "clipboard_bench: %s\n", what.c_str());
    std::exit(1);
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The process's peak resident size in bytes.
double PeakBytes(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atof(line.c_str() + 6) * 1024.0;
    return -1;
}

// A text this process offers on the clipboard, as another program would
// (large ones in the incremental transfer).
struct Offer
{
    std::string text;
    struct Transfer
    {
        Window requestor;
        Atom property;
        size_t sent;
    };
    std::vector<Transfer> transfers;
    int done = 0;  // transfers finished
};

class X
{
public:
    X()
    {
        d = XOpenDisplay(nullptr);
        if (!d)
            Fail("no display");
        // A requestor may be gone before its transfer ends; that is its
        // business, not a failure of the measurement.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        root = DefaultRootWindow(d);
        self = XCreateSimpleWindow(d, root, 0, 0, 1, 1, 0, 0, 0);
        XSelectInput(d, root, SubstructureNotifyMask);
        protocols = Atom_("WM_PROTOCOLS");
        ping = Atom_("_NET_WM_PING");
        clipboard = Atom_("CLIPBOARD");
        targets = Atom_("TARGETS");
        utf8 = Atom_("UTF8_STRING");
        incr = Atom_("INCR");
    }
    ~X() { XCloseDisplay(d); }

    Atom Atom_(const char* name) { return XInternAtom(d, name, False); }

    // Whether the window's title names the file: the editor's window does, a
    // progress window shown while the file loads does not (and goes away).
    bool TitleNames(Window w, const std::string& name)
    {
        char* title = nullptr;
        if (!XFetchName(d, w, &title) || !title)
            return false;
        const bool names = std::string(title).find(name) != std::string::npos;
        XFree(title);
        return names;
    }

    // The top-level window of the process that is titled with the file's
    // name, once it has one.
    Window WindowOf(pid_t pid, const std::string& name, double timeout)
    {
        const Atom list = Atom_("_NET_CLIENT_LIST"), wmPid = Atom_("_NET_WM_PID");
        const double end = bench::Now() + timeout;
        while (bench::Now() < end) {
            Atom type;
            int format;
            unsigned long n = 0, after;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(d, root, list, 0, 4096, False, XA_WINDOW, &type, &format, &n, &after, &data) ==
                    Success &&
                data) {
                const Window* w = reinterpret_cast<Window*>(data);
                for (unsigned long i = 0; i < n; ++i) {
                    unsigned char* p = nullptr;
                    unsigned long m = 0;
                    if (XGetWindowProperty(d, w[i], wmPid, 0, 1, False, XA_CARDINAL, &type, &format, &m, &after, &p) ==
                            Success &&
                        p) {
                        const long owner = *reinterpret_cast<long*>(p);
                        XFree(p);
                        if (m == 1 && owner == pid && TitleNames(w[i], name)) {
                            const Window found = w[i];
                            XFree(data);
                            return found;
                        }
                    }
                }
                XFree(data);
            }
            usleep(50000);
        }
        return 0;
    }

    // Sends a ping and waits for its answer, serving the clipboard offer
    // meanwhile. False when none came before the deadline.
    bool Ping(Window w, double timeout)
    {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = protocols;
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(ping);
        e.xclient.data.l[1] = ++serial;
        e.xclient.data.l[2] = static_cast<long>(w);
        XSendEvent(d, w, False, NoEventMask, &e);
        XFlush(d);
        const long want = serial;
        bool answered = false;
        Wait([&](XEvent& ev) {
            if (ev.type == ClientMessage && ev.xclient.message_type == protocols &&
                static_cast<Atom>(ev.xclient.data.l[0]) == ping && ev.xclient.data.l[1] == want)
                answered = true;
            return answered;
        },
             timeout);
        return answered;
    }

    // Until a transfer of the clipboard offer has ended.
    bool Transferred(double timeout)
    {
        const int before = offer.done;
        Wait([&](XEvent&) { return offer.done > before; }, timeout);
        return offer.done > before;
    }

    // Until the program answers two pings in a row.
    bool Idle(Window w, double timeout = 600) { return Ping(w, timeout) && Ping(w, timeout); }

    void Keys(std::initializer_list<KeySym> keys)
    {
        std::vector<KeyCode> codes;
        for (KeySym k : keys)
            codes.push_back(XKeysymToKeycode(d, k));
        for (KeyCode c : codes)
            XTestFakeKeyEvent(d, c, True, CurrentTime);
        for (auto it = codes.rbegin(); it != codes.rend(); ++it)
            XTestFakeKeyEvent(d, *it, False, CurrentTime);
        XFlush(d);
    }

    void Activate(Window w)
    {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = Atom_("_NET_ACTIVE_WINDOW");
        e.xclient.format = 32;
        e.xclient.data.l[0] = 2;
        XSendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
        XFlush(d);
        for (int i = 0; i < 100; ++i) {
            Window focus;
            int revert;
            XGetInputFocus(d, &focus, &revert);
            if (focus == w)
                break;
            usleep(20000);
        }
    }

    void OfferClipboard(std::string text)
    {
        offer.text = std::move(text);
        offer.transfers.clear();
        XSetSelectionOwner(d, clipboard, self, CurrentTime);
        XFlush(d);
        if (XGetSelectionOwner(d, clipboard) != self)
            Fail("cannot take the clipboard");
    }

    Display* d;
    Window root, self;
    Atom protocols, ping, clipboard, targets, utf8, incr;
    long serial = 0;
    Offer offer;

private:
    void Wait(const std::function<bool(XEvent&)>& done, double timeout)
    {
        const double end = bench::Now() + timeout;
        while (bench::Now() < end) {
            if (!XPending(d)) {
                pollfd p = {ConnectionNumber(d), POLLIN, 0};
                poll(&p, 1, 100);
                continue;
            }
            XEvent ev;
            XNextEvent(d, &ev);
            Serve(ev);
            if (done(ev))
                return;
        }
    }

    // The owner's side of a clipboard transfer.
    void Serve(XEvent& ev)
    {
        const size_t chunk = 256 * 1024;
        if (ev.type == SelectionRequest) {
            const XSelectionRequestEvent& r = ev.xselectionrequest;
            XEvent reply{};
            reply.xselection.type = SelectionNotify;
            reply.xselection.requestor = r.requestor;
            reply.xselection.selection = r.selection;
            reply.xselection.target = r.target;
            reply.xselection.time = r.time;
            reply.xselection.property = r.property ? r.property : r.target;
            if (r.selection != clipboard || offer.text.empty()) {
                reply.xselection.property = None;
            } else if (r.target == targets) {
                const Atom list[] = {targets, utf8};
                XChangeProperty(d, r.requestor, reply.xselection.property, XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(list), 2);
            } else if (r.target == utf8 && offer.text.size() <= chunk) {
                XChangeProperty(d, r.requestor, reply.xselection.property, utf8, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(offer.text.data()),
                                static_cast<int>(offer.text.size()));
            } else if (r.target == utf8) {
                const long size = static_cast<long>(offer.text.size());
                XSelectInput(d, r.requestor, PropertyChangeMask);
                XChangeProperty(d, r.requestor, reply.xselection.property, incr, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(&size), 1);
                offer.transfers.push_back({r.requestor, reply.xselection.property, 0});
            } else {
                reply.xselection.property = None;
            }
            XSendEvent(d, r.requestor, False, NoEventMask, &reply);
            XFlush(d);
        } else if (ev.type == PropertyNotify && ev.xproperty.state == PropertyDelete) {
            for (auto it = offer.transfers.begin(); it != offer.transfers.end(); ++it) {
                if (it->requestor != ev.xproperty.window || it->property != ev.xproperty.atom)
                    continue;
                const size_t n = std::min(chunk, offer.text.size() - it->sent);
                XChangeProperty(d, it->requestor, it->property, utf8, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(offer.text.data() + it->sent),
                                static_cast<int>(n));
                XFlush(d);
                if (n == 0) {
                    XSelectInput(d, it->requestor, NoEventMask);
                    offer.transfers.erase(it);
                    ++offer.done;
                } else {
                    it->sent += n;
                }
                break;
            }
        } else if (ev.type == SelectionClear) {
            offer.text.clear();
        }
    }
};

struct Program
{
    std::string name;
    std::vector<std::string> argv;
    std::string cwd;
};

pid_t Start(const Program& p, const std::string& logPath)
{
    bench::ForgetJournals();
    std::vector<char*> argv;
    for (const std::string& a : p.argv)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // The program finds its resources in the folder it is started in.
    const std::string cwd = p.cwd;
    pid_t pid = -1;
    const std::string here = get_current_dir_name();
    if (!cwd.empty() && chdir(cwd.c_str()) != 0)
        Fail("cannot enter " + cwd);
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    if (chdir(here.c_str()) != 0)
        Fail("cannot return to " + here);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        Fail("cannot start " + p.argv[0]);
    return pid;
}

void Stop(pid_t pid)
{
    kill(pid, SIGKILL);
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

using Results = std::map<std::string, std::vector<double>>;

// One run: start with the program, the actions in order, each timed.
void RunOnce(X& x, const Program& p, const std::string& file, const std::string& bytes, bool check,
             const std::string& logPath, Results& out)
{
    const pid_t pid = Start(p, logPath);
    const Window w = x.WindowOf(pid, file.substr(file.find_last_of('/') + 1), 300);
    if (!w)
        Fail(p.name + " showed no window");
    // Loaded: the program answers promptly again.
    for (int quick = 0; quick < 2;) {
        const double t0 = bench::Now();
        if (!x.Ping(w, 600))
            Fail(p.name + " does not answer");
        quick = bench::Now() - t0 < 0.2 ? quick + 1 : 0;
        usleep(100000);
    }
    x.Activate(w);
    if (!x.Idle(w))
        Fail(p.name + " does not answer");

    auto timed = [&](const char* name, std::initializer_list<KeySym> keys) {
        const double t0 = bench::Now();
        x.Keys(keys);
        if (!x.Idle(w))
            Fail(p.name + " did not finish " + name);
        out[name].push_back(bench::Now() - t0);
        std::fprintf(stderr, "%s %s %.3f s\n", p.name.c_str(), name, out[name].back());
    };
    auto read = [&](const char* figure, const char* selection, const std::string& expected) {
        std::string got;
        const double t0 = bench::Now();
        const bool ok = ReadXSelection(selection, got, nullptr, 600000);
        out[figure].push_back(bench::Now() - t0);
        if (check && (!ok || got != expected))
            Fail(p.name + ": " + selection + " does not hold the selected bytes (" + std::to_string(got.size()) +
                 " bytes)");
    };

    timed("select-all", {XK_Control_L, XK_a});
    read("primary-read-by-other", "PRIMARY", bytes);
    timed("copy", {XK_Control_L, XK_c});
    read("clipboard-read-by-other", "CLIPBOARD", bytes);
    timed("cut", {XK_Control_L, XK_x});
    timed("paste", {XK_Control_L, XK_v});
    x.Keys({XK_Control_L, XK_a});
    x.Idle(w);
    timed("delete", {XK_Delete});
    timed("undo", {XK_Control_L, XK_z});
    x.Keys({XK_Control_L, XK_End});
    x.Idle(w);
    timed("select-to-start", {XK_Control_L, XK_Shift_L, XK_Home});
    timed("shift-down", {XK_Shift_L, XK_Down});
    read("primary-after-keys", "PRIMARY", bytes.substr(bytes.find('\n') + 1));
    out["peak-memory-per-byte"].push_back(PeakBytes(pid) / static_cast<double>(bytes.size()));

    // Text from another program: 10 MB, then the whole program's size.
    for (const auto& [name, size] : {std::pair<const char*, size_t>{"paste-10MB-from-other", 10u << 20},
                                     std::pair<const char*, size_t>{"paste-100MB-from-other", bytes.size()}}) {
        x.OfferClipboard(bytes.substr(0, size));
        x.Keys({XK_Control_L, XK_End});
        x.Idle(w);
        // The program waits for the text in a loop of its own, where it
        // answers pings: done is when the text has come over and the
        // program is idle after it.
        const double t0 = bench::Now();
        x.Keys({XK_Control_L, XK_v});
        if (!x.Transferred(600) || !x.Idle(w))
            Fail(p.name + " did not take the pasted text");
        out[name].push_back(bench::Now() - t0);
        std::fprintf(stderr, "%s %s %.3f s\n", p.name.c_str(), name, out[name].back());
    }
    if (check) {
        // Both pastes landed at the end, whole.
        x.Keys({XK_Control_L, XK_a});
        x.Idle(w);
        std::string got;
        const std::string expected = bytes + bytes.substr(0, 10u << 20) + bytes;
        if (!ReadXSelection("PRIMARY", got, nullptr, 600000) || got != expected) {
            size_t at = 0;
            while (at < got.size() && at < expected.size() && got[at] == expected[at])
                ++at;
            Fail(p.name + ": the text pasted from another program is not in the document (" +
                 std::to_string(got.size()) + " bytes, " + std::to_string(expected.size()) +
                 " expected, first difference at " + std::to_string(at) + ")");
        }
    }
    Stop(pid);
    (void)file;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 6) {
        std::fprintf(stderr, "usage: %s VELDO SOURCE_DIR PROGRAM WORK_DIR REPETITIONS [PEER]\n", argv[0]);
        return 2;
    }
    // The programs start in other folders: every path is made absolute.
    auto absolute = [](const char* path) {
        char* real = realpath(path, nullptr);
        if (!real)
            Fail(std::string("no such path: ") + path);
        std::string s = real;
        free(real);
        return s;
    };
    const std::string veldo = absolute(argv[1]), source = absolute(argv[2]), file = absolute(argv[3]),
                      work = absolute(argv[4]);
    const int reps = std::max(1, std::atoi(argv[5]));
    const std::string peer = argc > 6 ? argv[6] : "geany";
    const std::string bytes = ReadFile(file);
    if (bytes.empty())
        Fail("cannot read " + file);

    X x;
    const Program ours{"veldo", {veldo, file}, source};
    const std::string peerConfig = work + "/peer-config";
    const Program peerProgram{peer, {peer, "-i", "-m", "-n", "-p", "-s", "-c", peerConfig, file}, work};
    const bool havePeer = system(("command -v " + peer + " >/dev/null 2>&1").c_str()) == 0;

    Results mine, theirs;
    for (int r = 0; r < reps; ++r) {
        RunOnce(x, ours, file, bytes, true, work + "/clipboard_bench-veldo.log", mine);
        if (havePeer)
            RunOnce(x, peerProgram, file, bytes, false, work + "/clipboard_bench-peer.log", theirs);
    }

    // The actions the figures are set for: each within a second, or within
    // the peer's time where the peer needs longer.
    const char* actions[] = {"select-all", "copy",     "cut",       "paste",
                             "delete",     "undo",     "select-to-start", "shift-down",
                             "paste-10MB-from-other", "paste-100MB-from-other"};
    for (const char* name : actions) {
        bench::Figure f{name, bench::Median(mine[name]), "s", havePeer ? "peer " + peer : "", 0, "", false};
        f.peer = havePeer ? bench::Median(theirs[name]) : 0;
        const double limit = std::max(1.0, f.peer);
        char target[32];
        std::snprintf(target, sizeof target, "<= %.3g s", limit);
        f.target = target;
        f.met = f.value <= limit;
        bench::Print(f);
    }
    // Another program reading what was selected or copied: shown beside the
    // peer, without a target of its own.
    for (const char* name : {"primary-read-by-other", "clipboard-read-by-other", "primary-after-keys"}) {
        std::printf("%-26s %10.4g %-5s | peer %-29s | ratio %-5.3g | shown beside the peer\n", name,
                    bench::Median(mine[name]), "s",
                    havePeer ? (peer + " " + std::to_string(bench::Median(theirs[name])) + " s").c_str() : "-",
                    havePeer ? bench::Median(mine[name]) / bench::Median(theirs[name]) : 0.0);
    }
    bench::Figure mem{"peak-memory-per-file-byte", bench::Median(mine["peak-memory-per-byte"]), "B/B",
                      havePeer ? "peer " + peer : "", havePeer ? bench::Median(theirs["peak-memory-per-byte"]) : 0,
                      "<= peer", false};
    mem.met = !havePeer || mem.value <= mem.peer;
    bench::Print(mem);
    return 0;
}
