"""Small X11 pieces the command-line tools lack, over libX11 with ctypes.

- `send_delete_window`: the WM_DELETE_WINDOW message a window manager sends when
  the user closes a window (under bare Xvfb nothing else closes a GTK window the
  way a user would).
- `window_text_property`: a text property exactly as stored (xprop escapes
  anything outside ASCII).
- `python3 xlib.py watch DISPLAY`: prints "ready" once it listens, then one
  line per top-level window mapped on the screen: "map <id> <override-redirect> <t>",
  and "mark <n> <t>" for each `mark(display, n)`.
- `mark`: a marker in the screen's event stream. The server handles requests in order,
  so once the watcher prints a mark, it has printed every map requested before it (by
  any client, a program that has exited included).
"""

import ctypes
import ctypes.util
import sys
import time

_x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")

Display_p = ctypes.c_void_p
Window = ctypes.c_ulong
Atom = ctypes.c_ulong

ClientMessage = 33
MapNotify = 19
PropertyNotify = 28
SubstructureNotifyMask = 1 << 19
PropertyChangeMask = 1 << 22
XA_CARDINAL = 6
PropModeReplace = 0
MARK_PROPERTY = b"_TESSALY_E2E_MARK"


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", Display_p), ("window", Window), ("message_type", Atom),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class XMapEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", Display_p), ("event", Window), ("window", Window),
                ("override_redirect", ctypes.c_int)]


class XPropertyEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", Display_p), ("window", Window), ("atom", Atom),
                ("time", ctypes.c_ulong), ("state", ctypes.c_int)]


class XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("xclient", XClientMessageEvent), ("xmap", XMapEvent),
                ("xproperty", XPropertyEvent), ("pad", ctypes.c_long * 24)]


_x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
_x11.XOpenDisplay.restype = Display_p
_x11.XCloseDisplay.argtypes = [Display_p]
_x11.XInternAtom.argtypes = [Display_p, ctypes.c_char_p, ctypes.c_int]
_x11.XInternAtom.restype = Atom
_x11.XSendEvent.argtypes = [Display_p, Window, ctypes.c_int, ctypes.c_long, ctypes.POINTER(XEvent)]
_x11.XSendEvent.restype = ctypes.c_int
_x11.XFlush.argtypes = [Display_p]
_x11.XSync.argtypes = [Display_p, ctypes.c_int]
_x11.XDefaultRootWindow.argtypes = [Display_p]
_x11.XDefaultRootWindow.restype = Window
_x11.XGetWindowProperty.argtypes = [
    Display_p, Window, Atom, ctypes.c_long, ctypes.c_long, ctypes.c_int, Atom,
    ctypes.POINTER(Atom), ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
    ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
_x11.XFree.argtypes = [ctypes.c_void_p]
_x11.XSelectInput.argtypes = [Display_p, Window, ctypes.c_long]
_x11.XNextEvent.argtypes = [Display_p, ctypes.POINTER(XEvent)]
_x11.XChangeProperty.argtypes = [Display_p, Window, Atom, Atom, ctypes.c_int, ctypes.c_int,
                                 ctypes.c_void_p, ctypes.c_int]


def _open(display):
    dpy = _x11.XOpenDisplay(display.encode())
    if not dpy:
        raise OSError(f"cannot open X display {display}")
    return dpy


def send_delete_window(display, window):
    """Asks the window's client to close it, as a window manager's close button does."""
    dpy = _open(display)
    try:
        ev = XEvent()
        ev.xclient.type = ClientMessage
        ev.xclient.window = window
        ev.xclient.message_type = _x11.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
        ev.xclient.format = 32
        ev.xclient.data[0] = _x11.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
        ev.xclient.data[1] = 0  # CurrentTime
        if not _x11.XSendEvent(dpy, window, 0, 0, ctypes.byref(ev)):
            raise OSError("XSendEvent failed")
        _x11.XSync(dpy, 0)
    finally:
        _x11.XCloseDisplay(dpy)


def window_text_property(display, window, name):
    """The bytes of an 8-bit property of window (None when it is not set)."""
    dpy = _open(display)
    try:
        actual_type, actual_format = Atom(), ctypes.c_int()
        nitems, after, data = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p()
        status = _x11.XGetWindowProperty(
            dpy, window, _x11.XInternAtom(dpy, name.encode(), 0), 0, 1 << 20, 0, 0,
            ctypes.byref(actual_type), ctypes.byref(actual_format), ctypes.byref(nitems),
            ctypes.byref(after), ctypes.byref(data))
        if status != 0:
            raise OSError(f"XGetWindowProperty {name} failed on window {window:#x}")
        try:
            if not actual_type.value:
                return None
            if actual_format.value != 8:
                raise ValueError(f"{name} has format {actual_format.value}, not 8")
            return ctypes.string_at(data, nitems.value)
        finally:
            if data:
                _x11.XFree(data)
    finally:
        _x11.XCloseDisplay(dpy)


def mark(display, number):
    """Puts mark `number` into the screen's event stream (a property of the root window)."""
    dpy = _open(display)
    try:
        value = ctypes.c_long(number)
        _x11.XChangeProperty(dpy, _x11.XDefaultRootWindow(dpy),
                             _x11.XInternAtom(dpy, MARK_PROPERTY, 0), XA_CARDINAL, 32,
                             PropModeReplace, ctypes.byref(value), 1)
        _x11.XSync(dpy, 0)
    finally:
        _x11.XCloseDisplay(dpy)


def watch_maps(display):
    dpy = _open(display)
    root = _x11.XDefaultRootWindow(dpy)
    marker = _x11.XInternAtom(dpy, MARK_PROPERTY, 0)
    _x11.XSelectInput(dpy, root, SubstructureNotifyMask | PropertyChangeMask)
    _x11.XSync(dpy, 0)
    print("ready", flush=True)
    ev = XEvent()
    while True:
        _x11.XNextEvent(dpy, ctypes.byref(ev))
        if ev.type == MapNotify:
            print(f"map {ev.xmap.window:#x} {ev.xmap.override_redirect} {time.monotonic():.3f}",
                  flush=True)
        elif ev.type == PropertyNotify and ev.xproperty.atom == marker:
            print(f"mark {_read_mark(dpy, root, marker)} {time.monotonic():.3f}", flush=True)


def _read_mark(dpy, root, marker):
    actual_type, actual_format = Atom(), ctypes.c_int()
    nitems, after, data = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p()
    if _x11.XGetWindowProperty(dpy, root, marker, 0, 1, 0, XA_CARDINAL, ctypes.byref(actual_type),
                               ctypes.byref(actual_format), ctypes.byref(nitems),
                               ctypes.byref(after), ctypes.byref(data)) != 0 or not data:
        return -1
    try:
        return ctypes.cast(data, ctypes.POINTER(ctypes.c_long))[0] if nitems.value else -1
    finally:
        _x11.XFree(data)


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "watch":
        watch_maps(sys.argv[2])
    else:
        sys.exit("usage: python3 xlib.py watch DISPLAY")
