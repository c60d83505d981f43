"""screen.py's picture of the screen against the X server's own frame buffer (Xvfb -fbdir),
for the window arrangements of the classroom: windows sharing a colormap of their client's own
(as Qt's do) over a main window that leaves some of the root window in sight, with and
without a child window the video is drawn into, and an override-redirect pop-up."""

import ctypes
import ctypes.util
import os
import select
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "tools", "demo-school"))
import screen  # noqa: E402

WIDTH, HEIGHT = 640, 480


class _SetWindowAttributes(ctypes.Structure):
    _fields_ = [("background_pixmap", ctypes.c_ulong), ("background_pixel", ctypes.c_ulong),
                ("border_pixmap", ctypes.c_ulong), ("border_pixel", ctypes.c_ulong),
                ("bit_gravity", ctypes.c_int), ("win_gravity", ctypes.c_int),
                ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int),
                ("event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("colormap", ctypes.c_ulong),
                ("cursor", ctypes.c_ulong)]


CW_BACK_PIXEL, CW_BORDER_PIXEL, CW_OVERRIDE_REDIRECT, CW_SAVE_UNDER, CW_COLORMAP = (
    1 << 1, 1 << 3, 1 << 9, 1 << 10, 1 << 13)


class Client:
    """A plain Xlib client that puts windows of one colour on the screen."""

    def __init__(self, display):
        x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XDefaultScreen.argtypes = [ctypes.c_void_p]
        x11.XRootWindow.restype = ctypes.c_ulong
        x11.XRootWindow.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x11.XDefaultVisual.restype = ctypes.c_void_p
        x11.XDefaultVisual.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x11.XCreateColormap.restype = ctypes.c_ulong
        x11.XCreateColormap.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_void_p,
                                        ctypes.c_int]
        x11.XCreateWindow.restype = ctypes.c_ulong
        x11.XCreateWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                                      ctypes.c_int, ctypes.c_uint, ctypes.c_uint, ctypes.c_uint,
                                      ctypes.c_int, ctypes.c_uint, ctypes.c_void_p,
                                      ctypes.c_ulong, ctypes.POINTER(_SetWindowAttributes)]
        x11.XMapWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.x11 = x11
        self.display = x11.XOpenDisplay(display.encode())
        if not self.display:
            raise RuntimeError("cannot open " + display)
        number = x11.XDefaultScreen(self.display)
        self.root = x11.XRootWindow(self.display, number)
        self.visual = x11.XDefaultVisual(self.display, number)
        # One colormap of the client's own for all its windows, as Qt makes.
        self.colormap = x11.XCreateColormap(self.display, self.root, self.visual, 0)

    def window(self, parent, x, y, width, height, rgb, own_colormap=True, save_under=False,
               override_redirect=False, mapped=True):
        attributes = _SetWindowAttributes()
        attributes.background_pixel = rgb
        attributes.border_pixel = 0
        attributes.save_under = int(save_under)
        attributes.override_redirect = int(override_redirect)
        mask = CW_BACK_PIXEL | CW_BORDER_PIXEL | CW_SAVE_UNDER | CW_OVERRIDE_REDIRECT
        if own_colormap:
            attributes.colormap = self.colormap
            mask |= CW_COLORMAP
        window = self.x11.XCreateWindow(self.display, parent or self.root, x, y, width, height,
                                        0, 24, 1, self.visual, mask, ctypes.byref(attributes))
        if mapped:
            self.map(window)
        return window

    def map(self, window):
        self.x11.XMapWindow(self.display, window)

    def sync(self):
        self.x11.XSync(self.display, 0)

    def close(self):
        self.x11.XCloseDisplay(self.display)


class ScreenPicture(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0",
             "%dx%dx24" % (WIDTH, HEIGHT), "-nolisten", "tcp", "-fbdir", self.folder.name],
            pass_fds=(write_end,), stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as f:
            ready, _, _ = select.select([f], [], [], 60)
            number = f.readline().strip() if ready else ""
        if not number.isdigit():
            self.xvfb.kill()
            self.xvfb.wait()
            self.fail("Xvfb did not start")
        self.saved_display = os.environ.get("DISPLAY")
        os.environ["DISPLAY"] = ":" + number
        self.client = Client(":" + number)

    def tearDown(self):
        self.client.close()
        self.xvfb.terminate()
        self.xvfb.wait(30)
        if self.saved_display is None:
            os.environ.pop("DISPLAY", None)
        else:
            os.environ["DISPLAY"] = self.saved_display
        self.folder.cleanup()

    def frame_buffer(self):
        with open(os.path.join(self.folder.name, "Xvfb_screen0"), "rb") as f:
            return screen.parse_xwd(f.read())

    def test_picture_is_what_the_server_shows(self):
        # (what, build the windows, points to look at with the colour the server shows there)
        def tile_with_child(c):
            c.window(0, 0, 0, WIDTH, HEIGHT - 60, 0x00FF00)
            # As Qt shows a window: its children first.
            tile = c.window(0, 100, 100, 200, 150, 0xFF0000, save_under=True, mapped=False)
            c.window(tile, 0, 0, 200, 120, 0x0000FF)
            c.map(tile)

        def tile_over_main(c):
            c.window(0, 0, 0, WIDTH, HEIGHT - 60, 0x00FF00)
            c.window(0, 300, 50, 120, 90, 0xFF00FF, save_under=True)

        def popup(c):
            c.window(0, 0, 0, WIDTH, HEIGHT, 0x00FF00, own_colormap=False)
            c.window(0, 200, 200, 150, 100, 0xFFFF00, save_under=True, override_redirect=True)

        cases = [
            ("a tile with its video window over the main window", tile_with_child,
             [((150, 150), (0, 0, 255)), ((150, 240), (255, 0, 0)), ((20, 20), (0, 255, 0))]),
            ("a tile over the main window", tile_over_main,
             [((350, 90), (255, 0, 255)), ((20, 20), (0, 255, 0))]),
            ("a pop-up over the main window", popup,
             [((260, 250), (255, 255, 0)), ((20, 20), (0, 255, 0))]),
        ]
        for what, build, points in cases:
            with self.subTest(what):
                build(self.client)
                self.client.sync()
                truth = self.frame_buffer()
                picture = screen.grab()
                self.assertEqual((picture.width, picture.height), (WIDTH, HEIGHT))
                for (x, y), colour in points:
                    self.assertEqual(truth.pixel(x, y), colour, "server at %d,%d" % (x, y))
                    self.assertEqual(picture.pixel(x, y), colour, "picture at %d,%d" % (x, y))
                self.assertEqual(picture.rgb, truth.rgb, "the picture differs from the screen")

    def test_shot_writes_the_screen_as_png(self):
        self.client.window(0, 10, 10, 50, 40, 0x123456)
        self.client.sync()
        path = os.path.join(self.folder.name, "shot.png")
        subprocess.run([sys.executable, screen.__file__, "shot", path], check=True)
        with open(path, "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
        found = subprocess.run([sys.executable, screen.__file__, "find", "123456"], check=True,
                               stdout=subprocess.PIPE, text=True).stdout.split()
        self.assertEqual(found, ["10", "10", "50", "40"])


if __name__ == "__main__":
    unittest.main()
