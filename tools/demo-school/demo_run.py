#!/usr/bin/env python3
"""The demo run behind tools/run-demo.sh: the demo school and KetuLumaro from an installation
folder, either in a person's X session, or under its own Xvfb where the school's pages walk by
themselves and a screenshot of each step is written when the step's event arrives.

    demo_run.py --app APP_DIR --out RUN_DIR [--headless]

Every process it starts ends with it (on Ctrl+C, SIGTERM, or when the walk is over): the
programs the client starts detached (LogPorter, KetuUpdate) are adopted as a subreaper's.
"""

import argparse
import ctypes
import json
import os
import shutil
import signal
import subprocess
import sys
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import screen  # noqa: E402

STEP_TIMEOUT_S = 120
EXIT_GRACE_S = 20  # for the client to end once its window has closed
PR_SET_CHILD_SUBREAPER = 36
UPDATE_BUTTON = (0xF9, 0x68, 0x31)  # the prompt's "现在更新" border (#f96831)
TIPS_LEFT_BUTTON = (0xCE, 0xD4, 0xDC)  # the classroom tip's left button
HELP_PROGRESS_BUTTON = screen.HELP_PROGRESS_BUTTON
WARNING_TOAST = (0xF5, 0xA0, 0x3A)  # a warning toast's background
CLASSROOM = "1001"
# The lesson script's steps (tools/demo-school/lesson.py), by index.
(ENTER, INIT_CARD, ADD_STUDENT, SEND_CARD, TIP_1, TIP_2, TIP_3, TOAST, CAMERA_OFF, CAMERA_ON,
 MUTE_CLASSMATE, CONFIRM, HELP, EXIT) = range(14)
WINDOW_TITLE = "KetuLumaro"


class Stopped(Exception):
    pass


def on_signal(signum, frame):
    raise Stopped(signal.Signals(signum).name)


class LogFollower:
    """The lines of a growing log file, read from where the last wait stopped."""

    def __init__(self, path):
        self.path = path
        self.offset = 0
        self.partial = b""

    def new_lines(self):
        try:
            with open(self.path, "rb") as f:
                f.seek(self.offset)
                data = f.read()
        except FileNotFoundError:
            return []
        self.offset += len(data)
        data = self.partial + data
        lines = data.split(b"\n")
        self.partial = lines.pop()
        return [line.decode("utf-8", "replace") for line in lines]

    def wait(self, predicate, what, timeout=STEP_TIMEOUT_S, alive=None):
        deadline = time.monotonic() + timeout
        while True:
            for line in self.new_lines():
                if predicate(line):
                    return line
            if alive is not None and not alive():
                raise RuntimeError("the client ended while waiting for " + what)
            if time.monotonic() >= deadline:
                raise RuntimeError("no %s within %d s (see %s)" % (what, timeout, self.path))
            time.sleep(0.05)


def window_shown():
    return bool(screen.visible_windows(WINDOW_TITLE))


def wait_until(condition, timeout, what):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() >= deadline:
            raise RuntimeError("no %s within %d s" % (what, timeout))
        time.sleep(0.05)


def load_end(path_part):
    return lambda line: " load end url " in line and path_part in line


class Run:
    def __init__(self, args):
        self.args = args
        self.out = os.path.abspath(args.out)
        self.shots = os.path.join(self.out, "screenshots")
        self.children = []  # (name, Popen) in start order
        self.env = dict(os.environ)
        self.display = None
        self.school = {}
        self.client = None
        self.step = 0
        # One runtime folder for the client and the demo participants: their channels live there.
        self.env["XDG_RUNTIME_DIR"] = os.path.join(self.out, "run")
        os.makedirs(self.env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)

    # Processes.

    def start(self, name, argv, **kw):
        log = open(os.path.join(self.out, name + ".log"), "ab")
        # Its own session: Ctrl+C reaches this driver only, which ends everything in order.
        process = subprocess.Popen(argv, stdout=kw.pop("stdout", log), stderr=log,
                                   env=kw.pop("env", self.env), start_new_session=True, **kw)
        log.close()
        self.children.append((name, process))
        return process

    def start_xvfb(self):
        read_end, write_end = os.pipe()
        xvfb = self.start("xvfb", ["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                                   "1280x800x24", "-nolisten", "tcp"], pass_fds=(write_end,))
        os.close(write_end)
        with os.fdopen(read_end) as f:
            number = f.readline().strip()  # Xvfb writes it once it accepts clients
        if not number.isdigit():
            raise RuntimeError("Xvfb did not start: %s" % os.path.join(self.out, "xvfb.log"))
        self.display = ":" + number
        self.env["DISPLAY"] = self.display
        os.environ["DISPLAY"] = self.display  # for screen.py in this process
        del xvfb
        # A compositing manager, as a desktop has: without one X cannot blend the classroom's
        # translucent windows (the card animation, the eye-protection tint) with what is below.
        if shutil.which("xcompmgr"):
            self.start("xcompmgr", ["xcompmgr"])

    def start_school(self):
        argv = [sys.executable, os.path.join(HERE, "demo_school.py"),
                "--dir", os.path.join(self.out, "school"),
                "--settings", os.path.join(self.out, "ketu.ini"),
                "--package-from", self.args.app,
                "--rtc-peer", os.path.join(self.args.app, "ketu-rtc-peer")]
        if self.args.headless:
            # The walk waits on the sign-in page until the update prompt has been answered.
            argv += ["--demo", "--demo-hold"]
        process = self.start("demo-school", argv, stdout=subprocess.PIPE)
        for raw in process.stdout:
            line = raw.decode().strip()
            if line == "ready":
                break
            key, _, value = line.partition("=")
            self.school[key] = value
        else:
            raise RuntimeError("the demo school did not start: see demo-school.log")
        process.stdout.close()

    def start_client(self):
        env = dict(self.env)
        env["KETU_SETTINGS_FILE"] = self.school["settings"]
        # A run folder of its own: single instance, message windows, data.
        env["XDG_DATA_HOME"] = os.path.join(self.out, "data")
        env["XDG_CACHE_HOME"] = os.path.join(self.out, "cache")
        if self.args.headless:
            env.setdefault("QT_QPA_PLATFORM", "xcb")
        # LogPorter trusts the certificate beside the program: the school's, for this run.
        shutil.copyfile(self.school["cacert"], os.path.join(self.args.app, "cacert.pem"))
        with open(self.school["settings"], "a", encoding="utf-8") as f:
            f.write("update.updater_log=%s\n" % os.path.join(self.out, "KetuUpdate.log"))
        self.client = self.start("client", [os.path.join(self.args.app, "KetuLumaro")],
                                 env=env, cwd=self.out)

    def adopted(self):
        """Processes whose parent is this driver but which it did not start (LogPorter,
        KetuUpdate once their starter has gone)."""
        mine = {p.pid for _, p in self.children}
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open("/proc/%s/stat" % entry) as f:
                    stat = f.read()
            except OSError:
                continue
            fields = stat[stat.rindex(")") + 2:].split()
            if int(fields[1]) == os.getpid() and int(entry) not in mine and fields[0] != "Z":
                found.append((int(entry), stat[stat.index("(") + 1:stat.rindex(")")]))
            elif int(fields[1]) == os.getpid() and fields[0] == "Z":
                os.waitpid(int(entry), os.WNOHANG)
        return found

    def end_all(self):
        """Ends the client first (its normal shut-down closes LogPorter and KetuUpdate), then
        what it left, then the school and Xvfb."""
        if self.client is not None and self.client.poll() is None:
            self.client.terminate()
            self.wait_gone(lambda: self.client.poll() is not None, 30, self.client.kill)
        self.wait_gone(lambda: not self.adopted(), 30, self.kill_adopted)
        for name, process in reversed(self.children):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(30)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait(30)
        left = self.adopted() + [(p.pid, n) for n, p in self.children if p.poll() is None]
        if left:
            print("still running after the run: %s" % left)
            return False
        print("every process of the run has ended")
        return True

    def kill_adopted(self):
        for pid, name in self.adopted():
            print("ending %s (%d), which outlived the client" % (name, pid))
            os.kill(pid, signal.SIGKILL)
        time.sleep(0.1)
        self.adopted()

    @staticmethod
    def wait_gone(done, timeout, otherwise):
        deadline = time.monotonic() + timeout
        while not done():
            if time.monotonic() >= deadline:
                otherwise()
                return
            time.sleep(0.05)

    # The walk.

    def shot(self, name):
        self.step += 1
        path = os.path.join(self.shots, "%02d-%s.png" % (self.step, name))
        screen.write_png(screen.grab(), path)
        print("  %s" % path)

    def control(self, name, value):
        request = urllib.request.Request(self.school["control"] + name,
                                         data=json.dumps(value).encode(), method="POST")
        with urllib.request.urlopen(request, timeout=30) as reply:
            return json.loads(reply.read().decode())

    def state(self):
        with urllib.request.urlopen(self.school["control"] + "state", timeout=30) as reply:
            return json.loads(reply.read().decode())

    def wait_state(self, predicate, what, timeout=STEP_TIMEOUT_S):
        deadline = time.monotonic() + timeout
        while True:
            state = self.state()
            if predicate(state):
                return state
            if self.client.poll() is not None:
                raise RuntimeError("the client ended while waiting for " + what)
            if time.monotonic() >= deadline:
                raise RuntimeError("no %s within %d s" % (what, timeout))
            time.sleep(0.1)

    def lesson_step(self, index):
        return self.control("lesson", {"classroomId": CLASSROOM, "script": index})["step"]

    def page_said(self, kind, name, count=1):
        """A state predicate: the classroom page reported this (count times)."""
        return lambda state: sum(r.get("kind") == kind and r.get("name") == name
                                 for r in state["page"]) >= count

    def lesson(self):
        """The lesson in the classroom: each step of the school's lesson script sent to the
        page, its screenshot taken once the page, the school or the screen shows its outcome."""
        self.wait_state(self.page_said("ready", "classroom"), "classroom page")
        self.shot("classroom")
        self.lesson_step(ENTER)
        self.wait_state(self.page_said("reply", "enterNativeRoom"), "native room")
        self.wait_state(self.page_said("received", "nativeDispatcherResult"), "access node")
        own = self.state()["page"][0]["data"]["userid"]
        self.wait_state(lambda state: all(
            "user-joined uid=%d" % own in p["events"] for p in state["participants"])
            and state["participants"], "teacher and classmates seeing the student")
        self.shot("seats")
        self.lesson_step(ADD_STUDENT)
        self.wait_state(self.page_said("reply", "addStudent"), "late classmate")
        self.lesson_step(INIT_CARD)
        self.lesson_step(SEND_CARD)
        self.wait_state(self.page_said("reply", "sendCard"), "card award")
        self.shot("card")
        for index in (TIP_1, TIP_2, TIP_3):
            self.lesson_step(index)
        self.wait_state(self.page_said("reply", "clientTips", 3), "three toasts")
        self.shot("toasts")
        self.lesson_step(TOAST)
        if screen.wait_for(TIPS_LEFT_BUTTON, 0, False, STEP_TIMEOUT_S) is None:
            raise RuntimeError("the tip with buttons did not show")
        self.shot("tip-buttons")
        image = screen.grab()
        box = screen.find_colour(image, TIPS_LEFT_BUTTON)
        screen.click(box[0] + box[2] // 2, box[1] + box[3] // 2)
        self.wait_state(self.page_said("reply", "clientToast"), "the tip's answer")
        self.lesson_step(CAMERA_OFF)
        self.wait_state(self.page_said("reply", "camera"), "the teacher's camera closed")
        self.shot("teacher-camera-off")
        self.lesson_step(CAMERA_ON)
        self.lesson_step(HELP)
        self.wait_state(lambda state: self.requested_problems(), "problem types")
        self.shot("help")
        self.send_help_ticket()
        self.shot("help-progress")
        self.eye_protection()
        quality = self.wait_state(lambda state: any(
            q["event"].get("sub_event") == "AGORA_REALTIME_TRACE" for q in state["quality"]),
            "a quality report")["quality"]
        print("  quality reports at the collector: %d" % len(quality))
        self.lesson_step(EXIT)

    def send_help_ticket(self):
        """The help form filled in and sent; the title bar's help-progress button then brings
        the ticket's state (being handled, as the school now says) as a toast."""
        if not screen.send_help_ticket(STEP_TIMEOUT_S):
            raise RuntimeError("the help form could not be filled in")
        self.wait_state(lambda state: state["tickets"], "the help ticket")
        if screen.wait_for(HELP_PROGRESS_BUTTON, 0, False, STEP_TIMEOUT_S) is None:
            raise RuntimeError("the help-progress button did not show")
        self.control("lesson", {"classroomId": CLASSROOM, "ticketStatus": 1})
        if screen.wait_for(WARNING_TOAST, 0, True, STEP_TIMEOUT_S) is None:
            raise RuntimeError("an earlier warning toast stayed")
        box = screen.find_colour(screen.grab(), HELP_PROGRESS_BUTTON)
        screen.click(box[0] + box[2] // 2, box[1] + box[3] // 2)
        if screen.wait_for(WARNING_TOAST, 0, False, STEP_TIMEOUT_S) is None:
            raise RuntimeError("no toast with the ticket's state")

    def eye_protection(self):
        """The title bar's eye-protection toggle: on (a screenshot of the tint), then off. The
        tint changes every colour of the screen, the help-progress button's among them."""
        toggle = screen.eye_toggle(screen.grab())
        if toggle is None:
            raise RuntimeError("the eye-protection toggle was not found")
        screen.click(*toggle)
        if screen.wait_for(HELP_PROGRESS_BUTTON, 0, True, STEP_TIMEOUT_S) is None:
            raise RuntimeError("eye protection did not tint the screen")
        self.shot("eye-protection")
        screen.click(*toggle)
        if screen.wait_for(HELP_PROGRESS_BUTTON, 0, False, STEP_TIMEOUT_S) is None:
            raise RuntimeError("eye protection stayed on")

    def requested_problems(self):
        with open(self.school["log"], encoding="utf-8") as f:
            return any(json.loads(line).get("path", "").startswith("/api/v1/fire/problems")
                       for line in f if line.strip())

    def walk(self):
        client_log = LogFollower(os.path.join(self.out, "client.log"))
        requests = LogFollower(self.school["log"])
        alive = lambda: self.client.poll() is None  # noqa: E731

        def requested(path):
            return lambda line: json.loads(line).get("path", "").startswith(path)

        print("screenshots, each taken when its step's event arrived:")
        client_log.wait(load_end("/home"), "home page", alive=alive)
        self.shot("home")
        requests.wait(requested("/update/release-note"), "update check", alive=alive)
        if screen.wait_for(UPDATE_BUTTON, 0, False, STEP_TIMEOUT_S) is None:
            raise RuntimeError("the update prompt did not show")
        self.shot("update-prompt")
        # "稍后" (later), as a person answers the recommended update: the button beside it.
        image = screen.grab()
        target = screen.left_neighbour(image, screen.find_colour(image, UPDATE_BUTTON))
        screen.click(*target)
        if screen.wait_for(UPDATE_BUTTON, 0, True, STEP_TIMEOUT_S) is None:
            raise RuntimeError("the update prompt stayed after its later button")
        self.control("demo", {"walk": True})
        client_log.wait(load_end("/login"), "sign-in page", alive=alive)
        self.shot("sign-in")
        client_log.wait(load_end("/ovalon/lessonlist"), "lesson list", alive=alive)
        # The list enters once the client's classroom cookies reached the school.
        requests.wait(lambda line: "qjx-type=s" in line and "/api/session" in line,
                      "classroom cookies on the school's host", alive=alive)
        self.shot("lesson-list")
        client_log.wait(lambda line: "home page enter room" in line, "classroom entry",
                        alive=alive)
        client_log.wait(load_end("/classroom.html"), "classroom page", alive=alive)
        self.lesson()
        # Back home: the classroom page's leaving goes to the home page.
        client_log.wait(lambda line: "native room closed" in line, "leaving the classroom",
                        alive=alive)
        client_log.wait(load_end("/"), "home page again", alive=alive)
        self.shot("back-home")
        # Exit: close the window on the home page.
        screen.close_windows(WINDOW_TITLE)
        wait_until(lambda: not window_shown(), STEP_TIMEOUT_S, "the window to close")
        self.shot("exit")
        try:
            self.client.wait(EXIT_GRACE_S)
        except subprocess.TimeoutExpired:
            # The walk never leaves anything running: SIGTERM is the client's ordinary quit (the
            # same shut-down), and saying so shows that it did not end by itself.
            print("KetuLumaro still runs with its window closed; asking it to quit (SIGTERM)")
            self.client.terminate()
            self.client.wait(STEP_TIMEOUT_S)
        print("KetuLumaro ended with %d" % self.client.returncode)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--app", required=True, help="folder of KetuLumaro and its libraries")
    parser.add_argument("--out", required=True, help="run folder (logs, screenshots)")
    parser.add_argument("--headless", action="store_true",
                        help="own Xvfb, the pages walk by themselves, screenshots")
    args = parser.parse_args()
    args.app = os.path.abspath(args.app)
    os.makedirs(args.out, exist_ok=True)
    signal.signal(signal.SIGINT, on_signal)
    signal.signal(signal.SIGTERM, on_signal)
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)

    run = Run(args)
    os.makedirs(run.shots, exist_ok=True)
    ok = False
    try:
        if args.headless:
            run.start_xvfb()
        run.start_school()
        print("demo school: %s (request log %s)" % (run.school["http"], run.school["log"]))
        run.start_client()
        if args.headless:
            run.walk()
            ok = run.client.returncode == 0
        else:
            print("KetuLumaro is open on %s; close its window to end the demo."
                  % os.environ.get("DISPLAY", ""))
            run.client.wait()
            ok = True
    except Stopped as stop:
        print("stopped by %s" % stop)
    except (RuntimeError, OSError, subprocess.SubprocessError) as error:
        print("demo run failed: %s" % error, file=sys.stderr)
    finally:
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        ended = run.end_all()
    print("logs: %s" % run.out)
    return 0 if ok and ended else 1


if __name__ == "__main__":
    sys.exit(main())
