/*
 * Fetches a selection's text by having its owner store it as a property on a private, never mapped
 * window. ReadXSelection sends the request, then loops over events until the deadline, and Take
 * reads and deletes the property each time one is ready. A small text arrives in one property; an
 * INCR reply switches the loop to collecting pieces. The text argument is written only on success.
 */
#include "xselection.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <poll.h>

#include <chrono>
#include <climits>

namespace {

struct Connection
{
    Display* dpy = XOpenDisplay(nullptr);
    Window win = 0;
    // Runs on every return path of ReadXSelection; the window has to go before its connection
    // closes.
    ~Connection()
    {
        if (dpy) {
            if (win)
                XDestroyWindow(dpy, win);
            XCloseDisplay(dpy);
        }
    }
};

// Takes the property off the window; false when it holds nothing.
bool Take(Display* dpy, Window win, Atom prop, Atom& type, std::string& bytes)
{
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    // The length counts 4-byte units, hence the division. True deletes the property once read,
    // which in an INCR transfer tells the owner to store the next piece.
    if (XGetWindowProperty(dpy, win, prop, 0, LONG_MAX / 4, True, AnyPropertyType, &type, &format,
                           &items, &after, &data) != Success)
        return false;
    if (data) {
        bytes.assign(reinterpret_cast<const char*>(data), items * static_cast<unsigned long>(format / 8));
        XFree(data);
    }
    return true;
}

}  // namespace

bool ReadXSelection(const char* selection, std::string& text, const std::function<void()>& pump,
                    int timeoutMs)
{
    Connection c;
    if (!c.dpy)
        return false;
    c.win = XCreateSimpleWindow(c.dpy, DefaultRootWindow(c.dpy), 0, 0, 1, 1, 0, 0, 0);
    // Selected before the request, so no piece's PropertyNotify can be missed.
    XSelectInput(c.dpy, c.win, PropertyChangeMask);
    const Atom sel = XInternAtom(c.dpy, selection, False);
    const Atom utf8 = XInternAtom(c.dpy, "UTF8_STRING", False);
    const Atom prop = XInternAtom(c.dpy, "XSELECTION_READ", False);
    const Atom incr = XInternAtom(c.dpy, "INCR", False);
    XConvertSelection(c.dpy, sel, utf8, prop, c.win, CurrentTime);
    XFlush(c.dpy);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool incremental = false;
    std::string got;
    while (std::chrono::steady_clock::now() < deadline) {
        // Xlib may already have queued events, which poll on the socket would not show, so the
        // queue is checked first.
        if (!XPending(c.dpy)) {
            if (pump)
                pump();
            pollfd p = {ConnectionNumber(c.dpy), POLLIN, 0};
            poll(&p, 1, pump ? 1 : 50);
            continue;
        }
        XEvent ev;
        XNextEvent(c.dpy, &ev);
        if (ev.type == SelectionNotify && !incremental) {
            if (ev.xselection.property == None)
                return false;
            Atom type = None;
            std::string bytes;
            if (!Take(c.dpy, c.win, prop, type, bytes))
                return false;
            XFlush(c.dpy);
            if (type == incr) {
                // Deleting the property asked for the first piece.
                incremental = true;
                continue;
            }
            text = std::move(bytes);
            return true;
        }
        // Take's own deletions also raise PropertyNotify, with state PropertyDelete, and must be
        // skipped.
        if (ev.type == PropertyNotify && incremental && ev.xproperty.atom == prop &&
            ev.xproperty.state == PropertyNewValue) {
            Atom type = None;
            std::string piece;
            if (!Take(c.dpy, c.win, prop, type, piece))
                return false;
            XFlush(c.dpy);
            // An empty piece ends the transfer: "ab", "c", "" gives "abc".
            if (piece.empty()) {
                text = std::move(got);
                return true;
            }
            got += piece;
        }
    }
    return false;
}
