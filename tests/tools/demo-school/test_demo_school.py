"""The demo school as a real process on loopback: pages, services, collectors, faults."""

import base64
import gzip
import hashlib
import http.client
import io
import json
import os
import queue
import shutil
import ssl
import subprocess
import sys
import threading
import tempfile
import time
import unittest
import urllib.parse
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = os.path.normpath(os.path.join(HERE, os.pardir, os.pardir, os.pardir, "tools",
                                       "demo-school", "demo_school.py"))
TEST_SERVER = os.path.normpath(os.path.join(HERE, os.pardir, os.pardir, "support",
                                            "http_server.py"))
START_DEADLINE_S = 60


class DemoSchool:
    """The server process, started and read up to its ready line."""

    def __init__(self, *extra):
        self.dir = tempfile.mkdtemp(prefix="test-demo-school-")
        # A runtime folder of its own: the demo participants' channels live there.
        env = dict(os.environ, XDG_RUNTIME_DIR=os.path.join(self.dir, "run"))
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
        self.package_source = os.path.join(self.dir, "bin")
        os.makedirs(self.package_source)
        for name, mode in (("KetuLumaro", 0o755), ("libPwCommon.so", 0o644),
                           ("test_something", 0o755), ("update_channel_probe", 0o755),
                           ("bench_download", 0o755), ("crash_test_client", 0o755),
                           ("LogPorter", 0o755), ("notes.txt", 0o644)):
            path = os.path.join(self.package_source, name)
            with open(path, "wb") as f:
                f.write(("contents of %s\n" % name).encode() * 50)
            os.chmod(path, mode)
        self.reader = threading.Thread()
        self.process = subprocess.Popen(
            [sys.executable, SERVER, "--dir", os.path.join(self.dir, "work"),
             "--package-from", self.package_source, "--exit-with-parent"] + list(extra),
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        try:
            self.info = self.read_until_ready()
        except Exception:
            self.close()
            raise

    def read_until_ready(self):
        # A reader thread: a pipe's buffered lines are invisible to select().
        lines = queue.Queue()

        def read():
            for raw in self.process.stdout:
                lines.put(raw.decode().strip())
            lines.put(None)

        self.reader = threading.Thread(target=read, daemon=True)
        self.reader.start()
        info = {}
        deadline = time.monotonic() + START_DEADLINE_S
        while True:
            try:
                line = lines.get(timeout=max(0.0, deadline - time.monotonic()))
            except queue.Empty:
                raise RuntimeError("no ready line within %d s" % START_DEADLINE_S)
            if line is None:
                raise RuntimeError("demo school ended: " + self.process.stderr.read().decode())
            if line == "ready":
                return info
            key, _, value = line.partition("=")
            info[key] = value

    def close(self):
        self.process.terminate()
        self.process.wait(30)
        self.reader.join(30)
        self.process.stdout.close()
        self.process.stderr.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    @property
    def port(self):
        return urllib.parse.urlsplit(self.info["http"]).port

    @property
    def https_port(self):
        return urllib.parse.urlsplit(self.info["https"]).port

    def request(self, method, path, body=None, headers=None, secure=False):
        """(status, headers as dict of lower-case names, body bytes); never follows redirects."""
        if secure:
            context = ssl.create_default_context(cafile=self.info["cacert"])
            connection = http.client.HTTPSConnection("127.0.0.1", self.https_port, timeout=30,
                                                     context=context)
        else:
            connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        try:
            connection.request(method, path, body=body, headers=headers or {})
            reply = connection.getresponse()
            data = reply.read()
            return reply.status, {k.lower(): v for k, v in reply.getheaders()}, data
        finally:
            connection.close()

    def json(self, method, path, **kw):
        status, headers, data = self.request(method, path, **kw)
        return status, json.loads(data.decode("utf-8"))

    def control(self, name, value=None):
        if value is None:
            return self.json("GET", "/__control/" + name)[1]
        return self.json("POST", "/__control/" + name, body=json.dumps(value).encode())[1]

    def sign_in(self, name="Li Lei"):
        status, headers, _ = self.request(
            "POST", "/login", body=b"name=" + name.encode(),
            headers={"Content-Type": "application/x-www-form-urlencoded"})
        cookie = headers["set-cookie"].split(";")[0]
        return cookie.partition("=")[2]

    def exchange(self, token):
        return self.json("GET", "/forward/passport/api/v1/silent_auth/yok/register/from/"
                         "yokSchoolToken?token=" + token,
                         headers={"Content-Type": "application/json", "identity": "QV"})[1]

    def enter(self, token, classroom="1001", union="u-1001"):
        return self.json("POST", "/online-classroom/api/v1/classroom/%s/enter" % classroom,
                         body=b"", headers={"Content-Type": "application/json",
                                            "Authorization": token, "identity": "QV",
                                            "unionId": union})[1]

    def log_lines(self):
        with open(self.info["log"], encoding="utf-8") as f:
            return [json.loads(line) for line in f]


class SchoolTest(unittest.TestCase):
    args = ()

    def setUp(self):
        self.school = DemoSchool(*self.args)
        self.addCleanup(self.school.close)


class PagesAndSignIn(SchoolTest):
    def test_pages_answer_with_their_content(self):
        token = self.school.sign_in()
        signed = {"Cookie": "user-token=" + token}
        cases = [
            # path, headers, status, texts the page holds
            ("/home", {}, 200, ["getVersion:", "/login"]),
            ("/home", signed, 200, ["QVLoginOut:", "/ovalon/lessonlist"]),
            ("/login", {}, 200, ["<form", "method=post"]),
            ("/ovalon/lessonlist", signed, 200,
             ["/1v6Classroom/enter?PWClassroom_id=1001&unionId=u-1001",
              "/1v6Classroom/enter?PWClassroom_id=1002&unionId=u-1002", "/api/session"]),
            ("/ovalon/learncenter", {}, 200, ["学习中心"]),
            ("/device-check", {}, 200, ["cameraList:"]),
            ("/1v6Classroom/enter?PWClassroom_id=1001&unionId=u-1001", {}, 200, ["进入教室"]),
        ]
        for path, headers, status, texts in cases:
            with self.subTest(path=path, headers=headers):
                got, reply_headers, body = self.school.request("GET", path, headers=headers)
                self.assertEqual(got, status)
                self.assertTrue(reply_headers["content-type"].startswith("text/html"))
                for text in texts:
                    self.assertIn(text, body.decode("utf-8"))

    def test_sign_in_sets_the_user_token_cookie_and_sign_out_clears_it(self):
        status, headers, _ = self.school.request("GET", "/ovalon/lessonlist")
        self.assertEqual((status, headers["location"]), (302, "/login"))

        status, headers, _ = self.school.request(
            "POST", "/login", body=b"name=Han+Meimei&password=x",
            headers={"Content-Type": "application/x-www-form-urlencoded"})
        self.assertEqual((status, headers["location"]), (302, "/ovalon/lessonlist"))
        name, _, token = headers["set-cookie"].split(";")[0].partition("=")
        self.assertEqual(name, "user-token")
        self.assertRegex(token, r"^qv-[0-9a-f]{32}$")
        self.assertIn("Path=/", headers["set-cookie"])
        self.assertNotIn("HttpOnly", headers["set-cookie"])
        cookie = {"Cookie": "user-token=" + token}
        status, _, body = self.school.request("GET", "/ovalon/lessonlist", headers=cookie)
        self.assertEqual(status, 200)
        status, _, body = self.school.request("GET", "/home", headers=cookie)
        self.assertIn("Han Meimei", body.decode("utf-8"))

        status, headers, _ = self.school.request("GET", "/logout", headers=cookie)
        self.assertEqual((status, headers["location"]), (302, "/login"))
        self.assertIn("Max-Age=0", headers["set-cookie"])
        status, _, _ = self.school.request("GET", "/ovalon/lessonlist", headers=cookie)
        self.assertEqual(status, 302)
        # The sign-in is gone on the services too.
        self.assertEqual(self.school.exchange(token)["code"], 401)


class DemoMode(SchoolTest):
    args = ("--demo",)

    def test_demo_mode_starts_in_the_settings_and_carries_over_by_cookie(self):
        settings = read_settings(self.school.info["settings"])
        self.assertTrue(settings["url"].endswith("/home?demo=1"))
        status, headers, body = self.school.request("GET", "/home?demo=1")
        self.assertEqual(headers["set-cookie"], "demo=1; Path=/")
        # The pages walk on by themselves: the home page to the sign-in, which submits itself.
        self.assertIn("if (demo) setTimeout(function () { location = \"/login\"", body.decode())
        _, _, body = self.school.request("GET", "/login", headers={"Cookie": "demo=1"})
        # The button named "submit" hides the form's submit() in a browser: the walk calls the
        # prototype's.
        self.assertIn("HTMLFormElement.prototype.submit.call(document.getElementById('form'))",
                      body.decode())

    def test_lesson_list_waits_for_the_classroom_cookies_of_the_client(self):
        # The demo lesson list enters once /api/session sees the client's cookies on its host.
        token = self.school.sign_in()
        access = self.school.exchange(token)["data"]["accessToken"]
        cases = [
            ("user-token=%s" % token, False),
            ("user-token=%s; qjx-token=Bearer %s" % (token, access), False),
            ("user-token=%s; qjx-token=Bearer %s; qjx-type=s" % (token, access), True),
            ("user-token=%s; qjx-token=Bearer ac-unknown; qjx-type=s" % token, False),
            ("qjx-token=Bearer %s; qjx-type=s" % access, False),
        ]
        for cookie, ready in cases:
            with self.subTest(cookie=cookie):
                status, state = self.school.json("GET", "/api/session",
                                                 headers={"Cookie": cookie})
                self.assertEqual(state["classroomCookies"], ready)
        # Once entered, the list no longer follows the entry link by itself.
        _, _, before = self.school.request("GET", "/ovalon/lessonlist",
                                           headers={"Cookie": "user-token=" + token})
        self.assertIn("if (demo && !false)", before.decode())
        self.assertEqual(self.school.enter(token)["code"], 200)
        _, _, after = self.school.request("GET", "/ovalon/lessonlist",
                                          headers={"Cookie": "user-token=" + token})
        self.assertIn("if (demo && !true)", after.decode())


    def test_walk_enters_the_lesson_named_by_the_start_url(self):
        # Any text, so that the walk reaches the client's entry failures (-1, refusals).
        token = self.school.sign_in()
        signed = "user-token=" + token
        cases = [
            # start URL query, later cookie, lesson entered, entry link followed
            ("", "", "1001", "/1v6Classroom/enter?PWClassroom_id=1001&unionId=u-1001"),
            ("&enter=1002", "demo-enter=1002", "1002",
             "/1v6Classroom/enter?PWClassroom_id=1002&unionId=u-1002"),
            ("&enter=null", "demo-enter=null", "null",
             "/1v6Classroom/enter?PWClassroom_id=null&unionId=u-null"),
            ("&enter=9999", "demo-enter=9999", "9999",
             "/1v6Classroom/enter?PWClassroom_id=9999&unionId=u-9999"),
        ]
        for query, cookie, lesson, link in cases:
            with self.subTest(query=query):
                _, headers, _ = self.school.request("GET", "/home?demo=1" + query)
                self.assertEqual(headers.get("set-cookie", "").split(", ")[-1].split(";")[0]
                                 if cookie else "", cookie)
                cookies = "; ".join(c for c in (signed, "demo=1", cookie) if c)
                _, _, body = self.school.request("GET", "/ovalon/lessonlist",
                                                 headers={"Cookie": cookies})
                self.assertIn("enterLesson(%s, %s)" % (json.dumps(lesson), json.dumps(link)),
                              body.decode())

    def test_walk_goes_on_without_hold(self):
        self.assertTrue(self.school.json("GET", "/api/session")[1]["walk"])


class DemoHold(SchoolTest):
    args = ("--demo", "--demo-hold", "--demo-enter", "9999")

    def test_sign_in_waits_until_the_walk_is_released(self):
        self.assertTrue(read_settings(self.school.info["settings"])["url"].endswith(
            "/home?demo=1&enter=9999"))
        self.assertFalse(self.school.json("GET", "/api/session")[1]["walk"])
        answered = queue.Queue()
        thread = threading.Thread(target=lambda: answered.put(self.school.sign_in()))
        thread.start()
        # Held: the school has the request (it is logged first) and gives no answer yet.
        deadline = time.monotonic() + START_DEADLINE_S
        while "/login" not in [e["path"] for e in self.school.log_lines()]:
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.02)
        self.assertTrue(answered.empty())
        self.assertEqual(self.school.control("demo", {"walk": True}), {"walk": True})
        self.assertRegex(answered.get(timeout=START_DEADLINE_S), r"^qv-[0-9a-f]{32}$")
        thread.join()
        self.assertTrue(self.school.json("GET", "/api/session")[1]["walk"])
        # Control requests stay out of the request log.
        self.assertNotIn("/__control/demo", [e["path"] for e in self.school.log_lines()])


class ClassroomServices(SchoolTest):
    def test_token_exchange_checks_its_headers(self):
        token = self.school.sign_in()
        path = ("/forward/passport/api/v1/silent_auth/yok/register/from/yokSchoolToken?token="
                + token)
        right = {"Content-Type": "application/json", "identity": "QV"}
        cases = [
            ("GET", path, right, 200),
            ("GET", path, {"Content-Type": "application/json"}, 400),
            ("GET", path, {"Content-Type": "application/json", "identity": "qv"}, 400),
            ("GET", path, {"identity": "QV"}, 400),
            ("POST", path, right, 400),
            ("GET", path.replace(token, "qv-0000"), right, 401),
            ("GET", path.split("?")[0], right, 401),
        ]
        for method, target, headers, code in cases:
            with self.subTest(method=method, target=target, headers=headers):
                status, answer = self.school.json(method, target, headers=headers, body=b"")
                self.assertEqual(status, 200)
                self.assertEqual(answer["code"], code)
                if code == 200:
                    self.assertEqual(answer["data"]["tokenType"], "Bearer")
                    self.assertRegex(answer["data"]["accessToken"], r"^ac-[0-9a-f]{32}$")
                else:
                    self.assertIsNone(answer["data"])
                    self.assertTrue(answer["msg"])

    def test_classroom_entry_checks_token_headers_and_classroom(self):
        token = self.school.sign_in()
        cases = [
            (dict(), 200),
            (dict(token="qv-unknown"), 401),
            (dict(token=""), 401),
            (dict(classroom="9999"), 404),
            (dict(classroom="null"), 404),
            (dict(union="u-1002"), 403),
        ]
        for change, code in cases:
            with self.subTest(change=change):
                answer = self.school.enter(change.get("token", token),
                                           change.get("classroom", "1001"),
                                           change.get("union", "u-1001"))
                self.assertEqual(answer["code"], code)
                if code == 200:
                    self.assertRegex(answer["data"]["accessToken"], r"^room-[0-9a-f]{32}$")
                    self.assertEqual(answer["data"]["tokenUrl"], "classroom.html?classroom_id=1001")
        for headers in ({"Authorization": token, "identity": "QV", "unionId": "u-1001"},
                        {"Content-Type": "application/json", "Authorization": token,
                         "unionId": "u-1001"}):
            with self.subTest(headers=headers):
                status, answer = self.school.json(
                    "POST", "/online-classroom/api/v1/classroom/1001/enter", body=b"",
                    headers=headers)
                self.assertEqual(answer["code"], 400)
        status, answer = self.school.json("GET", "/online-classroom/api/v1/classroom/1001/enter",
                                          headers={"Content-Type": "application/json",
                                                   "identity": "QV", "Authorization": token})
        self.assertEqual(answer["code"], 400)

    def test_classroom_page_checks_the_classroom_cookies(self):
        token = self.school.sign_in()
        access = self.school.exchange(token)["data"]["accessToken"]
        entry = self.school.enter(token)["data"]
        # The client opens line 2 + "/" + tokenUrl.
        settings = read_settings(self.school.info["settings"])
        target = urllib.parse.urlsplit(settings["pwroom.line2"] + "/" + entry["tokenUrl"])
        path = target.path + "?" + target.query
        cases = [
            ("", 401),
            ("qjx-token=%s; qjx-type=s" % entry["accessToken"], 200),
            ("qjx-token=Bearer %s; qjx-type=s" % access, 200),
            ("qjx-token=%s" % entry["accessToken"], 401),
            ("qjx-token=%s; qjx-type=t" % entry["accessToken"], 401),
            ("qjx-token=room-unknown; qjx-type=s", 401),
            ("user-token=%s" % token, 401),
        ]
        for cookie, status in cases:
            with self.subTest(cookie=cookie):
                got, _, body = self.school.request("GET", path, headers={"Cookie": cookie})
                self.assertEqual(got, status)
                if status == 200:
                    self.assertIn("教室 1001", body.decode())


class UpdateService(SchoolTest):
    args = ("--client-version", "1.0.0", "--update-type", "FORCE")

    def check_package(self, note):
        data = note["data"]
        url = urllib.parse.urlsplit(data["url"])
        self.assertEqual(url.port, self.school.port)
        self.assertIn("zip", data["url"])
        status, headers, package = self.school.request("GET", url.path)
        self.assertEqual(status, 200)
        self.assertEqual(int(headers["content-length"]), len(package))
        self.assertEqual(hashlib.md5(package).hexdigest(), data["md5"])
        _, _, md5_file = self.school.request("GET", url.path + ".md5")
        self.assertEqual(md5_file.decode().strip(), data["md5"])
        with zipfile.ZipFile(io.BytesIO(package)) as archive:
            self.assertIsNone(archive.testzip())
            names = set(archive.namelist())
            if data["updateType"] == "background":
                # The installation, copied in at the exit.
                self.assertEqual(archive.read("version.txt").decode().strip(), data["title"])
                self.assertEqual(names, {"version.txt", "KetuLumaro", "LogPorter",
                                         "libPwCommon.so"})
            else:
                # One installer program, which reports to the school when it runs.
                setup = "KetuLumaro-Setup-%s.exe" % data["title"]
                self.assertEqual(names, {setup})
                self.assertEqual((archive.getinfo(setup).external_attr >> 16) & 0o777, 0o755)
                script = archive.read(setup).decode()
        if data["updateType"] != "background":
            folder = os.path.join(self.school.dir, "setup")
            os.makedirs(folder, exist_ok=True)
            program = os.path.join(folder, setup)
            with open(program, "w") as f:
                f.write(script)
            os.chmod(program, 0o755)
            subprocess.run([program], check=True, timeout=60)
            self.assertIn(data["title"], self.school.control("state")["installed"])
        return url.path, package

    def test_release_note_points_at_the_package_and_its_md5(self):
        status, note = self.school.json("GET", "/update/release-note")
        self.assertEqual(status, 200)
        self.assertEqual(note["status"], "1")
        self.assertEqual(note["data"]["title"], "1.0.1")
        self.assertEqual(note["data"]["updateType"], "FORCE")
        self.assertTrue(note["data"]["content"])
        path, package = self.check_package(note)
        self.assertEqual(self.school.info["md5"], note["data"]["md5"])

        # Resumed downloads: a range answers 206 with exactly those bytes.
        status, headers, part = self.school.request("GET", path, headers={"Range": "bytes=100-"})
        self.assertEqual(status, 206)
        self.assertEqual(part, package[100:])
        self.assertEqual(headers["content-range"], "bytes 100-%d/%d" % (len(package) - 1,
                                                                      len(package)))

    def test_control_endpoint_changes_the_offer(self):
        for version, kind in (("2.0.0", "RECOMMEND"), ("1.0.0", "background")):
            with self.subTest(version=version, kind=kind):
                self.school.control("update", {"version": version, "updateType": kind,
                                               "notes": "notes of " + version})
                _, note = self.school.json("GET", "/update/release-note")
                self.assertEqual((note["data"]["title"], note["data"]["updateType"],
                                  note["data"]["content"]), (version, kind, "notes of " + version))
                self.check_package(note)
        status, _, body = self.school.request("POST", "/__control/update",
                                              body=b'{"updateType": "SOMETIMES"}')
        self.assertEqual(status, 400)


def pack_analytics(records):
    """The collector's body as the analytics reporter sends it."""
    text = json.dumps(records).encode("utf-8")
    packed = base64.b64encode(gzip.compress(text, 9)).decode("ascii")
    return ("data_list=" + urllib.parse.quote(packed, safe="-_.~") + "&gzip=1").encode()


class Collectors(SchoolTest):
    def test_analytics_collector_decodes_batches_over_https(self):
        records = [{"event": "app_start", "distinct_id": "ketulumaro_win_student_app"},
                   {"event": "app_crash", "properties": {"app_name": "KetuLumaro"}}]
        form = {"Content-Type": "application/x-www-form-urlencoded"}
        status, _, _ = self.school.request("POST", "/sa?project=YOKS", secure=True, headers=form,
                                           body=pack_analytics(records))
        self.assertEqual(status, 200)
        self.assertEqual(self.school.control("state")["analytics"], records)
        bad = [
            ("/sa?project=YOKS", b"data_list=%%%&gzip=1"),
            ("/sa?project=YOKS", b"data_list=" + base64.b64encode(b"not gzip") + b"&gzip=1"),
            ("/sa?project=YOKS", b"gzip=1"),
            ("/sa", pack_analytics(records)),
            ("/sa?project=OTHER", pack_analytics(records)),
            ("/sa?project=YOKS", pack_analytics({"not": "an array"})),
        ]
        for path, body in bad:
            with self.subTest(path=path, body=body[:30]):
                status, _, _ = self.school.request("POST", path, secure=True, headers=form,
                                                   body=body)
                self.assertEqual(status, 400)
        self.assertEqual(self.school.control("state")["analytics"], records)

    def test_quality_collector_keeps_events_with_their_token(self):
        event = {"event": "AGORA", "event_type": "AGORA", "sub_event": "AGORA_REALTIME_TRACE"}
        token = self.school.enter(self.school.sign_in())["data"]["accessToken"]
        headers = {"Content-Type": "application/json", "Authorization": token}
        for path in ("/api/v1/es/agora", "/api/v1/es/agora/bulk"):
            status, answer = self.school.json("POST", path, secure=True, headers=headers,
                                              body=json.dumps(event).encode())
            self.assertEqual((status, answer["code"]), (200, 200))
        status, _, _ = self.school.request("POST", "/api/v1/es/agora", secure=True,
                                           headers=headers, body=b"{broken")
        self.assertEqual(status, 400)
        status, _, _ = self.school.request("POST", "/api/v1/es/agora", secure=True,
                                           headers={"Content-Type": "text/plain"}, body=b"{}")
        self.assertEqual(status, 400)
        # A token the school never gave is kept, marked, and answered with a refusal.
        status, answer = self.school.json("POST", "/api/v1/es/agora", secure=True,
                                          headers=dict(headers, Authorization="room-abc"),
                                          body=json.dumps(event).encode())
        self.assertEqual((status, answer["code"]), (200, 401))
        kept = self.school.control("state")["quality"]
        self.assertEqual([(q["path"], q["authorization"], q["tokenKnown"], q["event"])
                          for q in kept],
                         [("/api/v1/es/agora", token, True, event),
                          ("/api/v1/es/agora/bulk", token, True, event),
                          ("/api/v1/es/agora", "room-abc", False, event)])


def read_settings(path):
    values = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if line and not line.startswith("#"):
                key, _, value = line.partition("=")
                values[key] = value
    return values


class SettingsAndLog(SchoolTest):
    def test_settings_point_every_host_at_the_server(self):
        settings = read_settings(self.school.info["settings"])
        plain = "http://127.0.0.1:%d" % self.school.port
        secure = "https://127.0.0.1:%d" % self.school.https_port
        self.assertEqual(settings["url"], plain + "/home")
        for key in ("pwroom.line1", "pwroom.line2", "pwroom.line4"):
            self.assertEqual(settings[key], plain)
        for key in ("pwstudent", "pwlogin"):
            self.assertEqual(settings[key], plain)
        self.assertEqual(settings["analytics.host"], "127.0.0.1:%d" % self.school.https_port)
        self.assertEqual(settings["qos.collector_url"], plain)
        self.assertEqual(settings["roomservice.gateway"], plain)
        self.assertEqual(settings["nodepick.service"], plain)
        self.assertEqual(int(settings["qos.heartbeat_ms"]), 30000)
        self.assertTrue(settings["liveroom.default_app_id"])
        self.assertEqual(settings["update.note_url"], plain + "/update/release-note")
        self.assertEqual(settings["update.sensors_url"], secure + "/sa?project=YOKS")
        self.assertRegex(settings["version"], r"^\d+\.\d+\.\d+$")
        for key, value in settings.items():
            if "://" in value:
                self.assertIn(urllib.parse.urlsplit(value).port,
                              (self.school.port, self.school.https_port), key)
        # Each service answers where the settings send it.
        token = self.school.sign_in()
        self.assertEqual(self.school.exchange(token)["code"], 200)
        status, _ = self.school.json("GET", urllib.parse.urlsplit(
            settings["update.note_url"]).path)
        self.assertEqual(status, 200)
        # The certificate beside the settings is the one the HTTPS listener shows.
        self.assertEqual(os.path.dirname(self.school.info["cacert"]),
                         os.path.dirname(self.school.info["settings"]))
        status, _, _ = self.school.request("GET", "/home", secure=True)
        self.assertEqual(status, 200)

    def test_every_request_is_one_json_line(self):
        sent = [("GET", "/home", False), ("POST", "/login", False), ("GET", "/nowhere", False),
                ("POST", "/api/v1/es/agora", True), ("GET", "/update/release-note", False)]
        for method, path, secure in sent:
            self.school.request(method, path, secure=secure, body=b"x=1" if method == "POST"
                                else None)
        self.school.control("state")
        lines = self.school.log_lines()
        self.assertEqual([(l["method"], l["path"], l["scheme"]) for l in lines],
                         [(m, p, "https" if s else "http") for m, p, s in sent])
        self.assertEqual(base64.b64decode(lines[1]["body"]), b"x=1")
        self.assertIn(["Content-Length", "3"], lines[1]["headers"])
        for line in lines:
            self.assertTrue(line["peer"].startswith("127.0.0.1:"))
            self.assertTrue(line["time"].endswith("+00:00"))
        self.assertEqual(len(self.school.control("requests")), len(sent))


class Faults(SchoolTest):
    # Command-line faults: the first request of the note fails, the package refuses ranges.
    args = ("--fault", "/update/release-note:status=503,times=1",
            "--fault", "/home:delay=400", "--fault", "/nowhere:drop")

    def test_command_line_faults(self):
        status, _, _ = self.school.request("GET", "/update/release-note")
        self.assertEqual(status, 503)
        status, _, _ = self.school.request("GET", "/update/release-note")
        self.assertEqual(status, 200)
        started = time.monotonic()
        status, _, _ = self.school.request("GET", "/home")
        self.assertGreaterEqual(time.monotonic() - started, 0.4)
        self.assertEqual(status, 200)
        with self.assertRaises((http.client.RemoteDisconnected, ConnectionError)):
            self.school.request("GET", "/nowhere")
        # Faulty requests are recorded like any other.
        self.assertEqual([l["path"] for l in self.school.log_lines()],
                         ["/update/release-note"] * 2 + ["/home", "/nowhere"])



class ControlFaults(SchoolTest):
    def test_control_endpoint_faults(self):
        _, note = self.school.json("GET", "/update/release-note")
        package = urllib.parse.urlsplit(note["data"]["url"]).path
        _, _, whole = self.school.request("GET", package)
        note_bytes = self.school.request("GET", "/update/release-note")[2]
        cases = [
            # fault, path, request headers, check
            ({"status": 500}, "/update/release-note", {}, ("status", 500)),
            ({"drop": True}, "/update/release-note", {}, ("raises", None)),
            ({"body": "truncate"}, package, {}, ("raises", None)),
            ({"body": "garble"}, "/update/release-note", {}, ("garbled", note_bytes)),
            ({"body": "garble"}, package, {"Range": "bytes=10-"}, ("garbled", whole[10:])),
            ({"ranges": "refuse"}, package, {"Range": "bytes=10-"}, ("status", 416)),
            ({"ranges": "refuse"}, package, {}, ("status", 200)),
            ({"ranges": "ignore"}, package, {"Range": "bytes=10-"}, ("whole", whole)),
        ]
        for fault, path, headers, (kind, expected) in cases:
            with self.subTest(fault=fault, path=path, headers=headers):
                self.school.control("fault", dict(fault, path=path))
                if kind == "raises":
                    with self.assertRaises((http.client.IncompleteRead,
                                            http.client.RemoteDisconnected, ConnectionError)):
                        self.school.request("GET", path, headers=headers)
                else:
                    status, _, body = self.school.request("GET", path, headers=headers)
                    if kind == "status":
                        self.assertEqual(status, expected)
                    elif kind == "garbled":
                        self.assertEqual(len(body), len(expected))
                        self.assertNotEqual(body, expected)
                        with self.assertRaises(ValueError):
                            json.loads(body.decode("utf-8"))
                    else:
                        self.assertEqual((status, body), (200, expected))
                self.school.control("fault", {"path": path, "clear": True})
                status, _, body = self.school.request("GET", path)
                self.assertEqual(status, 200)
        status, _, _ = self.school.request("POST", "/__control/fault",
                                           body=b'{"path": "/home", "body": "shred"}')
        self.assertEqual(status, 400)



PEER_PROGRAM = os.environ.get("RTC_PEER_PROGRAM", "none")
ROOM_SERVICE_HEADERS = {"Content-Type": "application/json", "identity": "QV"}


def wait_for(condition, what, timeout=START_DEADLINE_S):
    """condition's first true value, polled until the deadline."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise AssertionError("no %s within %d s" % (what, timeout))
        time.sleep(0.05)


class ClassroomSchoolTest(SchoolTest):
    """A signed-in student who entered classroom 1001: its tokens and cookies."""

    def setUp(self):
        super().setUp()
        self.user_token = self.school.sign_in("Han Meimei")
        self.room_token = self.school.enter(self.user_token)["data"]["accessToken"]
        self.cookies = "qjx-token=%s; qjx-type=s" % self.room_token

    def service(self, method, path, token=None, headers=None, **kw):
        sent = dict(ROOM_SERVICE_HEADERS, Authorization=self.room_token if token is None
                    else token)
        sent.update(headers or {})
        return self.school.json(method, path, headers=sent, **kw)

    def room(self, query=""):
        return self.school.json("GET", "/pwroom/api/room?classroomId=1001" + query,
                                headers={"Cookie": self.cookies})


class RoomServices(ClassroomSchoolTest):
    args = ("--clock-offset-ms", "3600000", "--rtc-peer", "none")

    def test_services_refuse_wrong_headers_and_unknown_tokens(self):
        paths = [("GET", "/api/v1/common/utils/servertime"),
                 ("GET", "/api/v1/fire/problems?courseType=0"),
                 ("GET", "/api/v1/fire/ticket/status/classroom/1001"),
                 ("POST", "/api/v1/fire/helps"),
                 ("POST", "/link/forward/classroom/api/v1/classroom/1001/terminal/info")]
        wrong = [({"identity": "XX"}, None, 400), ({"Content-Type": "text/plain"}, None, 400),
                 ({}, "room-unknown", 401), ({}, "", 401)]
        for method, path in paths:
            for headers, token, code in wrong:
                with self.subTest(path=path, headers=headers, token=token):
                    status, answer = self.service(method, path, token=token, headers=headers,
                                                  body=b"{}" if method == "POST" else None)
                    self.assertEqual((status, answer["code"]), (200, code))
            with self.subTest(path=path, method="wrong"):
                other = "POST" if method == "GET" else "GET"
                self.assertEqual(self.service(other, path, body=b"{}" if other == "POST"
                                              else None)[1]["code"], 400)
        # Every token the school gave counts: the sign-in's and the exchanged one too.
        exchanged = self.school.exchange(self.user_token)["data"]["accessToken"]
        for token in (self.user_token, "Bearer " + exchanged, self.room_token):
            self.assertEqual(self.service("GET", paths[0][1], token=token)[1]["code"], 0)

    def test_server_time_runs_with_the_school_clock_offset(self):
        before = int(time.time() * 1000)
        status, answer = self.service("GET", "/api/v1/common/utils/servertime")
        after = int(time.time() * 1000)
        self.assertEqual((status, answer["code"]), (200, 0))
        self.assertGreaterEqual(answer["data"]["serverTime"], before + 3600000)
        self.assertLessEqual(answer["data"]["serverTime"], after + 3600000)

    def test_problem_types_tickets_and_their_status(self):
        status, types = self.service("GET", "/api/v1/fire/problems?courseType=0")
        self.assertIsInstance(types, list)
        self.assertEqual([sorted(t) for t in types], [["cnContent", "id"]] * len(types))
        self.assertGreaterEqual(len(types), 2)
        self.assertEqual(self.service("GET", "/api/v1/fire/problems?courseType=1")[1]["code"],
                         400)
        # No ticket yet: an empty list, which the client reads as "no progress".
        self.assertEqual(self.service("GET", "/api/v1/fire/ticket/status/classroom/1001")[1],
                         [])
        ticket = {"accountType": "1", "classroomId": "1001", "objectId": "1001",
                  "comments": "听不清", "requesterId": "80001", "equipmentName": "Windows",
                  "problemIds": ["1", "3"], "questionAccountId": "9001", "role": 1, "type": 0,
                  "courseType": 0, "dataSource": 11}
        status, answer = self.service("POST", "/api/v1/fire/helps",
                                      body=json.dumps(ticket, indent=4).encode())
        self.assertEqual((answer["code"], answer["data"]["ticketId"]), (200, 1))
        for body in (b"", b"[1]", b'{"comments": "x"}', b"{broken"):
            with self.subTest(body=body):
                self.assertEqual(self.service("POST", "/api/v1/fire/helps", body=body)[1]["code"],
                                 400)
        self.assertEqual([t["ticket"] for t in self.school.control("state")["tickets"]], [ticket])
        statuses = lambda room: [t["status"] for t in self.service(  # noqa: E731
            "GET", "/api/v1/fire/ticket/status/classroom/" + room)[1]]
        self.assertEqual(statuses("1001"), [0])
        self.assertEqual(statuses("1002"), [])
        self.school.control("lesson", {"ticketStatus": 4})
        self.assertEqual(statuses("1001"), [4])

    def test_terminal_information_in_the_local_code_page(self):
        info = {"accountId": 80001, "clientType": "Windows", "timezone": "中国标准时间"}
        for encoding in ("utf-8", "gb18030"):
            with self.subTest(encoding=encoding):
                status, answer = self.service(
                    "POST", "/link/forward/classroom/api/v1/classroom/1001/terminal/info",
                    body=json.dumps(info, ensure_ascii=False).encode(encoding))
                self.assertEqual(answer["code"], 200)
        self.assertEqual(self.school.control("state")["terminalInfo"],
                         [{"classroomId": "1001", "info": info}] * 2)

    def test_node_service_and_entry_point_list(self):
        settings = read_settings(self.school.info["settings"])
        # The client adds the node service's path to the setting's scheme and host.
        self.assertEqual(settings["nodepick.service"], self.school.info["http"])
        node_path = "/online-classroom/api/v1/signal/node/"
        status, node = self.school.json("GET", node_path + "1001",
                                        headers={"Authorization": self.room_token})
        self.assertEqual(status, 200)
        self.assertIsInstance(node["nodeType"], int)
        self.assertTrue(node["nodeUrl"].startswith(self.school.info["http"]))
        self.assertEqual(self.school.json("GET", node_path + "1001",
                                          headers={"Authorization": "nobody"})[0], 401)
        ep_path = node["nodeUrl"][len(self.school.info["http"]):]
        bearer = "Bearer " + settings["nodepick.eplist.token"]
        status, eps = self.school.json("GET", ep_path, headers={"Authorization": bearer})
        self.assertEqual((status, eps["errno"]), (200, 0))
        for key in ("CN", "FGN"):
            self.assertTrue(eps["info"][key])
            for host in eps["info"][key]:
                self.assertRegex(host, r"^127\.0\.0\.\d+$")
        self.assertEqual(self.school.json("GET", ep_path,
                                          headers={"Authorization": "Bearer wrong"})[0], 401)
        self.assertEqual(self.school.control("state")["nodeRequests"], 1)


class Lesson(ClassroomSchoolTest):
    args = ("--rtc-peer", PEER_PROGRAM)

    def participants(self):
        return {p["uid"]: p for p in self.school.control("state")["participants"]}

    def test_room_description_of_the_signed_in_student(self):
        self.assertEqual(self.school.json("GET", "/pwroom/api/room?classroomId=1001")[1]["code"],
                         401)
        status, room = self.room()
        self.assertEqual(status, 200)
        self.assertEqual((room["roomid"], room["role"], room["username"]), ("1001", 2,
                                                                            "Han Meimei"))
        self.assertEqual(room["userid"], 80001)
        self.assertEqual(room["students"][0]["id"], room["userid"])
        uids = [room["teacher"]["id"]] + [s["id"] for s in room["students"]]
        self.assertEqual(len(set(uids)), len(uids))
        seats = [s["seatNo"] for s in room["students"]]
        self.assertEqual(seats, sorted(seats))
        self.assertEqual(sorted(room["videoLine"]), ["agoraToken", "appid", "sdkType",
                                                     "tencentMapKey", "tencentSig"])
        self.assertEqual(room["videoLine"]["sdkType"], "AGORA")
        self.assertEqual(self.school.json("GET", "/pwroom/api/room?classroomId=4711",
                                          headers={"Cookie": self.cookies})[1]["code"], 404)
        # The next student who signs in is another uid.
        self.assertEqual(self.school.control("student", {"name": "x"})["uid"], 80002)

    @unittest.skipIf(PEER_PROGRAM == "none", "RTC_PEER_PROGRAM names no ketu-rtc-peer")
    def test_participants_join_the_room_channel_and_leave_with_the_lesson(self):
        status, room = self.room()
        expected = [room["teacher"]["id"]] + [s["id"] for s in room["students"][1:]]
        # Each participant sees every other one in the channel named by the room id.
        def all_see_each_other():
            found = self.participants()
            seen = all("user-joined uid=%d" % other in p["events"]
                       for p in found.values() for other in expected if other != p["uid"])
            return found if seen and sorted(found) == sorted(expected) else None

        joined = wait_for(all_see_each_other, "participants joined")
        self.assertEqual(sorted(joined), sorted(expected))
        for uid, participant in joined.items():
            self.assertIn("joined channel=1001 uid=%d" % uid, participant["events"])
            self.assertEqual(participant["role"], "teacher" if uid == room["teacher"]["id"]
                             else "classmate")
        self.room()  # a second load of the page starts nobody twice
        self.assertEqual(sorted(self.participants()), sorted(expected))
        # The late classmate joins when the page asks for it and comes back as a page user.
        status, late = self.room("&late=1")
        self.assertEqual(sorted(late["user"]), ["camera", "microphone", "role", "seatNo",
                                                "uid", "username"])
        wait_for(lambda: "user-joined uid=%d" % late["user"]["uid"] in
                 self.participants()[room["teacher"]["id"]]["events"], "late classmate")
        self.assertIn(late["user"]["uid"], [s["id"] for s in self.room()[1]["students"]])
        # A command through the control FIFO reaches the participant.
        self.assertTrue(self.school.control("lesson", {"participant": room["teacher"]["id"],
                                                       "command": "mute-video"})["sent"])
        wait_for(lambda: "mute-video uid=%d muted=1" % room["teacher"]["id"] in
                 self.participants()[expected[1]]["events"], "mute notice")
        # The page's leaving ends the lesson: every participant process is gone.
        pids = self.peer_pids()
        self.assertEqual(len(pids), len(expected) + 1)
        self.school.json("POST", "/pwroom/api/lesson/report", body=json.dumps(
            {"classroomId": "1001", "kind": "step", "name": "exit",
             "data": {"do": "exit"}}).encode(), headers={"Cookie": self.cookies})
        self.assertEqual(self.participants(), {})
        for pid in pids:
            self.assertFalse(os.path.exists("/proc/%d/cmdline" % pid)
                             and b"ketu-rtc-peer" in open("/proc/%d/cmdline" % pid, "rb").read())

    def peer_pids(self):
        found = []
        for entry in os.listdir("/proc"):
            try:
                with open("/proc/%s/stat" % entry) as f:
                    stat = f.read()
                with open("/proc/%s/cmdline" % entry, "rb") as f:
                    command = f.read()
            except OSError:
                continue
            parent = int(stat[stat.rindex(")") + 2:].split()[1])
            if parent == self.school.process.pid and b"ketu-rtc-peer" in command:
                found.append(int(entry))
        return found

    def test_steps_reach_the_page_in_order_and_its_reports_are_kept(self):
        page_html = self.school.request("GET", "/classroom.html?classroom_id=1001",
                                        headers={"Cookie": self.cookies})[2].decode()
        # One button per step of the lesson script, and the page functions the client calls.
        self.assertIn("data-step=0", page_html)
        for name in ("nativeDispatcherResult", "indicateAudio", "classroomSystemQuality",
                     "enterRoomSuccess"):
            self.assertIn("'%s'" % name, page_html)
        first = self.school.control("lesson", {"classroomId": "1001", "script": 0})["step"]
        self.assertEqual((first["number"], first["do"]), (1, "enter"))
        waiting = queue.Queue()
        thread = threading.Thread(target=lambda: waiting.put(self.school.json(
            "GET", "/pwroom/api/lesson/next?classroomId=1001&after=1")[1]))
        thread.start()
        step = {"do": "query", "name": "clientTips", "data": {"text": "好", "type": "success"}}
        self.school.control("lesson", {"classroomId": "1001", "step": step})
        self.assertEqual(waiting.get(timeout=START_DEADLINE_S), [dict(step, number=2)])
        thread.join()
        self.assertEqual([s["number"] for s in self.school.json(
            "GET", "/pwroom/api/lesson/next?classroomId=1001&after=0")[1]], [1, 2])
        # A person's button queues the script's step of that index.
        status, queued = self.school.json(
            "POST", "/pwroom/api/lesson/step", headers={"Cookie": self.cookies},
            body=json.dumps({"classroomId": "1001", "index": 1}).encode())
        self.assertEqual((queued["number"], queued["name"]), (3, "initCard"))
        self.assertEqual(queued["data"][0]["uid"], 80001)
        self.assertEqual(self.school.json("POST", "/pwroom/api/lesson/step",
                                          headers={"Cookie": self.cookies},
                                          body=b'{"classroomId": "1001", "index": 99}')[0], 400)
        # A script step queued by control is the one of the student who entered last.
        other = self.school.sign_in("Li Lei")
        self.school.enter(other)
        queued = self.school.control("lesson", {"classroomId": "1001", "script": 1})["step"]
        self.assertEqual(queued["data"][0]["uid"], 80002)
        report = {"classroomId": "1001", "kind": "received", "name": "nativeDispatcherResult",
                  "data": {"ip": "127.0.0.2", "success": 1}}
        self.school.json("POST", "/pwroom/api/lesson/report", body=json.dumps(report).encode())
        kept = self.school.control("state")["page"]
        self.assertEqual([{k: r[k] for k in report} for r in kept], [report])


class FaultOptions(unittest.TestCase):
    def test_bad_fault_option_stops_the_start(self):
        for option in ("/home:explode", "home:drop", "/home:status=99", "/home:delay=x"):
            with self.subTest(option=option):
                result = subprocess.run([sys.executable, SERVER, "--fault", option],
                                        capture_output=True, timeout=60)
                self.assertEqual(result.returncode, 2)
                self.assertNotIn(b"ready", result.stdout)


if __name__ == "__main__":
    unittest.main()


class TestsServerSharesTheMachinery(unittest.TestCase):
    """tests/support/http_server.py runs on the same core: routes, faults, log, HTTPS."""

    def test_scripted_route_fault_and_log_over_https(self):
        folder = tempfile.mkdtemp(prefix="test-http-server-")
        self.addCleanup(shutil.rmtree, folder, True)
        log = os.path.join(folder, "requests.jsonl")
        process = subprocess.Popen([sys.executable, TEST_SERVER, "--https", "--log", log],
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.addCleanup(process.wait, 30)
        self.addCleanup(process.terminate)
        self.addCleanup(process.stdout.close)
        # Its start protocol is what LocalHttpServer reads: port, key=value lines, "ready".
        lines = []
        reader = threading.Thread(target=lambda: lines.extend(
            iter(lambda: process.stdout.readline().strip(), "ready")), daemon=True)
        reader.start()
        reader.join(START_DEADLINE_S)
        self.assertFalse(reader.is_alive(), "no ready line")
        port = int(lines[0])
        info = dict(line.partition("=")[::2] for line in lines[1:])
        control = http.client.HTTPConnection("127.0.0.1", int(info["control"]), timeout=30)
        self.addCleanup(control.close)

        def post(name, value):
            control.request("POST", "/__control/" + name, body=json.dumps(value).encode())
            reply = control.getresponse()
            reply.read()
            self.assertEqual(reply.status, 200)

        post("route", {"path": "/a", "status": 200, "body": base64.b64encode(b"hello").decode()})
        post("fault", {"path": "/a", "status": 502, "times": 1})
        context = ssl.create_default_context(cafile=info["cert"])
        answers = []
        for _ in range(2):
            connection = http.client.HTTPSConnection("127.0.0.1", port, timeout=30,
                                                     context=context)
            connection.request("GET", "/a")
            reply = connection.getresponse()
            answers.append((reply.status, reply.read()))
            connection.close()
        self.assertEqual(answers[0][0], 502)
        self.assertEqual(answers[1], (200, b"hello"))
        with open(log, encoding="utf-8") as f:
            logged = [json.loads(line) for line in f]
        self.assertEqual([(l["path"], l["scheme"]) for l in logged], [("/a", "https")] * 2)
