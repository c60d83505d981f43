#!/usr/bin/env python3
"""What a person does with the X screen of a demo run or an end-to-end test: look at it
(a PNG of the root window as the X server shows it), find a coloured control on it, click it (xdotool), and
close a window the way a window manager's close button does (WM_DELETE_WINDOW).

    screen.py shot OUT.png
    screen.py find RRGGBB [--tolerance N]           prints "x y width height" of the colour
    screen.py wait RRGGBB [--gone] [--timeout S]    until the colour is (or is no longer) shown
    screen.py click RRGGBB [--left-of-dark]         clicks the middle of it (or of the control
                                                    left of it, e.g. the dialog's other button)
    screen.py click-at X Y                          clicks that point of the screen
    screen.py eye-toggle                            prints "x y" of the classroom's
                                                    eye-protection toggle
    screen.py help-ticket [--timeout S]             fills the classroom's open help form in
                                                    and sends it
    screen.py close NAME                            asks the top-level windows titled NAME to close
    screen.py key KEY                               presses a key (xdotool's names: Escape, Return)
    screen.py shown NAME                            exit 0 while a window titled NAME is shown

Uses $DISPLAY. Standard library plus the program xdotool and libX11.
"""

import argparse
import ctypes
import ctypes.util
import os
import struct
import subprocess
import sys
import time
import zlib


class Image:
    def __init__(self, width, height, rgb):
        self.width = width
        self.height = height
        self.rgb = rgb  # bytes, 3 a pixel, rows top down

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return self.rgb[i], self.rgb[i + 1], self.rgb[i + 2]


def _shift_of(mask):
    shift = 0
    while mask and not mask & 1:
        mask >>= 1
        shift += 1
    return shift


def _zpixmap_to_image(pixels, width, height, bytes_per_line, bits_per_pixel, lsb, masks):
    """Z-format pixels of 24 or 32 bits (rows bytes_per_line apart, channels given by their
    masks) as an Image of 24-bit RGB."""
    if bits_per_pixel not in (24, 32):
        raise ValueError("only images of 24 or 32 bits a pixel are read")
    if len(pixels) < bytes_per_line * height:
        raise ValueError("image data cut short")
    step = bits_per_pixel // 8
    channels = []
    for mask in masks:
        shift = _shift_of(mask)
        if mask >> shift != 0xFF or shift % 8:
            raise ValueError("only 8-bit channels on byte boundaries are read")
        channels.append(shift // 8 if lsb else step - 1 - shift // 8)
    rgb = bytearray(width * height * 3)
    for y in range(height):
        row = pixels[y * bytes_per_line:y * bytes_per_line + width * step]
        out = y * width * 3
        for c, index in enumerate(channels):
            rgb[out + c:out + width * 3:3] = row[index::step]
    return Image(width, height, bytes(rgb))


def parse_xwd(data):
    """An XWD dump (as xwd and Xvfb's -fbdir write it: big-endian header) as an Image of
    24-bit RGB."""
    if len(data) < 100:
        raise ValueError("no XWD header")
    fields = struct.unpack(">25I", data[:100])
    (header_size, _version, pixmap_format, _depth, width, height, _xoffset, byte_order,
     _unit, _bit_order, _pad, bits_per_pixel, bytes_per_line, _visual, red_mask, green_mask,
     blue_mask, _bits_rgb, _entries, ncolors) = fields[:20]
    if pixmap_format != 2:
        raise ValueError("only ZPixmap dumps are read")
    start = header_size + ncolors * 12
    return _zpixmap_to_image(data[start:start + bytes_per_line * height], width, height,
                             bytes_per_line, bits_per_pixel, byte_order == 0,
                             (red_mask, green_mask, blue_mask))


def write_png(image, path):
    raw = bytearray()
    stride = image.width * 3
    for y in range(image.height):
        raw.append(0)
        raw += image.rgb[y * stride:(y + 1) * stride]

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body
                + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

    png = (b"\x89PNG\r\n\x1a\n"
           + chunk(b"IHDR", struct.pack(">IIBBBBB", image.width, image.height, 8, 2, 0, 0, 0))
           + chunk(b"IDAT", zlib.compress(bytes(raw), 6)) + chunk(b"IEND", b""))
    temporary = path + ".tmp"
    with open(temporary, "wb") as f:
        f.write(png)
    os.replace(temporary, path)


class _XImage(ctypes.Structure):
    # The leading fields of Xlib's XImage.
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p),
                ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int), ("red_mask", ctypes.c_ulong),
                ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong)]


_x11_library = None


def _x11():
    global _x11_library
    if _x11_library is None:
        x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        x11.XDefaultScreen.argtypes = [ctypes.c_void_p]
        x11.XRootWindow.restype = ctypes.c_ulong
        x11.XRootWindow.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x11.XDisplayWidth.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x11.XDisplayHeight.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x11.XGetImage.restype = ctypes.POINTER(_XImage)
        x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                  ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x11.XDestroyImage.argtypes = [ctypes.POINTER(_XImage)]
        x11.XInternAtom.restype = ctypes.c_ulong
        x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                                   ctypes.c_long, ctypes.POINTER(_Event)]
        x11.XFlush.argtypes = [ctypes.c_void_p]
        _x11_library = x11
    return _x11_library


def grab():
    """The screen as the X server shows it: the root window's pixels in one GetImage.
    (xwd -root puts its picture together window by window once windows use a colormap other
    than the root's, as Qt's do, and then paints windows stacked over others black.)"""
    x11 = _x11()
    display = x11.XOpenDisplay(None)
    if not display:
        raise RuntimeError("cannot open the display")
    try:
        number = x11.XDefaultScreen(display)
        width, height = x11.XDisplayWidth(display, number), x11.XDisplayHeight(display, number)
        image = x11.XGetImage(display, x11.XRootWindow(display, number), 0, 0, width, height,
                              0xFFFFFFFF, 2)  # AllPlanes, ZPixmap
        if not image:
            raise RuntimeError("cannot read the screen")
        try:
            i = image.contents
            pixels = ctypes.string_at(i.data, i.bytes_per_line * i.height)
            return _zpixmap_to_image(pixels, i.width, i.height, i.bytes_per_line,
                                     i.bits_per_pixel, i.byte_order == 0,
                                     (i.red_mask, i.green_mask, i.blue_mask))
        finally:
            x11.XDestroyImage(image)
    finally:
        x11.XCloseDisplay(display)


def parse_colour(text):
    text = text.lstrip("#")
    if len(text) != 6:
        raise argparse.ArgumentTypeError("colour must be RRGGBB")
    return tuple(int(text[i:i + 2], 16) for i in (0, 2, 4))


def colour_points(image, colour, tolerance=0):
    """(x, y) of every pixel within tolerance of colour."""
    rgb = image.rgb
    points = []
    if tolerance == 0:
        wanted = bytes(colour)
        at = rgb.find(wanted)
        while at >= 0:
            if at % 3 == 0:
                points.append(((at // 3) % image.width, (at // 3) // image.width))
            at = rgb.find(wanted, at + 1)
        return points
    r0, g0, b0 = colour
    for n in range(image.width * image.height):
        i = n * 3
        if (abs(rgb[i] - r0) <= tolerance and abs(rgb[i + 1] - g0) <= tolerance
                and abs(rgb[i + 2] - b0) <= tolerance):
            points.append((n % image.width, n // image.width))
    return points


def regions(points, cell=8):
    """Bounding boxes (x, y, width, height) of the groups of points that lie within about a
    cell of each other: a button's border and its text are one, an image elsewhere another."""
    cells = {}
    for x, y in points:
        cells.setdefault((x // cell, y // cell), []).append((x, y))
    seen = set()
    boxes = []
    for start in cells:
        if start in seen:
            continue
        seen.add(start)
        stack = [start]
        left, top, right, bottom = 1 << 30, 1 << 30, -1, -1
        while stack:
            cx, cy = stack.pop()
            for x, y in cells[(cx, cy)]:
                left, right = min(left, x), max(right, x)
                top, bottom = min(top, y), max(bottom, y)
            for dx in (-1, 0, 1):
                for dy in (-1, 0, 1):
                    near = (cx + dx, cy + dy)
                    if near in cells and near not in seen:
                        seen.add(near)
                        stack.append(near)
        boxes.append((left, top, right - left + 1, bottom - top + 1))
    return boxes


def find_colour(image, colour, tolerance=0):
    """The widest region of the colour (x, y, width, height), or None: controls are wider
    than the pictures around them."""
    boxes = regions(colour_points(image, colour, tolerance))
    if not boxes:
        return None
    return max(boxes, key=lambda box: (box[2], -box[1]))


def left_neighbour(image, box, darkness=60):
    """The middle of the control left of box on its middle row: the first dark pixel met going
    left is that control's right border, and it is as wide as box."""
    x, y, width, _height = box
    row = y + _height // 2
    for cx in range(x - 1, -1, -1):
        if max(image.pixel(cx, row)) <= darkness:
            return cx - width // 2, row
    return None


def key(name):
    subprocess.run(["xdotool", "key", name], check=True)


def click(x, y):
    subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y), "click", "1"], check=True)


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]


class _Event(ctypes.Union):
    _fields_ = [("client", _ClientMessage), ("pad", ctypes.c_long * 24)]


def visible_windows(name):
    """The ids of the shown windows titled name."""
    return subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % name],
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                          text=True).stdout.split()


def close_windows(name):
    """Sends WM_DELETE_WINDOW to every top-level window titled name; how many got it."""
    found = visible_windows(name)
    if not found:
        return 0
    x11 = _x11()
    display = x11.XOpenDisplay(None)
    if not display:
        raise RuntimeError("cannot open the display")
    protocols = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
    delete = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    for window in found:
        event = _Event()
        event.client.type = 33  # ClientMessage
        event.client.window = int(window)
        event.client.message_type = protocols
        event.client.format = 32
        event.client.data[0] = delete
        event.client.data[1] = 0  # CurrentTime
        x11.XSendEvent(display, int(window), 0, 0, ctypes.byref(event))
    x11.XFlush(display)
    x11.XCloseDisplay(display)
    return len(found)


# The classroom's help form (276 x 436, laid out at fixed sizes): its border, its commit button
# while disabled, and where its controls are from its top left corner.
HELP_FORM_BORDER = (0xCC, 0xCB, 0xCB)
HELP_COMMIT_DISABLED = (0x89, 0x8B, 0x8D)
HELP_FIRST_PROBLEM = (20, 82)  # the first problem type's box
HELP_PERSON_ARROW = (247, 247)  # the person list's arrow
HELP_PERSON_LIST = (12, 278)  # the open list's left border
HELP_FIRST_PERSON = (137, 279)  # the open list's first entry


# The classroom title bar's help-progress button; the eye-protection toggle is the third control
# after it (fixed sizes: the 60 px button, the 36 px network icon, the 36 px toggle, 12 px apart).
HELP_PROGRESS_BUTTON = (0xAA, 0xAA, 0x00)
EYE_TOGGLE_AFTER_HELP_PROGRESS = 12 + 36 + 12 + 36 // 2


def eye_toggle(image):
    """The middle of the eye-protection toggle, found from the help-progress button (shown
    once a help ticket was sent), or None."""
    box = find_colour(image, HELP_PROGRESS_BUTTON)
    if box is None:
        return None
    return box[0] + box[2] + EYE_TOGGLE_AFTER_HELP_PROGRESS, box[1] + box[3] // 2


def _poll(done, timeout):
    deadline = time.monotonic() + timeout
    while not done():
        if time.monotonic() >= deadline:
            return False
        time.sleep(0.1)
    return True


def send_help_ticket(timeout):
    """Fills the open help form in as a person does: the first problem type, the first person
    of the list (the teacher), then the commit button once those two have enabled it. True
    once the commit button was clicked."""
    image = grab()
    form = find_colour(image, HELP_FORM_BORDER)
    commit = find_colour(image, HELP_COMMIT_DISABLED)
    if form is None or commit is None or form[2:] != (276, 436) or commit[2] < 200:
        return False

    def at(offset):
        return form[0] + offset[0], form[1] + offset[1]

    click(*at(HELP_FIRST_PROBLEM))
    click(*at(HELP_PERSON_ARROW))
    if not _poll(lambda: grab().pixel(*at(HELP_PERSON_LIST)) == HELP_FORM_BORDER, timeout):
        return False
    click(*at(HELP_FIRST_PERSON))
    # Enabled, the button is no longer the widest area of its disabled grey.
    if not _poll(lambda: find_colour(grab(), HELP_COMMIT_DISABLED) != commit, timeout):
        return False
    click(commit[0] + commit[2] // 2, commit[1] + commit[3] // 2)
    return True


def wait_for(colour, tolerance, gone, timeout):
    """Polls the screen until the colour shows (or no longer shows); its box, or None."""
    deadline = time.monotonic() + timeout
    while True:
        box = find_colour(grab(), colour, tolerance)
        if (box is None) == gone:
            return box or (0, 0, 0, 0)
        if time.monotonic() >= deadline:
            return None
        time.sleep(0.1)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    sub = parser.add_subparsers(dest="command", required=True)
    shot = sub.add_parser("shot")
    shot.add_argument("out")
    for name in ("find", "wait", "click"):
        p = sub.add_parser(name)
        p.add_argument("colour", type=parse_colour)
        p.add_argument("--tolerance", type=int, default=0)
        if name == "wait":
            p.add_argument("--gone", action="store_true")
            p.add_argument("--timeout", type=float, default=60)
        if name == "click":
            p.add_argument("--left-of-dark", action="store_true",
                           help="click the equally wide control left of the colour")
            p.add_argument("--timeout", type=float, default=60,
                           help="wait this long for the colour to show")
    at = sub.add_parser("click-at")
    at.add_argument("x", type=int)
    at.add_argument("y", type=int)
    sub.add_parser("eye-toggle")
    ticket = sub.add_parser("help-ticket")
    ticket.add_argument("--timeout", type=float, default=60)
    close = sub.add_parser("close")
    close.add_argument("name")
    press = sub.add_parser("key")
    press.add_argument("key")
    shown = sub.add_parser("shown")
    shown.add_argument("name")
    args = parser.parse_args()

    if args.command == "shot":
        write_png(grab(), args.out)
        return 0
    if args.command == "shown":
        return 0 if visible_windows(args.name) else 1
    if args.command == "click-at":
        click(args.x, args.y)
        return 0
    if args.command == "eye-toggle":
        point = eye_toggle(grab())
        if point is None:
            return 1
        print("%d %d" % point)
        return 0
    if args.command == "help-ticket":
        return 0 if send_help_ticket(args.timeout) else 1
    if args.command == "key":
        key(args.key)
        return 0
    if args.command == "close":
        return 0 if close_windows(args.name) else 1
    if args.command == "find":
        box = find_colour(grab(), args.colour, args.tolerance)
    else:
        box = wait_for(args.colour, args.tolerance, getattr(args, "gone", False), args.timeout)
    if box is None:
        return 1
    if args.command == "click":
        image = grab()
        box = find_colour(image, args.colour, args.tolerance) or box
        target = (left_neighbour(image, box) if args.left_of_dark
                  else (box[0] + box[2] // 2, box[1] + box[3] // 2))
        if target is None:
            return 1
        click(*target)
    print("%d %d %d %d" % box)
    return 0


if __name__ == "__main__":
    sys.exit(main())
