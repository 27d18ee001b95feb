// Typing latency as a person sees it: from a key sent to the X server until
// the window's pixels first change.
//
//   keypixels PROGRAM REPETITIONS LABEL VELDO [GEANY]
//
// Each repetition starts, in turns, VELDO with its G-code colouring, VELDO
// switched to the default language (the same text without colouring) and,
// when given, Geany on the same file (plain text), each in a fresh process.
// In each, the caret goes to the end of the program and 200 keys are sent
// through XTest, every 40th an Enter that scrolls at the bottom of the
// window. A key's time runs from the moment it is sent until the first
// DAMAGE report on the window wider and taller than 3 pixels: thinner
// slivers are the caret blinking. The next key waits until the window has
// been quiet for a while, as between the keys of a fast typist.
//
// The programs' windows get the same outer size. Needs a display with a
// window manager (run under tools/with-x.sh).
#include "figures.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <X11/keysym.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

const int kKeys = 200;
const int kEnterEvery = 40;
// Thinner damage than this (in either dimension) is the caret.
const int kSliver = 3;
// A key counts as drawn when the window has been quiet this long after it.
const double kQuiet = 0.06;
const double kKeyTimeout = 5;
const double kStartTimeout = 300;
const int kWidth = 1000;
const int kHeight = 700;

// Typed on the last line; every 40th key is an Enter instead.
const char kText[] = "G1 X12.5 Y-3.25 F600 M3 S1200 (PASS) #5=2.0 ";

Display* g_dpy = nullptr;
int g_damageEvent = 0;

[[noreturn]] void Fail(const std::string& what)
{
    std::fprintf(stderr, "keypixels: %s\n", what.c_str());
    std::exit(1);
}

// Windows come and go while the tree is walked; a request about one that
// has just gone is no fault of the measurement.
int IgnoreErrors(Display*, XErrorEvent*)
{
    return 0;
}

bool g_verbose = false;

void Note(const std::string& what)
{
    static const double start = bench::Now();
    if (g_verbose)
        std::fprintf(stderr, "%8.3f s  %s\n", bench::Now() - start, what.c_str());
}

// What a program changes with nobody typing (a scroll bar fading out, say),
// learnt before the keys are sent.
std::vector<XRectangle> g_background;
bool g_learning = false;
Window g_window = 0;
// The window's pixels as last seen; damage is compared against them.
XImage* g_snap = nullptr;
// Where the caret is, learnt from its blinking (x -1: not known since the
// last wide change), and whether it has since shown up in another column
// of the same line.
int g_caretX = -1, g_caretTop = 0, g_caretBottom = 0;
bool g_caretMoved = false;

bool Inside(const XRectangle& a, const XRectangle& b)
{
    return a.x >= b.x && a.y >= b.y && a.x + a.width <= b.x + b.width &&
           a.y + a.height <= b.y + b.height;
}

void Note(const std::string& what);

std::string Text(const XRectangle& r)
{
    return std::to_string(r.width) + "x" + std::to_string(r.height) + "+" + std::to_string(r.x) +
           "+" + std::to_string(r.y);
}

void Snapshot()
{
    if (g_snap)
        XDestroyImage(g_snap);
    XWindowAttributes a;
    XGetWindowAttributes(g_dpy, g_window, &a);
    g_snap = XGetImage(g_dpy, g_window, 0, 0, static_cast<unsigned>(a.width),
                       static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
    if (!g_snap)
        Fail("cannot read the window's pixels");
}

// Whether the pixels under a damage report changed by more than a sliver
// against the snapshot, which then takes the new pixels. The toolkit redraws
// the whole caret line when the caret blinks, so the size of a report alone
// does not tell a blink from a typed key; what changed on screen does.
bool Changed(const XRectangle& r)
{
    if (!g_snap)
        return true;
    const int x1 = std::min<int>(r.x + r.width, g_snap->width);
    const int y1 = std::min<int>(r.y + r.height, g_snap->height);
    const int x0 = std::max<int>(r.x, 0), y0 = std::max<int>(r.y, 0);
    if (x1 <= x0 || y1 <= y0)
        return false;
    XImage* now = XGetImage(g_dpy, g_window, x0, y0, static_cast<unsigned>(x1 - x0),
                            static_cast<unsigned>(y1 - y0), AllPlanes, ZPixmap);
    if (!now)
        return false;
    int minX = x1, minY = y1, maxX = -1, maxY = -1;
    const bool raw = now->bits_per_pixel == 32 && g_snap->bits_per_pixel == 32;
    for (int y = y0; y < y1; ++y) {
        int first = -1, last = -1;
        if (raw) {
            // Whole rows compared at once: most rows of a redraw are unchanged.
            auto* was = reinterpret_cast<std::uint32_t*>(g_snap->data + y * g_snap->bytes_per_line) + x0;
            const auto* is = reinterpret_cast<const std::uint32_t*>(now->data + (y - y0) * now->bytes_per_line);
            const size_t n = static_cast<size_t>(x1 - x0);
            if (std::memcmp(was, is, n * 4) == 0)
                continue;
            for (size_t i = 0; i < n; ++i)
                if (was[i] != is[i]) {
                    if (first < 0)
                        first = x0 + static_cast<int>(i);
                    last = x0 + static_cast<int>(i);
                }
            std::memcpy(was, is, n * 4);
        } else {
            for (int x = x0; x < x1; ++x) {
                const unsigned long p = XGetPixel(now, x - x0, y - y0);
                if (p != XGetPixel(g_snap, x, y)) {
                    XPutPixel(g_snap, x, y, p);
                    if (first < 0)
                        first = x;
                    last = x;
                }
            }
        }
        // What changes on its own (a scroll bar fading) is no answer, even
        // when the program redraws it as part of a larger area.
        if (first >= 0 && !g_learning)
            for (const XRectangle& b : g_background)
                if (y >= b.y && y < b.y + b.height) {
                    const int bx0 = b.x, bx1 = b.x + b.width - 1;
                    if (first >= bx0 && last <= bx1)
                        first = last = -1;
                    else if (first >= bx0 && first <= bx1)
                        first = bx1 + 1;
                    else if (last >= bx0 && last <= bx1)
                        last = bx0 - 1;
                }
        if (first >= 0 && last >= first) {
            minX = std::min(minX, first);
            maxX = std::max(maxX, last);
            minY = std::min(minY, y);
            maxY = y;
        }
    }
    XDestroyImage(now);
    if (maxX < 0)
        return false;
    if (maxX - minX + 1 > kSliver && maxY - minY + 1 > kSliver) {
        g_caretX = -1;  // the caret may be anywhere in a wide change
        return true;
    }
    // A thin upright change is the caret, drawn or blinked away. Drawn in
    // another column of the line it blinked in, it answers a key: a space
    // typed while the caret is blinked off changes nothing else on screen.
    if (maxY - minY + 1 > kSliver) {
        if (g_caretX >= 0 && std::abs(minX - g_caretX) > kSliver &&
            std::abs(minY - g_caretTop) <= kSliver && std::abs(maxY - g_caretBottom) <= kSliver)
            g_caretMoved = true;
        g_caretX = minX;
        g_caretTop = minY;
        g_caretBottom = maxY;
    }
    return false;
}

// Whether a damage report is an answer: a change of the window's pixels
// wider and taller than a sliver, outside what changes on its own.
bool Wide(const XRectangle& r)
{
    if (r.width <= kSliver || r.height <= kSliver)
        return false;
    for (const XRectangle& b : g_background)
        if (Inside(r, b))
            return false;
    if (!Changed(r)) {
        const bool moved = g_caretMoved && !g_learning;
        g_caretMoved = false;
        return moved;
    }
    if (g_learning) {
        g_background.push_back(r);
        Note("changed with nobody typing: " + Text(r));
        return false;
    }
    return true;
}

// Damage reports of more than a sliver, counted for the verbose account.
long g_reports = 0;
long g_reportedArea = 0;

// Waits for damage on the watched window until the deadline. Returns the
// moment the first wide damage was seen, or -1 when there was none.
double NextWideDamage(double deadline)
{
    for (;;) {
        while (XPending(g_dpy)) {
            XEvent ev;
            XNextEvent(g_dpy, &ev);
            if (ev.type == g_damageEvent + XDamageNotify) {
                const double seen = bench::Now();
                const auto* d = reinterpret_cast<const XDamageNotifyEvent*>(&ev);
                if (d->area.width > kSliver && d->area.height > kSliver) {
                    ++g_reports;
                    g_reportedArea += static_cast<long>(d->area.width) * d->area.height;
                }
                if (Wide(d->area))
                    return seen;
            }
        }
        const double left = deadline - bench::Now();
        if (left <= 0)
            return -1;
        pollfd p = {ConnectionNumber(g_dpy), POLLIN, 0};
        poll(&p, 1, static_cast<int>(left * 1000) + 1);
    }
}

// Waits until no wide damage came for `quiet` seconds; false on timeout.
bool WaitQuiet(double quiet, double timeout)
{
    const double deadline = bench::Now() + timeout;
    for (;;) {
        const double now = bench::Now();
        if (now > deadline)
            return false;
        if (NextWideDamage(std::min(deadline, now + quiet)) < 0)
            return bench::Now() <= deadline + quiet;
    }
}

struct Key
{
    KeyCode code = 0;
    bool shift = false;
};

Key KeyFor(KeySym sym)
{
    Key k;
    k.code = XKeysymToKeycode(g_dpy, sym);
    if (k.code == 0)
        Fail("no key gives keysym " + std::to_string(sym));
    k.shift = XkbKeycodeToKeysym(g_dpy, k.code, 0, 0) != sym;
    return k;
}

void Press(KeyCode code, bool down)
{
    XTestFakeKeyEvent(g_dpy, code, down ? True : False, CurrentTime);
}

// Sends one key (with Shift when its symbol needs it) and returns the moment
// the key press left for the server.
double SendKey(const Key& k, KeyCode modifier = 0)
{
    static const KeyCode shift = XKeysymToKeycode(g_dpy, XK_Shift_L);
    if (modifier)
        Press(modifier, true);
    if (k.shift)
        Press(shift, true);
    XFlush(g_dpy);
    const double t0 = bench::Now();
    Press(k.code, true);
    Press(k.code, false);
    if (k.shift)
        Press(shift, false);
    if (modifier)
        Press(modifier, false);
    XFlush(g_dpy);
    return t0;
}

// ---------------------------------------------------------------- windows

std::vector<Window> ClientWindows()
{
    std::vector<Window> found;
    const Atom wmState = XInternAtom(g_dpy, "WM_STATE", False);
    std::vector<Window> todo = {DefaultRootWindow(g_dpy)};
    // Frames of the window manager hold the clients one or two levels down.
    for (int depth = 0; depth < 4 && !todo.empty(); ++depth) {
        std::vector<Window> next;
        for (Window w : todo) {
            Window root = 0, parent = 0, *children = nullptr;
            unsigned n = 0;
            if (!XQueryTree(g_dpy, w, &root, &parent, &children, &n))
                continue;
            for (unsigned i = 0; i < n; ++i) {
                Atom type = 0;
                int format = 0;
                unsigned long items = 0, after = 0;
                unsigned char* data = nullptr;
                if (XGetWindowProperty(g_dpy, children[i], wmState, 0, 2, False, AnyPropertyType,
                                       &type, &format, &items, &after, &data) == Success &&
                    type != None)
                    found.push_back(children[i]);
                else
                    next.push_back(children[i]);
                if (data)
                    XFree(data);
            }
            if (children)
                XFree(children);
        }
        todo.swap(next);
    }
    return found;
}

bool Viewable(Window w, int* width = nullptr, int* height = nullptr)
{
    XWindowAttributes a;
    if (!XGetWindowAttributes(g_dpy, w, &a))
        return false;
    if (width)
        *width = a.width;
    if (height)
        *height = a.height;
    return a.map_state == IsViewable;
}

// The largest viewable client window that was not there before.
// Whether the window's title names the file: the editor's window does, a
// progress window shown while the file loads does not (and goes away).
bool TitleNames(Window w, const std::string& name)
{
    char* title = nullptr;
    if (!XFetchName(g_dpy, w, &title) || !title)
        return false;
    const bool names = std::string(title).find(name) != std::string::npos;
    XFree(title);
    return names;
}

Window NewMainWindow(const std::set<Window>& before, const std::string& name)
{
    Window best = 0;
    long bestArea = 0;
    for (Window w : ClientWindows()) {
        int width = 0, height = 0;
        if (before.count(w) || !Viewable(w, &width, &height) || !TitleNames(w, name))
            continue;
        if (static_cast<long>(width) * height > bestArea) {
            bestArea = static_cast<long>(width) * height;
            best = w;
        }
    }
    return best;
}

// Pixels of the window that are plainly blue: G and M words and address
// letters in VELDO's colours. The default language draws none.
long BluePixels(Window w)
{
    int width = 0, height = 0;
    Viewable(w, &width, &height);
    XImage* img = XGetImage(g_dpy, w, 0, 0, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (!img)
        Fail("cannot read the window's pixels");
    long blue = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const unsigned long p = XGetPixel(img, x, y);
            const unsigned r = (p & img->red_mask) >> 16, g = (p & img->green_mask) >> 8,
                           b = p & img->blue_mask;
            if (b >= 200 && r <= 80 && g <= 80)
                ++blue;
        }
    XDestroyImage(img);
    return blue;
}

// ---------------------------------------------------------------- processes

struct Program
{
    std::string label;
    std::vector<std::string> argv;
    bool plainLanguage = false;   // switch VELDO to the default language
    int blue = 0;                 // 1: must show blue text, -1: must not, 0: no check
    std::string scratchDir;       // made before and removed after each run
};

int RemoveEntry(const char* path, const struct stat*, int, FTW*)
{
    return ::remove(path);
}

struct Running
{
    pid_t pid = -1;
    Window window = 0;
    Damage damage = 0;
    std::string scratch;

    ~Running()
    {
        if (damage)
            XDamageDestroy(g_dpy, damage);
        XSync(g_dpy, False);
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (!scratch.empty())
            nftw(scratch.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    }
};

void Start(const Program& prog, Running& run)
{
    bench::ForgetJournals();
    std::vector<std::string> args = prog.argv;
    if (!prog.scratchDir.empty()) {
        std::string tmpl = prog.scratchDir + "/keypixels.XXXXXX";
        if (!mkdtemp(&tmpl[0]))
            Fail("cannot make a scratch directory");
        run.scratch = tmpl;
        for (auto& a : args)
            if (a == "@SCRATCH@")
                a = tmpl;
    }
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);

    std::set<Window> before;
    for (Window w : ClientWindows())
        before.insert(w);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawnp(&run.pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        Fail("cannot start " + args[0] + ": " + std::strerror(rc));

    // The window to watch is the one titled with the file's name.
    const std::string& file = prog.argv.back();
    const std::string name = file.substr(file.find_last_of('/') + 1);
    const double deadline = bench::Now() + kStartTimeout;
    while (!(run.window = NewMainWindow(before, name))) {
        if (bench::Now() > deadline)
            Fail(prog.label + ": no window appeared");
        if (waitpid(run.pid, nullptr, WNOHANG) == run.pid) {
            run.pid = -1;
            Fail(prog.label + ": the program ended before showing a window");
        }
        usleep(50000);
    }
    run.damage = XDamageCreate(g_dpy, run.window, XDamageReportRawRectangles);
    XSync(g_dpy, False);
    g_background.clear();
    g_window = run.window;
    // From here on only changed pixels count: a status bar redrawn with the
    // same text, or the blinking caret, must not keep the window busy.
    Snapshot();
    if (!WaitQuiet(0.4, kStartTimeout))
        Fail(prog.label + ": the window never became quiet");
    // Sized once the program has settled its own size, so that it sticks.
    XMoveResizeWindow(g_dpy, run.window, 0, 0, kWidth, kHeight);
    XRaiseWindow(g_dpy, run.window);
    XSetInputFocus(g_dpy, run.window, RevertToParent, CurrentTime);
    XSync(g_dpy, False);
    usleep(200000);
    Snapshot();
    WaitQuiet(0.4, kStartTimeout);
    int width = 0, height = 0;
    Viewable(run.window, &width, &height);
    if (width != kWidth || height != kHeight)
        Fail(prog.label + ": the window is " + std::to_string(width) + "x" +
             std::to_string(height) + ", not the size asked for");
}

// Watches the window with nobody typing; whatever it draws then is no answer
// to a key.
void LearnBackground(double seconds)
{
    for (int attempt = 0; attempt < 5; ++attempt) {
        Snapshot();
        g_background.clear();
        g_learning = true;
        NextWideDamage(bench::Now() + seconds);
        g_learning = false;
        // Only thin strips change on their own; anything larger means the
        // program was still busy with an earlier step.
        bool thin = true;
        for (const XRectangle& r : g_background)
            thin = thin && std::min(r.width, r.height) <= 16;
        if (thin)
            return;
        WaitQuiet(0.5, kStartTimeout);
    }
    Fail("the window kept changing with nobody typing");
}

// Ctrl+End, and for the plain run View > Hilight language > <default>.
void Prepare(const Program& prog, const Running& run)
{
    const KeyCode ctrl = XKeysymToKeycode(g_dpy, XK_Control_L);
    const KeyCode alt = XKeysymToKeycode(g_dpy, XK_Alt_L);
    // A program still loading answers this key only when it is done.
    SendKey(KeyFor(XK_End), ctrl);
    if (NextWideDamage(bench::Now() + kStartTimeout) < 0)
        Fail(prog.label + ": the end of the program was never drawn");
    WaitQuiet(0.4, kStartTimeout);
    LearnBackground(2.5);
    WaitQuiet(0.5, kStartTimeout);
    // The menu is slow to open on a busy machine: the language is chosen
    // again until the text shows it.
    for (int attempt = 0; prog.plainLanguage && attempt < 4; ++attempt) {
        if (BluePixels(run.window) <= 20)
            break;
        SendKey(KeyFor(XK_Escape));
        usleep(300000);
        SendKey(KeyFor(XK_v), alt);
        usleep(1000000);
        SendKey(KeyFor(XK_h));
        usleep(1000000);
        SendKey(KeyFor(XK_Down));
        usleep(500000);
        SendKey(KeyFor(XK_Return));
        // The menu closes at once; the text is drawn again once the other
        // lexer's styles apply.
        NextWideDamage(bench::Now() + 30);
        WaitQuiet(1.0, kStartTimeout);
    }
    if (prog.blue != 0) {
        const long blue = BluePixels(run.window);
        if ((prog.blue > 0) != (blue > 20))
            Fail(prog.label + (prog.blue > 0 ? ": the text is not coloured" :
                                              ": the text is still coloured"));
    }
    Snapshot();
}

// The times of kKeys keys, in seconds.
// The processor time the program's main thread has had, in seconds: what a
// key cost it, whatever else the shared machine was doing meanwhile.
double CpuTime(pid_t pid)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/schedstat";
    FILE* f = std::fopen(path.c_str(), "r");
    unsigned long long ns = 0;
    if (!f)
        return 0;
    if (std::fscanf(f, "%llu", &ns) != 1)
        ns = 0;
    std::fclose(f);
    return static_cast<double>(ns) * 1e-9;
}

struct Typed
{
    std::vector<double> times;     // key to pixels
    std::vector<double> enterCpu;  // the program's processor time per Enter
    std::vector<double> otherCpu;  // and per other key
};

Typed Type(const Program& prog, pid_t pid)
{
    Typed typed;
    const size_t textLen = std::strlen(kText);
    for (int i = 0; i < kKeys; ++i) {
        const bool enter = i % kEnterEvery == kEnterEvery - 1;
        const Key k = KeyFor(enter ? XK_Return : static_cast<KeySym>(kText[i % textLen]));
        // What came since the window went quiet (the caret blinking) is
        // seen against the pixels before it, so that the caret's column is
        // known when the key comes.
        XSync(g_dpy, False);
        NextWideDamage(bench::Now());
        Snapshot();
        g_caretMoved = false;
        g_reports = g_reportedArea = 0;
        const double cpu0 = CpuTime(pid);
        const double t0 = SendKey(k);
        const double t1 = NextWideDamage(t0 + kKeyTimeout);
        if (t1 < 0)
            Fail(prog.label + ": key " + std::to_string(i) + " changed no pixels");
        typed.times.push_back(t1 - t0);
        if (!WaitQuiet(kQuiet, kKeyTimeout))
            Fail(prog.label + ": the window kept drawing after key " + std::to_string(i));
        (enter ? typed.enterCpu : typed.otherCpu).push_back(CpuTime(pid) - cpu0);
        // What a key made the program draw: a second report of the whole
        // page means it was drawn twice.
        if (g_verbose && (enter || i % kEnterEvery == 0 || (t1 - t0) > 0.016))
            Note("key " + std::to_string(i) + (enter ? " (Enter)" : "") + ": " +
                 std::to_string((t1 - t0) * 1000).substr(0, 6) + " ms, " +
                 std::to_string(g_reports) + " reports, " + std::to_string(g_reportedArea) +
                 " px reported");
    }
    return typed;
}

struct Result
{
    std::vector<double> p50, p99, enterCpu, otherCpu;
};

void Line(const std::string& name, double value, const std::string& peerName, double peer,
          const std::string& target, int met)
{
    char peerText[96];
    std::snprintf(peerText, sizeof peerText, "%s %.4g ms", peerName.c_str(), peer);
    char ratio[32] = "ratio -";
    if (peer != 0)
        std::snprintf(ratio, sizeof ratio, "ratio %.3g", value / peer);
    std::printf("%-26s %10.4g %-5s | %-34s | %-11s | target %-16s | %s\n", name.c_str(), value,
                "ms", peerText, ratio, target.c_str(), met < 0 ? "-" : met ? "met" : "NOT MET");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 5 && argc != 6) {
        std::fprintf(stderr, "usage: %s PROGRAM REPETITIONS LABEL VELDO [GEANY]\n", argv[0]);
        return 2;
    }
    const std::string file = argv[1];
    const int reps = std::max(1, std::atoi(argv[2]));
    const std::string label = argv[3];
    const std::string veldo = argv[4];
    const std::string geany = argc == 6 ? argv[5] : "";

    g_dpy = XOpenDisplay(nullptr);
    if (!g_dpy)
        Fail("cannot open the display (is DISPLAY set?)");
    XSetErrorHandler(IgnoreErrors);
    g_verbose = std::getenv("KEYPIXELS_VERBOSE") != nullptr;
    int evBase = 0, errBase = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(g_dpy, &evBase, &errBase, &major, &minor))
        Fail("the X server has no XTEST");
    if (!XDamageQueryExtension(g_dpy, &g_damageEvent, &errBase))
        Fail("the X server has no DAMAGE");

    std::vector<Program> programs;
    // Geany gets a configuration directory of its own each time, so that no
    // run sees what an earlier one left.
    programs.push_back(Program{"VELDO, G-code colouring", {veldo, file}, false, 1, ""});
    programs.push_back(Program{"VELDO, default language", {veldo, file}, true, -1, ""});
    // The recovery journal's cost: the same typing with it switched off.
    programs.push_back(Program{"VELDO, no journal", {"env", "VELDO_BENCH_NO_JOURNAL=1", veldo, file}, false, 1, ""});
    if (!geany.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        programs.push_back(Program{"Geany, plain text",
                                   {geany, "-i", "-p", "-s", "-t", "-n", "-m", "-c", "@SCRATCH@", file},
                                   false, 0, tmp && *tmp ? tmp : "/tmp"});
    }

    std::vector<Result> results(programs.size());
    for (int r = 0; r < reps; ++r)
        for (size_t p = 0; p < programs.size(); ++p) {
            Running run;
            Note(programs[p].label + ": start");
            Start(programs[p], run);
            Note(programs[p].label + ": window quiet");
            Prepare(programs[p], run);
            Note(programs[p].label + ": at the end, typing");
            if (const char* shots = std::getenv("KEYPIXELS_SHOTS")) {
                // A picture of what is measured, for the one who checks.
                const std::string cmd = "import -window root '" + std::string(shots) + "/" +
                                        std::to_string(r) + "-" + std::to_string(p) + ".png'";
                if (std::system(cmd.c_str()) != 0)
                    Note("no picture taken");
            }
            const Typed typed = Type(programs[p], run.pid);
            const std::vector<double>& t = typed.times;
            results[p].enterCpu.push_back(bench::Median(typed.enterCpu) * 1000);
            results[p].otherCpu.push_back(bench::Median(typed.otherCpu) * 1000);
            results[p].p50.push_back(bench::Percentile(t, 50) * 1000);
            results[p].p99.push_back(bench::Percentile(t, 99) * 1000);
            if (g_verbose) {
                char line[200];
                std::snprintf(line, sizeof line,
                              "round %d: p50 %.2f ms p99 %.2f ms max %.2f ms, processor time "
                              "per Enter %.2f ms, per other key %.2f ms",
                              r + 1, results[p].p50.back(), results[p].p99.back(),
                              bench::Percentile(t, 100) * 1000, results[p].enterCpu.back(),
                              results[p].otherCpu.back());
                Note(programs[p].label + " " + line);
            }
        }

    const double c50 = bench::Median(results[0].p50), c99 = bench::Median(results[0].p99);
    const double n50 = bench::Median(results[1].p50), n99 = bench::Median(results[1].p99);
    Line("key-to-pixels-p50-" + label, c50, "peer same-uncoloured", n50, "-", -1);
    Line("key-to-pixels-p99-" + label, c99, "peer same-uncoloured", n99,
         "<= 16 ms, ratio <= 1.5", c99 <= 16 && c99 <= 1.5 * n99);
    // The processor time the program spent on a scrolling Enter: steadier
    // than the latencies on a busy machine, and what the latency is made of.
    Line("enter-processor-time-" + label, bench::Median(results[0].enterCpu),
         "peer same-uncoloured", bench::Median(results[1].enterCpu), "-", -1);
    const double j99 = bench::Median(results[2].p99);
    Line("key-to-pixels-p99-" + label, c99, "peer no-journal", j99, "ratio <= 1.05", c99 <= 1.05 * j99);
    if (programs.size() > 3) {
        const double g50 = bench::Median(results[3].p50), g99 = bench::Median(results[3].p99);
        Line("key-to-pixels-p50-" + label, c50, "peer geany-plain-text", g50, "-", -1);
        Line("key-to-pixels-p99-" + label, c99, "peer geany-plain-text", g99, "ratio <= 1", c99 <= g99);
        const double cEnter = bench::Median(results[0].enterCpu), gEnter = bench::Median(results[3].enterCpu);
        Line("enter-processor-time-" + label, cEnter, "peer geany-plain-text", gEnter, "ratio <= 1.3",
             cEnter <= 1.3 * gEnter);
    }
    XCloseDisplay(g_dpy);
    return 0;
}
