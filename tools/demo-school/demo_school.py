#!/usr/bin/env python3
"""The demo school: every outside party of the classroom client, on 127.0.0.1.

One process, two listeners sharing one request log: plain HTTP for the school's pages and
services and the update service, HTTPS (a certificate made for this run) for the collectors.
Writes the client's settings file pointing every host at itself, prints "key=value" lines
and then "ready". See README.md beside this file.
"""

import argparse
import base64
import gzip
import hashlib
import html
import json
import os
import re
import secrets
import shutil
import sys
import tempfile
import threading
import urllib.parse
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lesson  # noqa: E402
import loopback_http  # noqa: E402

EXCHANGE_PATH = "/forward/passport/api/v1/silent_auth/yok/register/from/yokSchoolToken"
ENTRY_PATTERN = re.compile(r"^/online-classroom/api/v1/classroom/([^/]+)/enter$")
QUALITY_PATHS = ("/api/v1/es/agora", "/api/v1/es/agora/bulk")
SERVER_TIME_PATH = "/api/v1/common/utils/servertime"
PROBLEMS_PATH = "/api/v1/fire/problems"
HELPS_PATH = "/api/v1/fire/helps"
TICKET_STATUS_PATTERN = re.compile(r"^/api/v1/fire/ticket/status/classroom/([^/]+)$")
TERMINAL_INFO_PATTERN = re.compile(
    r"^/link/forward/classroom/api/v1/classroom/([^/]+)/terminal/info$")
NODE_SERVICE_PATH = "/online-classroom/api/v1/signal/node/"
EP_LIST_PATH = "/online-classroom/api/v1/signal/eplist"
ROOM_PREFIX = "/pwroom"
SHIPPED_PROGRAMS = ("KetuLumaro", "KetuUpdate", "LogPorter")
UPDATE_TYPES = ("FORCE", "RECOMMEND", "background")
LESSONS = [
    {"id": "1001", "title": "Phonics 1v6 · Lesson 12", "unionId": "u-1001"},
    {"id": "1002", "title": "Reading 1v6 · Lesson 3", "unionId": "u-1002"},
]


def read_project_version(source_root):
    try:
        with open(os.path.join(source_root, "CMakeLists.txt"), encoding="utf-8") as f:
            found = re.search(r"project\(\s*\w+\s+VERSION\s+([0-9.]+)", f.read())
    except OSError:
        return "1.0.0"
    return ".".join(found.group(1).split(".")[:3]) if found else "1.0.0"


def next_version(version):
    parts = [int(p) for p in version.split(".") if p.isdigit()] or [1, 0, 0]
    parts[-1] += 1
    return ".".join(str(p) for p in parts)


INSTALLER_SCRIPT = """#!/bin/sh
# The full installer of version %(version)s: it tells the school that it ran.
exec python3 -c 'import sys, urllib.request; urllib.request.urlopen(sys.argv[1], timeout=30).read()' \\
  '%(base)s/update/installed/%(version)s'
"""


def build_package(folder, source, version, update_type="background", base=""):
    """The package of an offer: (path, md5 hex, size). A background offer is the installation
    itself, copied in at the exit: a ZIP of version.txt and the programs and libraries of
    source. A forced or recommended one is what the updater starts after the client has
    left: a ZIP of one installer program, KetuLumaro-Setup-VERSION.exe."""
    path = os.path.join(folder, "KetuLumaro-%s.zip" % version)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as package:
        if update_type != "background":
            entry = zipfile.ZipInfo("KetuLumaro-Setup-%s.exe" % version)
            entry.external_attr = (0o100755 << 16)
            entry.compress_type = zipfile.ZIP_DEFLATED
            package.writestr(entry, INSTALLER_SCRIPT % {"version": version, "base": base})
            source = None
        else:
            package.writestr("version.txt", version + "\n")
        if source:
            for name in sorted(os.listdir(source)):
                full = os.path.join(source, name)
                # What an installation holds: the three programs and our shared libraries
                # (symbolic links stored as copies, which every unzip understands).
                shipped = name in SHIPPED_PROGRAMS or (name.startswith("lib") and ".so" in name)
                if shipped and os.path.isfile(full):
                    package.write(full, name)
    digest = hashlib.md5()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return path, digest.hexdigest(), os.path.getsize(path)


class School:
    """What the school knows: who signed in, which tokens it gave, the update on offer."""

    def __init__(self, work_dir, package_source, client_version, update_version, update_type,
                 notes, demo, hold=False, peer_program="", clock_offset_ms=0,
                 teacher_pattern=None):
        self.lock = threading.Lock()
        self.lesson = lesson.Lesson(work_dir, peer_program, clock_offset_ms, teacher_pattern)
        self.work_dir = work_dir
        self.package_source = package_source
        self.client_version = client_version
        self.demo = demo
        # With hold, the demo walk waits on the sign-in page until released (control "demo").
        self.walk = not hold
        self.walk_changed = threading.Condition(self.lock)
        self.demo_enter = None
        self.base = ""
        self.secure_base = ""
        self.students = {}       # user-token -> {"name", "entered", "uid"}
        self.uids = []           # user-tokens in sign-in order: uid = first uid + index
        self.exchanged = {}      # "tokenType accessToken" -> user-token
        self.room_tokens = {}    # classroom access token -> (user-token, classroom id)
        self.analytics = []      # decoded analytics records
        self.quality = []        # {"path", "authorization", "event"}
        self.installed = []      # versions whose installer reported that it ran
        self.set_update(update_version, update_type, notes)

    def set_update(self, version, update_type, notes):
        if update_type not in UPDATE_TYPES:
            raise ValueError("updateType must be one of %s" % ", ".join(UPDATE_TYPES))
        if not re.fullmatch(r"[0-9A-Za-z._-]+", version):
            raise ValueError("bad version text")
        path, md5, size = build_package(self.work_dir, self.package_source, version,
                                        update_type, self.base)
        with self.lock:
            self.update = {"version": version, "updateType": update_type, "notes": notes,
                           "package": path, "md5": md5, "size": size}

    def package_url(self, update):
        return "%s/update/%s" % (self.base, os.path.basename(update["package"]))

    def release_note(self):
        with self.lock:
            update = dict(self.update)
        return {"status": "1", "data": {
            "title": update["version"], "content": update["notes"],
            "updateType": update["updateType"], "url": self.package_url(update),
            # Not read by the updater (it downloads without a checksum); for people and tests.
            "md5": update["md5"], "size": update["size"]}}

    def wait_for_walk(self, timeout_s=600):
        with self.walk_changed:
            self.walk_changed.wait_for(lambda: self.walk, timeout_s)

    def sign_in(self, name):
        token = "qv-" + secrets.token_hex(16)
        with self.lock:
            uid = lesson.FIRST_STUDENT_UID + len(self.uids)
            self.uids.append(token)
            self.students[token] = {"name": name or "demo student", "entered": False,
                                    "uid": uid}
        return token

    def student(self, token):
        with self.lock:
            found = self.students.get(token)
            return dict(found) if found else None

    def sign_out(self, token):
        with self.lock:
            self.students.pop(token, None)

    def exchange(self, token):
        access = "ac-" + secrets.token_hex(16)
        with self.lock:
            self.exchanged["Bearer " + access] = token
        return access

    def restart_walk(self, token):
        with self.lock:
            if token in self.students:
                self.students[token]["entered"] = False

    def enter(self, token, classroom_id):
        access = "room-" + secrets.token_hex(16)
        with self.lock:
            self.room_tokens[access] = (token, classroom_id)
            if token in self.students:
                self.students[token]["entered"] = True
        return access

    def student_in(self, classroom_id):
        """The uid of the student who entered the classroom last (the script's own user)."""
        with self.lock:
            for token, room in reversed(list(self.room_tokens.values())):
                if room == classroom_id and token in self.students:
                    return self.students[token]["uid"]
        return lesson.FIRST_STUDENT_UID

    def known_token(self, value):
        """Whether the school gave this token: a sign-in, an exchanged or a classroom one."""
        with self.lock:
            return bool(value) and (value in self.students or value in self.exchanged
                                    or "Bearer " + value in self.exchanged
                                    or value in self.room_tokens)

    def classroom_cookie_owner(self, value):
        """The user-token behind a "qjx-token" cookie value (typed or classroom token)."""
        with self.lock:
            if value in self.exchanged:
                return self.exchanged[value]
            if value in self.room_tokens:
                return self.room_tokens[value][0]
        return None

    def settings(self):
        start = self.base + "/home"
        if self.demo:
            start += "?demo=1"
            if self.demo_enter is not None:
                start += "&enter=" + urllib.parse.quote(self.demo_enter, safe="")
        # Lines are scheme and host: the client puts the line in place of the page's own.
        room = self.base
        return [
            ("url", start),
            ("pwroom.line1", room),
            ("pwroom.line2", room),
            ("pwroom.line4", room),
            ("pwstudent", self.base),
            ("pwlogin", self.base),
            ("version", self.client_version),
            ("analytics.host", self.secure_base[len("https://"):]),
            # The quality posts trust only the system's certificates, never this run's: the
            # collector is reached on the plain listener (the HTTPS one answers it as well).
            ("qos.collector_url", self.base),
            ("update.note_url", self.base + "/update/release-note"),
            ("update.sensors_url", self.secure_base + "/sa?project=YOKS"),
            ("roomservice.gateway", self.base),
            ("nodepick.service", self.base),
            ("nodepick.eplist.token", lesson.EP_LIST_TOKEN),
            ("liveroom.default_app_id", lesson.APP_ID),
            ("qos.heartbeat_ms", str(lesson.QUALITY_HEARTBEAT_MS)),
        ]


CLASSROOM_STYLE = """
body{background:#262b33;color:#fff} header{display:none} main{padding:0;display:flex;height:100vh}
#board{flex:1;margin:16px;background:#1f6f4a;border:10px solid #8a5a2b;border-radius:6px;
padding:24px;position:relative;overflow:hidden}
#board h1{font-size:30px;margin:0 0 12px} #board .word{font-size:64px;letter-spacing:6px;margin:18px 0}
#board .hint{color:#cfe9dc;font-size:17px}
#side{width:300px;background:#2e343d;padding:12px;font-size:13px;overflow:hidden}
#side h2{font-size:14px;margin:10px 0 6px;color:#8fb6ff} #side .value{color:#fff;word-break:break-all}
#side button{font-size:12px;padding:4px 8px;margin:2px 1px;background:#58657a}
#log{list-style:none;padding:0;margin:0;color:#bbb;font:11px monospace}
#log li{margin:0 0 3px;word-break:break-all}
"""

CLASSROOM_BODY = """<div id=board><h1>%(title)s</h1>
<div class=hint>教室 %(classroom)s · 老师：<span id=teacher>…</span> · 同学：<span id=classmates>…</span></div>
<div class=word>c · a · t</div><div class=hint>Listen and repeat: cat, hat, bat.</div>
<div id=seat-self style="position:absolute;right:24px;bottom:24px;width:160px;height:120px"></div>
</div>
<div id=side><h2>课堂步骤</h2><div class=value id=step>等待老师…</div>
<h2>接入节点</h2><div class=value id=node>选择中…</div>
<h2>网络与设备</h2><div class=value id=quality>—</div>
<h2>音量</h2><div class=value id=audio>—</div>
<h2>操作</h2><div>%(buttons)s</div>
<h2>客户端消息</h2><ul id=log></ul></div>"""


def page(title, body, script="", style=""):
    return ("""<!DOCTYPE html>
<html lang="zh"><head><meta charset="utf-8"><title>%s</title>
<style>
body{font:15px sans-serif;margin:0;background:#f4f6fa;color:#13161a}
header{background:#3b82ff;color:#fff;padding:12px 24px;font-size:18px}
main{padding:24px} a.button,button{background:#3b82ff;color:#fff;border:0;border-radius:4px;
padding:8px 16px;text-decoration:none;font-size:15px;display:inline-block;margin:4px 0}
.card{background:#fff;border-radius:6px;padding:16px;margin:0 0 12px;box-shadow:0 1px 3px #0002}
#status{color:#666} nav a{color:#fff;margin-right:16px}
%s</style></head><body>
<header>Ketu demo school <nav style="display:inline;margin-left:24px">
<a href="/home">首页</a><a href="/ovalon/lessonlist">课程</a><a href="/ovalon/learncenter">学习中心</a>
<a href="/device-check">设备检测</a></nav></header>
<main>%s</main>
<script>
// Page queries go to the client when it hosts the page; a plain browser has none.
function ask(request, done) {
  if (typeof window.cefQuery !== 'function') { done(null); return; }
  window.cefQuery({request: request, onSuccess: function (r) { done(r); },
                   onFailure: function () { done(null); }});
}
var demo = /(^|[?&])demo=1(&|$)/.test(location.search) || /(^|; )demo=1/.test(document.cookie);
function session(done) {
  fetch('/api/session', {credentials: 'same-origin'}).then(function (r) { return r.json(); })
    .then(done, function () { done(null); });
}
ask('getVersion:', function (v) {
  var e = document.getElementById('version');
  if (e) e.textContent = v === null ? '(not in the client)' : v;
});
%s
</script></body></html>
""" % (html.escape(title), style, body, script)).encode("utf-8")


class DemoHandler(loopback_http.Handler):
    server_version = "KetuDemoSchool/1.0"

    @property
    def school(self):
        return self.server.school

    def cookies(self):
        # Browsers send values with blanks ("Bearer ...") unquoted: split by hand.
        found = {}
        for item in self.headers.get("Cookie", "").split(";"):
            name, sep, value = item.strip().partition("=")
            if sep and name and name not in found:
                found[name] = urllib.parse.unquote(value.strip().strip('"'))
        return found

    def answer(self, parsed, body):
        path = parsed.path
        query = urllib.parse.parse_qs(parsed.query)
        routes = {
            "/": self.to_home,
            "/home": self.home_page,
            "/login": self.sign_in_page,
            "/logout": self.sign_out,
            "/ovalon/lessonlist": self.lesson_list,
            "/ovalon/learncenter": self.learning_centre,
            "/device-check": self.device_check,
            "/1v6Classroom/enter": self.entry_link,
            "/api/session": self.session_state,
            EXCHANGE_PATH: self.token_exchange,
            "/classroom.html": self.classroom_page,
            "/update/release-note": self.release_note,
            "/sa": self.analytics_collector,
            SERVER_TIME_PATH: self.server_time,
            PROBLEMS_PATH: self.problem_types,
            HELPS_PATH: self.help_ticket,
            EP_LIST_PATH: self.entry_point_list,
            ROOM_PREFIX + "/api/room": self.room_description,
            ROOM_PREFIX + "/api/lesson/next": self.lesson_next,
            ROOM_PREFIX + "/api/lesson/report": self.lesson_report,
            ROOM_PREFIX + "/api/lesson/step": self.lesson_step,
        }
        handler = routes.get(path)
        if handler is not None:
            handler(query, body)
        elif ENTRY_PATTERN.match(path):
            self.classroom_entry(ENTRY_PATTERN.match(path).group(1), body)
        elif path in QUALITY_PATHS:
            self.quality_collector(path, body)
        elif TICKET_STATUS_PATTERN.match(path):
            self.ticket_status(TICKET_STATUS_PATTERN.match(path).group(1))
        elif TERMINAL_INFO_PATTERN.match(path):
            self.terminal_info(TERMINAL_INFO_PATTERN.match(path).group(1), body)
        elif path.startswith(NODE_SERVICE_PATH) and len(path) > len(NODE_SERVICE_PATH):
            self.node_service(urllib.parse.unquote(path[len(NODE_SERVICE_PATH):]))
        elif path.startswith("/update/"):
            self.update_file(path[len("/update/"):])
        else:
            # Scripted routes and generated files of the control interface, then 404.
            super().answer(parsed, body)

    # Pages.

    def send_page(self, content, status=200, extra_headers=()):
        headers = list(extra_headers)
        if self.demo_asked():
            headers.append(("Set-Cookie", "demo=1; Path=/"))
            enter = self.demo_query().get("enter")
            if enter is not None:
                headers.append(("Set-Cookie", "demo-enter=%s; Path=/"
                                % urllib.parse.quote(enter[0], safe="")))
        self.send_simple(status, content, "text/html; charset=utf-8", headers)

    def demo_query(self):
        return urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query,
                                     keep_blank_values=True)

    def demo_asked(self):
        return self.demo_query().get("demo") == ["1"]

    def demo_lesson(self):
        """The classroom id the demo walk enters: "enter=ID" of the start URL (kept as the
        cookie demo-enter; any text, so that tests reach the entry failures), else the first."""
        found = self.demo_query().get("enter")
        if found is not None:
            return found[0]
        return self.cookies().get("demo-enter", LESSONS[0]["id"])

    def redirect(self, target, extra_headers=()):
        self.send_simple(302, b"", "text/plain", [("Location", target)] + list(extra_headers))

    def signed_in(self):
        token = self.cookies().get("user-token", "")
        return token if token and self.school.student(token) else ""

    def to_home(self, query, body):
        self.redirect("/home")

    def home_page(self, query, body):
        token = self.signed_in()
        if token and self.demo_asked():
            # The program started again with the demo walk: the walk enters once more.
            self.school.restart_walk(token)
        student = self.school.student(token) if token else None
        who = ("已登录：%s · <a class=button href='/ovalon/lessonlist'>我的课程</a> "
               "<button id=signout>退出登录</button>" % html.escape(student["name"])
               if student else "<a class=button id=signin href='/login'>登录</a>")
        body_html = ("<h1>欢迎来到 Ketu 在线课堂</h1><div class=card>%s</div>"
                     "<div class=card>客户端版本：<span id=version>…</span></div>" % who)
        script = """
var out = document.getElementById('signout');
if (out) out.onclick = function () { ask('QVLoginOut:', function () { location = '/logout'; }); };
// Demo walk: sign in, or go to the lessons when signed in.
if (demo) setTimeout(function () { location = %s; }, 1500);
""" % json.dumps("/ovalon/lessonlist" if student else "/login")
        self.send_page(page("首页", body_html, script))

    def sign_in_page(self, query, body):
        if self.command == "POST":
            # A held walk (--demo-hold) signs in once released: the page stays meanwhile.
            self.school.wait_for_walk()
            form = urllib.parse.parse_qs(body.decode("utf-8", "replace"))
            name = form.get("name", [""])[0].strip()
            token = self.school.sign_in(name)
            # Not HttpOnly: the client reads it through the browser's cookie store.
            self.redirect("/ovalon/lessonlist",
                          [("Set-Cookie", "user-token=%s; Path=/" % token)])
            return
        body_html = """<h1>登录</h1><form class=card method=post action=/login id=form>
<label>学生姓名 <input name=name value="Demo Student"></label><br>
<label>密码 <input name=password type=password value="demo"></label><br>
<button type=submit id=submit>登录</button></form>"""
        # The button's id "submit" hides the form's own submit(): the prototype's is called.
        script = ("if (demo) setTimeout(function () { HTMLFormElement.prototype.submit"
                  ".call(document.getElementById('form')); }, 1500);")
        self.send_page(page("登录", body_html, script))

    def sign_out(self, query, body):
        token = self.cookies().get("user-token", "")
        if token:
            self.school.sign_out(token)
        self.redirect("/login", [("Set-Cookie", "user-token=; Path=/; Max-Age=0")])

    def lesson_list(self, query, body):
        token = self.signed_in()
        if not token:
            self.redirect("/login")
            return
        items = "".join(
            "<div class=card><b>%s</b><br><a class=button id='enter-%s' "
            "href='/1v6Classroom/enter?PWClassroom_id=%s&unionId=%s'>进入教室</a></div>"
            % (html.escape(l["title"]), l["id"], l["id"], l["unionId"]) for l in LESSONS)
        entered = self.school.student(token)["entered"]
        lesson = self.demo_lesson()
        entry = "/1v6Classroom/enter?PWClassroom_id=%s&unionId=u-%s" % (
            urllib.parse.quote(lesson, safe=""), urllib.parse.quote(lesson, safe=""))
        body_html = ("<h1>我的课程</h1>%s<p id=status>等待客户端同步登录…</p>" % items)
        # Demo walk: once the client has copied its classroom cookies to this host, enter the
        # first lesson, once per sign-in or start of the walk (back from the classroom, the
        # list stays).
        script = """
function waitForClient() {
  session(function (s) {
    var st = document.getElementById('status');
    if (s && s.classroomCookies) {
      st.textContent = '客户端已登录';
      if (demo && !%s) setTimeout(function () { enterLesson(%s, %s); }, 1500);
    } else { setTimeout(waitForClient, 250); }
  });
}
// A listed lesson is entered by its button, like a person does; any other through its link.
function enterLesson(id, url) {
  var button = document.getElementById('enter-' + id);
  if (button) button.click(); else location = url;
}
waitForClient();
""" % ("true" if entered else "false", json.dumps(lesson), json.dumps(entry))
        self.send_page(page("我的课程", body_html, script))

    def learning_centre(self, query, body):
        body_html = ("<h1>学习中心</h1><div class=card>%s</div>"
                     % ("已登录" if self.signed_in() else "<a class=button href='/login'>登录</a>"))
        self.send_page(page("学习中心", body_html))

    def device_check(self, query, body):
        body_html = ("<h1>设备检测</h1><div class=card>摄像头、麦克风和扬声器检测。"
                     "<p id=cameras></p></div>")
        script = """ask('cameraList:', function (r) {
  document.getElementById('cameras').textContent = r === null ? '' : r; });"""
        self.send_page(page("设备检测", body_html, script))

    def entry_link(self, query, body):
        # The client cancels this navigation and enters the classroom itself.
        body_html = "<h1>进入教室</h1><div class=card>请在 Ketu 客户端中进入教室。</div>"
        self.send_page(page("进入教室", body_html))

    def classroom_student(self):
        """The signed-in student behind the classroom cookies, or None."""
        cookies = self.cookies()
        owner = self.school.classroom_cookie_owner(cookies.get("qjx-token", ""))
        if owner is None or cookies.get("qjx-type") != "s":
            return None
        return self.school.student(owner)

    def classroom_page(self, query, body):
        student = self.classroom_student()
        if student is None:
            body_html = "<h1>401</h1><div class=card>没有教室登录信息（qjx-token / qjx-type）。</div>"
            self.send_page(page("教室", body_html), status=401)
            return
        classroom = query.get("classroom_id", query.get("classroomId", [""]))[0]
        title = next((l["title"] for l in LESSONS if l["id"] == classroom), "教室 " + classroom)
        buttons = "".join("<button data-step=%d>%s</button>" % (i, html.escape(s["label"]))
                          for i, s in enumerate(lesson.lesson_script(student["uid"])))
        body_html = CLASSROOM_BODY % {"title": html.escape(title), "buttons": buttons,
                                      "classroom": html.escape(classroom)}
        self.send_page(page("教室", body_html, lesson.classroom_script(classroom),
                            style=CLASSROOM_STYLE))

    def room_description(self, query, body):
        """The room of the page; its demo participants join the channel now. With late=1 the
        late classmate joins, and the answer is the user the page adds."""
        student = self.classroom_student()
        classroom = query.get("classroomId", [""])[0]
        known = next((l for l in LESSONS if l["id"] == classroom), None)
        if student is None or known is None:
            self.service_refusal(404 if student else 401, "没有这个教室")
            return
        school_lesson = self.school.lesson
        if query.get("late", [""])[0] == "1":
            person = lesson.LATE_CLASSMATE
            school_lesson.add_participant(classroom, person, "classmate")
            self.send_json({"user": {"uid": person["id"], "role": 2,
                                     "username": person["username"], "seatNo": person["seatNo"],
                                     "camera": True, "microphone": True}})
            return
        school_lesson.start_participants(classroom)
        description = school_lesson.room_description(classroom, known["title"], student)
        self.send_json(dict(description, stepsSent=school_lesson.steps_sent(classroom)))

    def lesson_next(self, query, body):
        classroom = query.get("classroomId", [""])[0]
        try:
            after = int(query.get("after", ["0"])[0])
        except ValueError:
            after = 0
        self.send_json(self.school.lesson.steps_after(classroom, after))

    def lesson_report(self, query, body):
        try:
            report = json.loads(body.decode("utf-8"))
        except (ValueError, UnicodeDecodeError):
            self.send_json({"code": 400, "msg": "body is no JSON"}, status=400)
            return
        self.school.lesson.add_report(report)
        if report.get("kind") == "step" and report.get("name") == "exit":
            # The lesson is over for this student (the page goes with the classroom, so its
            # leaving step is the last word): the participants leave.
            self.school.lesson.end_participants(str(report.get("classroomId", "")))
        self.send_json({"code": 200, "msg": "success"})

    def lesson_step(self, query, body):
        """A person's button on the classroom page: the step of the lesson script."""
        student = self.classroom_student()
        try:
            asked = json.loads(body.decode("utf-8"))
            step = lesson.lesson_script(student["uid"])[int(asked["index"])]
            classroom = str(asked["classroomId"])
        except (ValueError, UnicodeDecodeError, KeyError, IndexError, TypeError):
            self.send_json({"code": 400, "msg": "no such step"}, status=400)
            return
        self.send_json(self.school.lesson.add_step(classroom, step))

    def session_state(self, query, body):
        cookies = self.cookies()
        token = self.signed_in()
        owner = self.school.classroom_cookie_owner(cookies.get("qjx-token", ""))
        with self.school.lock:
            walk = self.school.walk
        self.send_json({"signedIn": bool(token),
                        "classroomCookies": bool(owner) and owner == token
                        and cookies.get("qjx-type") == "s",
                        "walk": walk})

    # The classroom services: answers carry a JSON code; 200 is success.

    def service_refusal(self, code, msg):
        self.send_json({"code": code, "msg": msg, "data": None})

    def headers_wrong(self, wanted):
        for name, value in wanted:
            if self.headers.get(name, "") != value:
                return "%s must be %s" % (name, value)
        return ""

    def token_exchange(self, query, body):
        wrong = self.headers_wrong([("Content-Type", "application/json"), ("identity", "QV")])
        if self.command != "GET" or wrong:
            self.service_refusal(400, wrong or "GET only")
            return
        token = query.get("token", [""])[0]
        if not self.school.student(token):
            self.service_refusal(401, "yokSchoolToken invalid")
            return
        access = self.school.exchange(token)
        self.send_json({"code": 200, "msg": "success",
                        "data": {"tokenType": "Bearer", "accessToken": access}})

    def classroom_entry(self, classroom_id, body):
        wrong = self.headers_wrong([("Content-Type", "application/json"), ("identity", "QV")])
        if self.command != "POST" or wrong:
            self.service_refusal(400, wrong or "POST only")
            return
        token = self.headers.get("Authorization", "")
        if not self.school.student(token):
            self.service_refusal(401, "登录已失效，请重新登录")
            return
        lesson = next((l for l in LESSONS if l["id"] == classroom_id), None)
        if lesson is None:
            self.service_refusal(404, "教室不存在")
            return
        if self.headers.get("unionId", "") != lesson["unionId"]:
            self.service_refusal(403, "unionId 与教室不符")
            return
        access = self.school.enter(token, classroom_id)
        self.send_json({"code": 200, "msg": "success", "data": {
            "accessToken": access,
            "tokenUrl": "classroom.html?classroom_id=%s" % classroom_id}})

    # The classroom's own services: the client's request object sends them all with
    # Content-Type application/json, identity QV and the token as Authorization.

    def room_service_refused(self, method):
        wrong = self.headers_wrong([("Content-Type", "application/json"), ("identity", "QV")])
        if self.command != method or wrong:
            self.service_refusal(400, wrong or method + " only")
            return True
        if not self.school.known_token(self.headers.get("Authorization", "")):
            self.service_refusal(401, "登录已失效，请重新登录")
            return True
        return False

    def server_time(self, query, body):
        if self.room_service_refused("GET"):
            return
        self.send_json({"code": 0, "msg": "success",
                        "data": {"serverTime": self.school.lesson.server_time()}})

    def problem_types(self, query, body):
        if self.room_service_refused("GET"):
            return
        if query.get("courseType") != ["0"]:
            self.service_refusal(400, "courseType=0 only")
            return
        self.send_json(lesson.PROBLEM_TYPES)

    def help_ticket(self, query, body):
        if self.room_service_refused("POST"):
            return
        try:
            ticket = json.loads(body.decode("utf-8"))
            if not isinstance(ticket, dict) or not isinstance(ticket.get("problemIds"), list):
                raise ValueError("no problemIds")
        except (ValueError, UnicodeDecodeError):
            self.service_refusal(400, "ticket is no JSON object with problemIds")
            return
        number = self.school.lesson.add_ticket(ticket)
        self.send_json({"code": 200, "msg": "success", "data": {"ticketId": number}})

    def ticket_status(self, classroom_id):
        if self.room_service_refused("GET"):
            return
        self.send_json(self.school.lesson.ticket_statuses(urllib.parse.unquote(classroom_id)))

    def terminal_info(self, classroom_id, body):
        if self.room_service_refused("POST"):
            return
        try:
            info = json.loads(lesson.decode_local_text(body))
        except ValueError:
            self.service_refusal(400, "terminal information is no JSON")
            return
        self.school.lesson.add_terminal_info(urllib.parse.unquote(classroom_id), info)
        self.send_json({"code": 200, "msg": "success"})

    def node_service(self, room_id):
        """Which node serves the room: the entry-point list of this school."""
        if self.command != "GET" or not self.school.known_token(
                self.headers.get("Authorization", "")):
            self.send_json({"code": 401, "msg": "token invalid"}, status=401)
            return
        with self.school.lock:
            self.school.lesson.node_requests += 1
        self.send_json({"nodeUrl": "%s%s?room=%s" % (self.school.base, EP_LIST_PATH,
                                                     urllib.parse.quote(room_id, safe="")),
                        "nodeType": lesson.NODE_TYPE})

    def entry_point_list(self, query, body):
        if self.headers.get("Authorization", "") != "Bearer " + lesson.EP_LIST_TOKEN:
            self.send_json({"errno": 401, "msg": "bearer token invalid"}, status=401)
            return
        self.send_json({"errno": 0, "info": lesson.ENTRY_POINTS})

    # The update service.

    def release_note(self, query, body):
        self.send_json(self.school.release_note())

    def update_file(self, name):
        with self.school.lock:
            update = dict(self.school.update)
        package_name = os.path.basename(update["package"])
        if name.startswith("installed/"):
            version = name[len("installed/"):]
            with self.school.lock:
                self.school.installed.append(version)
            self.send_simple(200, b"ok", "text/plain")
            return
        if name == package_name + ".md5":
            self.send_simple(200, (update["md5"] + "\n").encode("ascii"), "text/plain")
            return
        if name != package_name:
            self.send_simple(404, loopback_http.NOT_FOUND_PAGE, "text/html; charset=utf-8")
            return

        def write_range(start, stop):
            with open(update["package"], "rb") as f:
                f.seek(start)
                left = stop - start
                while left > 0:
                    piece = f.read(min(left, 1 << 16))
                    if not piece:
                        break
                    self.wfile.write(piece)
                    left -= len(piece)

        self.send_ranged(update["size"], "honour", write_range, "application/zip")

    # The collectors.

    def analytics_collector(self, query, body):
        if self.command != "POST" or query.get("project", [""])[0] != "YOKS":
            self.send_simple(400, b"project=YOKS by POST\n", "text/plain")
            return
        try:
            form = urllib.parse.parse_qs(body.decode("ascii"), strict_parsing=True)
            packed = base64.b64decode(form["data_list"][0], validate=True)
            text = gzip.decompress(packed) if form.get("gzip", ["0"])[0] == "1" else packed
            records = json.loads(text.decode("utf-8"))
            if not isinstance(records, list):
                raise ValueError("data_list is no array")
        except (ValueError, KeyError, OSError, EOFError, UnicodeDecodeError):
            self.send_simple(400, b"bad data_list\n", "text/plain")
            return
        with self.school.lock:
            self.school.analytics.extend(records)
        self.send_simple(200, b"ok", "text/plain")

    def quality_collector(self, path, body):
        if self.command != "POST" or not self.headers.get("Content-Type", "").startswith(
                "application/json"):
            self.send_json({"code": 400, "msg": "JSON by POST"}, status=400)
            return
        try:
            event = json.loads(body.decode("utf-8"))
        except (ValueError, UnicodeDecodeError):
            self.send_json({"code": 400, "msg": "body is no JSON"}, status=400)
            return
        token = self.headers.get("Authorization", "")
        known = self.school.known_token(token)
        with self.school.lock:
            self.school.quality.append({"path": path, "event": event, "authorization": token,
                                        "tokenKnown": known})
        if known:
            self.send_json({"code": 200, "msg": "success"})
        else:
            self.send_json({"code": 401, "msg": "token invalid"})

    # Control names of the school.

    def handle_own_control(self, name, query, body):
        school = self.school
        if name == "update" and self.command in ("POST", "PUT"):
            spec = json.loads(body.decode("utf-8"))
            with school.lock:
                current = dict(school.update)
            school.set_update(str(spec.get("version", current["version"])),
                              str(spec.get("updateType", current["updateType"])),
                              str(spec.get("notes", current["notes"])))
            self.send_json(school.release_note())
            return True
        if name == "demo" and self.command in ("POST", "PUT"):
            spec = json.loads(body.decode("utf-8"))
            with school.walk_changed:
                school.walk = bool(spec.get("walk", True))
                school.walk_changed.notify_all()
            self.send_json({"walk": school.walk})
            return True
        if name == "student" and self.command in ("POST", "PUT"):
            # A signed-in student without the pages, for clients tested on their own.
            spec = json.loads(body.decode("utf-8") or "{}")
            token = school.sign_in(str(spec.get("name", "")))
            self.send_json({"token": token, "uid": school.student(token)["uid"]})
            return True
        if name == "lesson" and self.command in ("POST", "PUT"):
            self.lesson_control(json.loads(body.decode("utf-8")))
            return True
        if name == "state":
            with school.lock:
                state = {"analytics": list(school.analytics),
                         "quality": list(school.quality),
                         "signedIn": len(school.students),
                         "exchanged": len(school.exchanged),
                         "entered": len(school.room_tokens),
                         "installed": list(school.installed)}
            state.update(school.lesson.state())
            self.send_json(state)
            return True
        return False


    def lesson_control(self, spec):
        """{"classroomId", "step": {...}} or {"classroomId", "script": INDEX} queues a step of the
        page; {"ticketStatus": N} sets every ticket's state; {"participant": UID, "command":
        TEXT} feeds a demo participant; {"end": true} has the participants leave."""
        school_lesson = self.school.lesson
        classroom = str(spec.get("classroomId", LESSONS[0]["id"]))
        answer = {}
        if "step" in spec or "script" in spec:
            step = spec.get("step")
            if step is None:
                step = lesson.lesson_script(self.school.student_in(classroom))[
                    int(spec["script"])]
            answer["step"] = school_lesson.add_step(classroom, step)
        if "ticketStatus" in spec:
            school_lesson.set_ticket_status(int(spec["ticketStatus"]))
            answer["ticketStatus"] = int(spec["ticketStatus"])
        if "participant" in spec:
            answer["sent"] = school_lesson.participant_command(
                classroom, int(spec["participant"]), str(spec.get("command", "")))
        if spec.get("end"):
            answer["ended"] = school_lesson.end_participants(classroom)
        self.send_json(answer)


def write_settings(path, pairs):
    text = "# Written by the demo school: every host is this server.\n" + "".join(
        "%s=%s\n" % pair for pair in pairs)
    temporary = path + ".tmp"
    with open(temporary, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(temporary, path)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    source_root = os.path.normpath(os.path.join(here, os.pardir, os.pardir))
    client_version = read_project_version(source_root)
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=0, help="HTTP port (0: a free one)")
    parser.add_argument("--https-port", type=int, default=0, help="HTTPS port (0: a free one)")
    parser.add_argument("--dir", help="work folder (log, package, certificate); default: new")
    parser.add_argument("--settings", help="settings file to write (default: DIR/ketu.ini); "
                        "cacert.pem is written beside it")
    parser.add_argument("--log", help="request log, one JSON line each (default: DIR/requests.jsonl)")
    parser.add_argument("--package-from", help="folder whose programs and libraries the "
                        "update package holds (e.g. build/bin)")
    parser.add_argument("--client-version", default=client_version)
    parser.add_argument("--update-version", help="version on offer (default: client + 1)")
    parser.add_argument("--update-type", default="RECOMMEND", choices=UPDATE_TYPES)
    parser.add_argument("--update-notes", default="修复了已知问题，提升了课堂稳定性。")
    parser.add_argument("--demo", action="store_true", help="start URL in demo mode")
    parser.add_argument("--demo-enter", metavar="ID",
                        help="classroom id the demo walk enters (default: the first lesson)")
    parser.add_argument("--demo-hold", action="store_true",
                        help="the sign-in is answered only after POST "
                        "/__control/demo {\"walk\": true}")
    parser.add_argument("--fault", action="append", default=[], metavar="PATH:KIND[=V],...",
                        help="delay=MS, status=N, drop, truncate, garble, refuse-ranges, "
                        "ranges=MODE, times=N")
    parser.add_argument("--rtc-peer", metavar="PATH",
                        help="ketu-rtc-peer for the demo participants (default: beside "
                        "--package-from, in build/bin, on the PATH; 'none': no participants)")
    parser.add_argument("--clock-offset-ms", type=int, default=0,
                        help="the school's clock (server time) against this machine's")
    parser.add_argument("--teacher-pattern", metavar="NAME",
                        help="test picture of the teacher's camera (a videotestsrc pattern; "
                        "default smpte), e.g. a plain colour a test finds on the screen")
    parser.add_argument("--exit-with-parent", action="store_true")
    parser.add_argument("--verbose", action="store_true")
    args = parser.parse_args()

    faults = []
    for text in args.fault:
        try:
            faults.append(loopback_http.parse_fault_option(text))
        except ValueError as error:
            parser.error(str(error))

    loopback_http.end_on_signals()
    made_dir = not args.dir
    work_dir = args.dir or tempfile.mkdtemp(prefix="ketu-demo-school-")
    os.makedirs(work_dir, exist_ok=True)
    log_path = args.log or os.path.join(work_dir, "requests.jsonl")
    settings_path = args.settings or os.path.join(work_dir, "ketu.ini")
    state = loopback_http.State(log_path)
    for path, fault in faults:
        state.set_fault(path, fault)
    certificate = None
    servers = []
    try:
        school = School(work_dir, args.package_from, args.client_version,
                        args.update_version or next_version(args.client_version),
                        args.update_type, args.update_notes, args.demo, args.demo_hold,
                        lesson.find_peer_program(args.rtc_peer, args.package_from, source_root),
                        args.clock_offset_ms, args.teacher_pattern)
        school.demo_enter = args.demo_enter
        certificate = loopback_http.Certificate()
        plain = loopback_http.Server(("127.0.0.1", args.port), DemoHandler, state, args.verbose)
        secure = loopback_http.Server(("127.0.0.1", args.https_port), DemoHandler, state,
                                      args.verbose, certificate.context)
        servers = [plain, secure]
        for server in servers:
            server.school = school
        school.base = "http://127.0.0.1:%d" % plain.server_address[1]
        school.secure_base = "https://127.0.0.1:%d" % secure.server_address[1]
        with school.lock:
            offer = dict(school.update)
        # The installer of a full package reports to this server: built again now it is known.
        school.set_update(offer["version"], offer["updateType"], offer["notes"])
        write_settings(settings_path, school.settings())
        ca_path = os.path.join(os.path.dirname(os.path.abspath(settings_path)), "cacert.pem")
        shutil.copyfile(certificate.cert, ca_path)
        if args.exit_with_parent:
            threading.Thread(target=loopback_http.watch_parent, args=(os.getppid(),),
                             daemon=True).start()
        lines = ["%s=%s" % pair for pair in (
            ("http", school.base), ("https", school.secure_base), ("settings", settings_path),
            ("cacert", ca_path), ("log", log_path),
            ("control", school.base + loopback_http.CONTROL_PREFIX),
            ("package", school.package_url(school.update)), ("md5", school.update["md5"]),
            ("participants", school.lesson.peer_program or "none"))]
    except BaseException:
        loopback_http.close_all(servers, certificate)
        raise
    try:
        loopback_http.run_until_stopped(servers, lines, certificate)
    finally:
        school.lesson.end_participants()
        if made_dir:
            shutil.rmtree(work_dir, ignore_errors=True)


if __name__ == "__main__":
    main()
